/*
 * Thin handlers that pass request fields to the quota, industry-choice and payment calls and wrap
 * the results as JSON, with a last function that sorts out quota exceptions for its caller.
 */
#include "pelta/serwer/ai.hpp"

#include "pelta/dobor.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zaplecze.hpp"

namespace pelta::serwer {

using i18n::tl;

Odpowiedz ai_saldo(const Zapytanie& z) {
    // A plain substring test, so "odswiez=0" also asks for a fresh record.
    bool odswiez = z.zapytanie.find("odswiez") != std::string::npos;
    std::optional<json> s = gemini::saldo(odswiez);
    // An empty record counts as none.
    if (!s || !tekst::prawda(*s))
        return json_odpowiedz({{"blad", tl("Brak połączenia z serwerem AI. Sprawdź internet.")}});
    return json_odpowiedz(*s);
}

Odpowiedz branze_dobierz(const Zapytanie& z) {
    json oferta = tekst::wartosc_pola(z.cialo, "oferta");
    return json_odpowiedz(dobor::dobierz(ustawienia::wczytaj(z.profil), oferta));
}

Odpowiedz ai_doladuj(const Zapytanie& z) {
    std::string pakiet = tekst::str_pola(z.cialo, "pakiet");
    try {
        return json_odpowiedz({{"url", gemini::doladowanie(pakiet)}});
    } catch (const gemini::GeminiBlad& e) {
        return blad(502, e.what());
    }
}

std::optional<std::string> rozpoznaj_limit_ai(const std::exception& e) {
    // Needs the original exception by reference; a copy sliced to std::exception would not match.
    if (!dynamic_cast<const gemini::LimitAI*>(&e)) return std::nullopt;
    return gemini::limit_kod();
}

}  // namespace pelta::serwer
