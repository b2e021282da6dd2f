#pragma once
// Message writing: the subject and text of a first-contact mail or paper letter in the
// profile's mail language, from the model through the backend or from a fixed template, with
// the closing, signature and privacy footer; the rewrite of a waiting draft on the user's
// instruction; the phone filter of letters. Every function is pure text work on the records it
// is given (apart from the current date and the model request) and may run in any thread.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::drafty {

using Tabela = std::map<std::string, std::string, std::less<>>;

// The mail languages and their closing formulas (de, pl, en, es, fr).
const Tabela& POZDROWIENIE();
// Language and register instruction for the model, per mail language.
const Tabela& JEZYK();
// Purpose of the message for the model, keyed by typ.cel ("oferta", "informacja").
const Tabela& CEL();
// Letter closing formula and subject label, per mail language.
const Tabela& ZAMKNIECIE_LIST();
const Tabela& DOTYCZY();
// Impersonal letter greetings, per mail language.
const Tabela& ZWROT_LIST();
// Source address of a contact that came from the customer's own list.
inline constexpr std::string_view ZRODLO_LISTA = "lista";

// A calendar date.
struct Data {
    int rok = 0, miesiac = 0, dzien = 0;
};
// Today's local date by the program's clock.
Data dzisiaj();

// (temat, tresc, autor): tresc is the body followed by the mail tail.
struct Mail {
    std::string temat, tresc, autor;
};
// (temat, tekst, autor, adres_odbiorcy): tekst is the whole letter.
struct List {
    std::string temat, tekst, autor, adres_odbiorcy;
};

// --- shared pieces ---------------------------------------------------------------------------

// firma.jezyk_maili when it is one of the five languages, else "de".
std::string _jezyk(const json& u);
// "<<<" + the value cleaned (one line, no control characters, no markers, quotes neutralised,
// at most maks code points) + ">>>"; "" when nothing is left.
std::string _dane(const json& tekst, std::size_t maks = 400);
// True when a word of 4+ word characters of the name occurs in tekst, or the name has none.
bool _nazwa_na_stronie(std::string_view nazwa, std::string_view tekst);
// The English fact lines about the recipient, never empty ("no further facts").
std::vector<std::string> fakty(const json& f, const json& a);
// The greeting line for the contact in language jezyk (one of the five): the name as stored,
// with line breaks and other control characters as blanks.
std::string zwrot(const json& kontakt, std::string_view jezyk);
// The offer as a feature list shuffled by the seed, or the offer unchanged below three features.
std::string cechy_oferty(std::string_view oferta, std::string_view seed);
// The recipient's town for the prompt: from adres (else the card's address), else f.miasto.
std::string miasto_odbiorcy(const json& f, std::string_view adres = "");
// The author label of a text the template wrote after the model step raised e.
std::string autor_szablonu(const std::exception& e);
// A text field of a model answer, dashes normalised and trimmed; "" when missing or no text.
std::string _pole_ai(const json& d, std::string_view klucz);
// A subject on one line: every run of white space and control characters is one blank.
std::string _jedna_linia(std::string_view s);

// --- mail ------------------------------------------------------------------------------------

// True when the address lies in a business domain (not a free-mail provider).
bool adres_firmowy(std::string_view email);
// The signature block followed by the filled privacy footer. KeyError without settings firma.
std::string stopka(const json& u, std::string_view zrodlo, std::string_view email_odbiorcy = "");
// The filled mail prompt (no request is made).
std::string _prompt_maila(const json& f, const json& a, const json& kontakt, const json& u);
// The mail draft: the model's text, or the template when the model is blocked or fails in any
// way. Raises only for settings without firma and failures of the footer.
Mail utworz(const json& f, const json& a, const json& kontakt, const json& u);
// (body, tail): the tail begins at the first "\n\n" + closing + "\n" of jezyk; "" when absent.
std::pair<std::string, std::string> rozdziel(std::string_view tresc, std::string_view jezyk);
// The rewritten (subject, text) with the mail tail kept, or built anew with the current
// closing, signature and footer when the text has lost its closing marker. ValueError when the
// model gave no body; model errors pass unchanged.
std::pair<std::string, std::string> popraw(const std::string& temat, const std::string& tresc,
                                           const std::string& uwaga, const json& f, const json& a,
                                           const json& kontakt, const json& u);

// --- letter ----------------------------------------------------------------------------------

// The letter greeting, the name as zwrot gives it.
std::string zwrot_list(const json& kontakt, std::string_view jezyk);
// The profile forbids phone calls (and the sender has an e-mail address).
bool zakaz_telefonu(const json& u);
// Phone (unless banned), e-mail, web address: the non-empty ones, as stored.
std::vector<std::string> kontakt_nadawcy(const json& u);
std::string _norm(const json& a);
// The name of the source of the letter's postal address, for the footer.
std::string zrodlo_adresu(const json& f, std::string_view adres, std::string_view jezyk);
// The letter's privacy footer, one line.
std::string stopka_list(const json& u, std::string_view zrodlo, std::string_view jezyk = "");
// The place-and-date line (the sender's town).
std::string data_listu(const json& u, std::optional<Data> dzis = std::nullopt);
// The body without phone proposals under the phone ban; unchanged without it.
std::string bez_telefonu(std::string_view cialo, const json& u);
// A letter subject without an offer tag and without colons, on one line of at most 90 code
// points.
std::string temat_listu(std::string_view temat);
// The whole letter text in the letter layout, with one footer separator whatever the names
// hold. blok, when given, is the recipient block as it stands (a stored item's), in place of the
// one made from the names and adres; either loses empty lines and lines that read as the
// separator once trimmed.
std::string zloz_list(const json& u, const json& f, std::string_view adres, const json& kontakt,
                      std::string_view temat, std::string_view cialo,
                      std::optional<Data> dzis = std::nullopt, std::string_view blok = "");
// The filled letter prompt (no request is made).
std::string _prompt_listu(const json& firma, const json& analiza, const json& kontakt,
                          const json& u, std::string_view adres);
// The letter draft: the model's body or the template; model failures never leave it. blok: as
// for zloz_list. adres_odbiorcy is the recipient block the text prints.
List utworz_list(const json& firma, const json& analiza, const json& kontakt, const json& u,
                 std::string_view adres = "", std::optional<Data> dzis = std::nullopt,
                 std::string_view blok = "");
// (head, body, tail) of a letter text, or none when greeting or closing cannot be found.
std::optional<std::vector<std::string>> rozdziel_list(std::string_view tresc,
                                                      std::string_view jezyk);
// The rewritten (subject, letter text); the new body passes the phone filter of a new letter.
// ValueError for a changed layout or an empty answer; model errors pass unchanged.
std::pair<std::string, std::string> popraw_list(const std::string& temat, const std::string& tresc,
                                                const std::string& uwaga, const json& f,
                                                const json& a, const json& kontakt, const json& u);

}  // namespace pelta::drafty
