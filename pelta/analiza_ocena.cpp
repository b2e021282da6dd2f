#include "pelta/analiza_ocena.hpp"

#include <time.h>

#include <algorithm>
#include <set>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/katalog.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::analiza {

using i18n::N_;
using i18n::tl_pl;
using tekst::prawda;

namespace {

// The answer points into the argument, which a temporary would leave dangling.
const json& pole(json&&, const char*) = delete;
const json& pole(const json& r, const char* klucz) {
    static const json brak;
    if (!r.is_object()) return brak;
    auto it = r.find(klucz);
    return it == r.end() ? brak : *it;
}

std::string tekst_pola(const json& r, const char* klucz) {
    const json& w = pole(r, klucz);
    return w.is_string() ? w.get<std::string>() : "";
}

int rok_biezacy() {
    time_t t = static_cast<time_t>(czas::teraz());
    tm lokalny{};
    localtime_r(&t, &lokalny);
    return lokalny.tm_year + 1900;
}

std::string polacz(const json& lista, std::size_t ile) {
    std::vector<std::string> czesci;
    for (const auto& e : lista) {
        if (czesci.size() >= ile) break;
        czesci.push_back(tekst::str_py(e));
    }
    return tekst::join(czesci, ", ");
}

// A real number as Python writes it (4.7, 5.0).
std::string liczba_rzeczywista(const json& x) {
    if (x.is_number()) return tekst::repr_float(x.get<double>());
    return tekst::str_py(x);
}

std::string tekst_dowolny(const json& x) {
    return x.is_string() ? x.get<std::string>() : tekst::str_py(x);
}

}  // namespace

std::string _bez_ogonkow(const json& t) {
    if (!prawda(t)) return "";
    return ustawienia::_bez_ogonkow(tekst_dowolny(t));
}

std::pair<int, std::string> dopasowanie_branzy(const json& f, const json& icp) {
    static const wyrazenia::Wzorzec KOD(R"([0-9]{4}[A-Za-z])");
    std::vector<std::string> typy;
    for (const auto& t : tekst::split(tekst_pola(f, "typy"), ",")) {
        std::string s = tekst::strip(t);
        if (!s.empty()) typy.push_back(s);
    }
    std::vector<std::string> pkd_f;
    for (const auto& t : typy)
        if (KOD.fullmatch(t)) pkd_f.push_back(tekst::upper(t));
    std::set<std::string> cele_kody, cele_tagi;
    if (pole(icp, "pkd_cel").is_array())
        for (const auto& k : pole(icp, "pkd_cel")) cele_kody.insert(tekst::upper(tekst_dowolny(k)));
    if (pole(icp, "osm_cel").is_array())
        for (const auto& k : pole(icp, "osm_cel")) cele_tagi.insert(tekst::lower(tekst_dowolny(k)));
    std::vector<std::string> wspolne, trafione;
    for (std::size_t i = 1; i < pkd_f.size(); ++i)
        if (cele_kody.count(pkd_f[i])) wspolne.push_back(pkd_f[i]);
    for (const auto& t : typy)
        if (cele_tagi.count(tekst::lower(t))) trafione.push_back(t);
    const std::string nazwa = _bez_ogonkow(pole(f, "nazwa"));
    const json& nazwa_cel = pole(icp, "nazwa_cel");

    if (!pkd_f.empty() && cele_kody.count(pkd_f[0]))
        return {35, tl_pl(N_("+35 branża zgodna z profilem (PKD {kod})"), {{"kod", pkd_f[0]}})};
    if (!trafione.empty())
        return {35, tl_pl(N_("+35 branża zgodna z profilem (OpenStreetMap: {tag})"),
                          {{"tag", trafione[0]}})};
    if (tekst_pola(f, "zrodlo") == "places" &&
        (!cele_kody.empty() || !cele_tagi.empty() || prawda(nazwa_cel)))
        return {25, tl_pl(N_("+25 firma znaleziona w Google Maps dla branży z profilu"))};
    if (nazwa_cel.is_array())
        for (const auto& s : nazwa_cel)
            if (s.is_string() && tekst::zawiera(nazwa, s.get<std::string>()))
                return {20, tl_pl(N_("+20 nazwa firmy wskazuje na branżę z profilu ({slowo})"),
                                  {{"slowo", s}})};
    if (!wspolne.empty()) {
        int b = pkd_f.size() <= 6 ? 12 : 4;
        return {
            b,
            tl_pl(
                N_("+{b} branża z profilu tylko jako dodatkowy kod PKD ({kod}), główny: {glowny}"),
                {{"b", b}, {"kod", wspolne[0]}, {"glowny", pkd_f[0]}})};
    }
    if (!pkd_f.empty())
        for (const auto& k : cele_kody)
            if (tekst::wytnij(pkd_f[0], 0, 2) == tekst::wytnij(k, 0, 2))
                return {15, tl_pl(N_("+15 ta sama grupa branż co w profilu (PKD {kod})"),
                                  {{"kod", pkd_f[0]}})};
    return {0, ""};
}

std::optional<std::string> instytucja_publiczna(const json& f, const json& icp) {
    if (prawda(pole(icp, "odbiorcy_instytucje"))) return std::nullopt;
    std::string nazwa = tekst::lower(tekst_pola(f, "nazwa"));
    for (const auto& s : ustawienia::SLOWA_NIECELU()) {
        wyrazenia::Wzorzec w("\\b" + wyrazenia::escape(s) + "\\b");
        if (w.pasuje(nazwa)) return s;
    }
    return std::nullopt;
}

bool _adres_pocztowy(const json& f) {
    static const wyrazenia::Wzorzec KOD(R"(\b\d{2}-\d{3}\b|\b\d{5}\b)");
    static const wyrazenia::Wzorzec LITERY(R"([^\W\d_]{2,})");
    static const wyrazenia::Wzorzec CYFRA(R"(\d)");
    std::string reszta = KOD.sub(" ", tekst_pola(f, "adres"));
    return LITERY.pasuje(reszta) && CYFRA.pasuje(reszta);
}

Ocena ocen(const json& f, const json& a, const json& icp) {
    auto [pkt, why] = ocen_podstawowa(f, a, icp);
    if (auto slowo = instytucja_publiczna(f, icp)) {
        pkt -= 40;
        why.push_back(tl_pl(N_("-40 instytucja publiczna, nie firma docelowa ({slowo})"),
                            {{"slowo", *slowo}}));
    }
    if (prawda(pole(f, "adres_niepewny"))) {
        pkt -= 30;
        why.push_back(tl_pl(N_("-30 adres firmy w innym mieście niż jej lokalizacja na mapie")));
    }
    return {std::clamp(pkt, 0, 100), why};
}

Ocena ocen_podstawowa(const json& f, const json& a, const json& icp) {
    if (tekst_pola(icp, "tryb_oceny") == "potrzeba_strony") return ocen_potrzeba_strony(f, a, icp);
    int pkt = 0;
    json why = json::array();
    const bool ok = tekst_pola(a, "dostep") == "ok";
    const std::string d = tekst_dowolny(pole(a, "dostep"));
    auto [branza, powod] = dopasowanie_branzy(f, icp);
    if (!ok && branza == 0) return {5, json::array({tl_pl(N_("Strona: {d}"), {{"d", d}})})};
    const json& pozytywne = pole(a, "slowa_pozytywne");
    int n = ok && pozytywne.is_array() ? static_cast<int>(pozytywne.size()) : 0;
    int slowa = std::min(40, 12 * n);
    int dop = std::min(40, branza + slowa);
    if (branza) why.push_back(powod);
    if (n)
        why.push_back(tl_pl(N_("+{p0} sygnały trafności: {p1}"),
                            {{"p0", slowa}, {"p1", polacz(pozytywne, 5)}}));
    pkt += dop;
    if (ok && prawda(pole(a, "slowa_negatywne"))) {
        pkt -= 25;
        why.push_back(
            tl_pl(N_("-25 dyskwalifikatory: {s}"), {{"s", polacz(pole(a, "slowa_negatywne"), 3)}}));
    }
    std::vector<std::string> emaile;
    if (pole(f, "kontakty").is_array())
        for (const auto& k : pole(f, "kontakty"))
            if (prawda(pole(k, "email"))) emaile.push_back(tekst_dowolny(pole(k, "email")));
    if (pole(a, "emaile").is_array())
        for (const auto& e : pole(a, "emaile")) emaile.push_back(tekst_dowolny(e));
    if (!emaile.empty()) {
        pkt += 15;
        why.push_back(tl_pl(N_("+15 jest adres e-mail: {p0}"), {{"p0", emaile[0]}}));
    } else if (prawda(pole(f, "telefon"))) {
        pkt += 10;
        why.push_back(tl_pl(N_("+10 jest telefon: {p0}"), {{"p0", pole(f, "telefon")}}));
    } else if (_adres_pocztowy(f)) {
        pkt += 10;
        why.push_back(tl_pl(N_("+10 jest adres pocztowy (kanał: list)")));
    }
    if (!ok) why.push_back(tl_pl(N_("Strona: {d}"), {{"d", d}}));
    const json& kontakty = pole(a, "kontakty");
    if (ok && prawda(kontakty) && kontakty.is_array()) {
        pkt += 20;
        why.push_back(tl_pl(
            N_("+20 osoba decyzyjna w Impressum: {osoba} ({rola})"),
            {{"osoba", pole(kontakty[0], "imie_nazwisko")}, {"rola", pole(kontakty[0], "rola")}}));
        bool imienny = false;
        for (const auto& k : kontakty) imienny = imienny || prawda(pole(k, "email"));
        if (imienny) {
            pkt += 10;
            why.push_back(tl_pl(N_("+10 imienny e-mail tej osoby w domenie firmy")));
        }
    }
    const std::string dom = tekst_pola(f, "domena");
    bool w_domenie = false;
    if (ok && pole(a, "emaile").is_array())
        for (const auto& e : pole(a, "emaile"))
            w_domenie = w_domenie || tekst::konczy(tekst_dowolny(e), "@" + dom);
    if (w_domenie) {
        pkt += 10;
        why.push_back(tl_pl(N_("+10 e-mail w domenie firmy")));
    } else {
        for (const auto& e : emaile)
            if (!kanaly::techniczny(e) && !kanaly::prywatny(e)) {
                pkt += 6;
                why.push_back(
                    tl_pl(N_("+6 adres e-mail na domenie firmy, nie skrzynka prywatna ({p0})"),
                          {{"p0", e}}));
                break;
            }
    }
    if (ok && prawda(pole(a, "https"))) {
        pkt += 3;
        why.push_back(tl_pl(N_("+3 strona na HTTPS")));
    }
    const json& rok = pole(a, "rok_na_stronie");
    if (ok && prawda(rok) && rok.is_number() && rok.get<double>() >= rok_biezacy() - 1) {
        pkt += 5;
        why.push_back(tl_pl(N_("+5 strona aktualizowana (© {p0})"), {{"p0", rok}}));
    }
    const json& social = pole(a, "social");
    if (ok && prawda(social) && social.is_object()) {
        int b = std::min(7, 2 * static_cast<int>(social.size()));
        std::vector<std::string> nazwy;
        for (const auto& [k, _] : social.items()) nazwy.push_back(k);
        pkt += b;
        why.push_back(tl_pl(N_("+{b} profile: {p}"), {{"b", b}, {"p", tekst::join(nazwy, ", ")}}));
    }
    const json& opinie = pole(f, "opinie_google");
    if (prawda(opinie) && opinie.is_number()) {
        int b = opinie.get<double>() >= 20 ? 5 : 2;
        pkt += b;
        if (prawda(pole(f, "ocena_google")))
            why.push_back(tl_pl(
                N_("+{b} opinie Google: {p1} (śr. {p2})"),
                {{"b", b}, {"p1", opinie}, {"p2", liczba_rzeczywista(pole(f, "ocena_google"))}}));
        else
            why.push_back(tl_pl(N_("+{b} opinie Google: {p1}"), {{"b", b}, {"p1", opinie}}));
    }
    return {std::clamp(pkt, 0, 100), why};
}

Ocena ocen_potrzeba_strony(const json& f, const json& a, const json&) {
    int pkt = 0;
    json why = json::array();
    const std::string d = prawda(pole(a, "dostep")) ? tekst_dowolny(pole(a, "dostep")) : "";
    if (d == "brak strony" && tekst_pola(f, "zrodlo") == "places") {
        pkt += 50;
        why.push_back(tl_pl(N_("+50 brak własnej strony www (według Google)")));
    } else if (d == "brak strony") {
        pkt += 25;
        why.push_back(
            tl_pl(N_("+25 brak strony w rejestrze i na mapie (niepotwierdzone w Google)")));
    } else if (d == "tylko profil w mediach społecznościowych") {
        std::vector<std::string> nazwy;
        if (pole(a, "social").is_object())
            for (const auto& [k, _] : pole(a, "social").items()) nazwy.push_back(k);
        std::string profil =
            nazwy.empty() ? tl_pl(N_("media społecznościowe")) : tekst::join(nazwy, ", ");
        pkt += 45;
        why.push_back(
            tl_pl(N_("+45 zamiast strony tylko profil: {profile}"), {{"profile", profil}}));
    } else if (tekst::zaczyna(d, "strona nie odpowiada")) {
        pkt += 40;
        why.push_back(tl_pl(N_("+40 strona nie działa (szansa na nową)")));
    } else if (d != "ok") {
        return {10, json::array({tl_pl(N_("Strony nie da się ocenić: {d}"), {{"d", d}})})};
    } else {
        if (!prawda(pole(a, "mobile"))) {
            pkt += 25;
            why.push_back(tl_pl(N_("+25 strona bez wersji na telefon (brak meta viewport)")));
        }
        if (!prawda(pole(a, "https"))) {
            pkt += 15;
            why.push_back(tl_pl(N_("+15 brak HTTPS (przeglądarka pokazuje „niezabezpieczona”)")));
        }
        if (prawda(pole(a, "kreator"))) {
            pkt += 15;
            why.push_back(tl_pl(N_("+15 strona z kreatora: {k}"), {{"k", pole(a, "kreator")}}));
        }
        const json& stare = pole(a, "stara_technologia");
        if (prawda(stare) && stare.is_array()) {
            int b = std::min(15, 8 * static_cast<int>(stare.size()));
            pkt += b;
            why.push_back(tl_pl(N_("+{b} stara technologia: {t}"),
                                {{"b", b}, {"t", polacz(stare, stare.size())}}));
        }
        const json& r = pole(a, "rok_na_stronie");
        const int Y = rok_biezacy();
        if (prawda(r) && r.is_number()) {
            long rok = r.get<long>();
            if (rok <= Y - 3) {
                pkt += 15;
                why.push_back(tl_pl(N_("+15 strona nieaktualizowana (© {rok})"), {{"rok", r}}));
            } else if (rok == Y - 2) {
                pkt += 8;
                why.push_back(
                    tl_pl(N_("+8 strona dawno nieaktualizowana (© {rok})"), {{"rok", r}}));
            }
        }
        if (pkt == 0)
            why.push_back(
                tl_pl(N_("strona w dobrym stanie technicznym (telefon, HTTPS, aktualna)")));
    }
    const json& opinie = pole(f, "opinie_google");
    if (prawda(opinie) && opinie.is_number()) {
        double o = opinie.get<double>();
        int b = o >= 20 ? 15 : o >= 5 ? 8 : 3;
        pkt += b;
        if (prawda(pole(f, "ocena_google")))
            why.push_back(tl_pl(
                N_("+{b} aktywna firma: {p1} opinii Google (śr. {p2})"),
                {{"b", b}, {"p1", opinie}, {"p2", liczba_rzeczywista(pole(f, "ocena_google"))}}));
        else
            why.push_back(
                tl_pl(N_("+{b} aktywna firma: {p1} opinii Google"), {{"b", b}, {"p1", opinie}}));
    }
    const json& emaile = pole(a, "emaile");
    if (prawda(emaile) && emaile.is_array()) {
        pkt += 5;
        why.push_back(tl_pl(N_("+5 jest e-mail: {e}"), {{"e", emaile[0]}}));
    } else if (prawda(pole(f, "telefon"))) {
        why.push_back(tl_pl(N_("kontakt tylko telefonicznie: {t}"), {{"t", pole(f, "telefon")}}));
    }
    const json& negatywne = pole(a, "slowa_negatywne");
    if (prawda(negatywne) && negatywne.is_array()) {
        pkt -= 25;
        why.push_back(tl_pl(N_("-25 dyskwalifikatory: {s}"), {{"s", polacz(negatywne, 3)}}));
    }
    return {std::clamp(pkt, 0, 100), why};
}

}  // namespace pelta::analiza
