// Generated legitimate mails pass the gateway's foreign-content rule: names in Hebrew and Arabic,
// the own phone in every spelling beside digits of other scripts, free-mail senders and
// recipients, recipients named after their domain, an internationalised own site and recipient
// domain. Their findings are compared with a reference reading of the message text scan as the
// plain rules state it (ASCII bare domains, the stored order only, no look-alikes), and every
// difference is one of the readings the gateway makes on purpose.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <iostream>
#include <map>
#include <set>

#include "pelta/bramka.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla_www.hpp"
#include "tests/bramka_pomoc.hpp"

namespace pelta::bramka {
namespace {

namespace w = wyrazenia;

// --- the reference reading -------------------------------------------------------------------

const char* const TLD =
    "com|net|org|info|biz|de|at|ch|li|lu|pl|eu|io|co|uk|fr|es|it|pt|nl|be|cz|sk|dk|se|no|fi|ie|"
    "ru|ua|by|cn|us|ca|au|nz|me|tv|cc|ly|gl|ws|to|gg|is|ai|sh|su|xyz|top|online|site|shop|store|"
    "app|dev|link|click|live|pro|club|vip|icu|win|bid|page|website|space|tech|email|mobi|name|"
    "cloud|digital|agency|services|support|bank|money|finance|pay|sale|deals|rocks|fun";

struct Wzorce {
    w::Wzorzec niewidoczne{
        "[\\x{00AD}\\x{200B}-\\x{200F}\\x{2060}-\\x{2064}\\x{FEFF}\\x{E0000}-"
        "\\x{E007F}]"};
    w::Wzorzec hxxp{R"(\bh[x*]{2}p(s?)\b)", w::IGNORECASE};
    w::Wzorzec schemat{R"((https?)\s*:\s*/\s*/\s*)", w::IGNORECASE};
    w::Wzorzec kropka{
        R"((?<!\s)(?:\s*(?:\[\.\]|\(\.\)|\{\.\}|\[dot\]|\(dot\)|\{dot\})\s*|\s+(?:dot|punkt|kropka)\s+))",
        w::IGNORECASE};
    w::Wzorzec malpa{
        R"((?<!\s)(?:\s*(?:\[at\]|\(at\)|\{at\}|\[@\]|\(@\))\s*|\s+\(?(?:ät|małpa)\)?\s+))",
        w::IGNORECASE};
    w::Wzorzec link{R"x((?:https?://|www\.)[^\s<>()"']+)x", w::IGNORECASE};
    w::Wzorzec domena{
        std::string(R"((?<![\w@.-])((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+(?:)") + TLD +
            R"())(?![\w-]))",
        w::IGNORECASE};
    w::Wzorzec email{R"((?<![\w.+-])[\w.+-]+@[\w-]+(?:\.[\w-]+)+)"};
    w::Wzorzec telefon{
        R"((?<![\w.,])(?:(?:\+|00|0)\d[\d \t\-/()]{5,}\d|[1-9]\d{2}[ -]\d{3}[ -]\d{3})(?![.,]?\d))"};
};
const Wzorce& WZ() {
    static const Wzorce x;
    return x;
}

std::string jawny_ref(const std::string& t) {
    std::string j = WZ().niewidoczne.sub("", tekst::nfkc(t));
    j = tekst::zamien(j, "\u3002", ".");
    j = WZ().hxxp.sub(R"(http\1)", j);
    j = WZ().schemat.sub(R"(\1://)", j);
    j = WZ().kropka.sub(".", j);
    return WZ().malpa.sub("@", j);
}

std::string dom_ref(const std::string& e) {
    return tekst::lower(e.find('@') == std::string::npos ? e : e.substr(e.rfind('@') + 1));
}

std::vector<std::string> obce_ref(const std::string& tresc, const json& u,
                                  const std::string& dom_odbiorcy, const std::string& zrodlo) {
    const json& f = u.at("firma");
    const std::string ne = tekst::str_pola(u.value("nadawca", json::object()), "email");
    const std::string st = tekst::str_pola(u.value("stopka", json::object()), "tekst");
    const std::string wlasny =
        jawny_ref(tekst::join({tekst::str_pola(f, "oferta"), st, tekst::str_pola(f, "www"),
                               tekst::str_pola(f, "email"), ne},
                              " "));
    std::set<std::string> wl = {zrodla::domena(tekst::str_pola(f, "www")).value_or(""), dom_ref(ne),
                                dom_ref(tekst::str_pola(f, "email")), dom_odbiorcy};
    for (const auto& m : WZ().link.finditer(wlasny))
        wl.insert(zrodla::domena(tekst::rstrip(m.grupa(), ".,;:!?")).value_or(""));
    for (const auto& m : WZ().domena.finditer(wlasny)) wl.insert(tekst::lower(m.grupa(1)));
    for (const auto& m : WZ().email.finditer(wlasny)) wl.insert(dom_ref(m.grupa()));
    wl.erase("");
    std::set<std::string> tel;
    const std::string zt = wlasny + " " + tekst::str_pola(f, "telefon");
    for (const auto& m : WZ().telefon.finditer(zt)) tel.insert(_cyfry(m.grupa()));
    auto wlasna = [&](const std::string& d) {
        for (const auto& s : wl)
            if (d == s || tekst::konczy(d, "." + s)) return true;
        return false;
    };
    std::string t = tresc;
    if (!zrodlo.empty() && tekst::zaczyna(zrodlo, "http")) t = tekst::zamien(t, zrodlo, " ");
    t = jawny_ref(t);
    std::set<std::string> z;
    for (const auto& m : WZ().email.finditer(t))
        if (!wlasna(tekst::rstrip(dom_ref(m.grupa()), ".")))
            z.insert(tekst::rstrip(m.grupa(), "."));
    const std::string t2 = WZ().email.sub(" ", t);
    for (const auto& m : WZ().link.finditer(t2)) {
        const std::string h = zrodla::domena(tekst::rstrip(m.grupa(), ".,;:!?")).value_or("");
        if (!h.empty() && !wlasna(h)) z.insert(h);
    }
    const std::string t3 = WZ().link.sub(" ", t2);
    for (const auto& m : WZ().domena.finditer(t3))
        if (!wlasna(tekst::lower(m.grupa(1)))) z.insert(tekst::lower(m.grupa(1)));
    for (const auto& m : WZ().telefon.finditer(t2)) {
        std::size_t cyfry = 0;
        for (char32_t p : tekst::na_punkty(m.grupa())) cyfry += tekst::cyfra(p);
        if (cyfry >= 7 && !tel.count(_cyfry(m.grupa()))) z.insert(tekst::strip(m.grupa()));
    }
    return {z.begin(), z.end()};
}

// --- the generator ---------------------------------------------------------------------------

struct Los {
    std::uint64_t s;
    std::size_t operator()(std::size_t n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((s >> 33) % n);
    }
    template <typename T>
    const T& z(const std::vector<T>& v) {
        return v[(*this)(v.size())];
    }
};

struct Nadawca_ {
    std::string nazwa, adres, www, email, nadawca, telefon;
};
struct Odbiorca_ {
    std::string email, nazwa, domena, www, zrodlo;
};
struct Wygenerowany {
    json u, draft, kontakt, karta;
    std::string jezyk;
};

// The own number +48 22 844 59 39 in the ways people write it.
const std::vector<std::string> PISOWNIE = {"+48 22 844 59 39",
                                           "+48 22 844 5939",
                                           "0048 22 844 59 39",
                                           "022 844 59 39",
                                           "(022) 844 59 39",
                                           "+48-22-844-59-39",
                                           "+48/22/844 59 39",
                                           "+48\u00A022\u00A0844\u00A059\u00A039",
                                           "+48\u202F22\u202F844\u202F59\u202F39",
                                           "+48 22 844\u201159\u201139",
                                           "+48\u201122\u2011844\u201159\u201139",
                                           "022\u2013844\u201359\u201339",
                                           "+48 (22) 844-59-39",
                                           "0 22 844 59 39",
                                           "＋４８ ２２ ８４４ ５９ ３９"};

// Digits of other scripts written beside the own number: an office number, a floor, before it
// or after it.
const std::vector<std::string> PRZED = {"مكتب ١٢٣ ", "مكتب ٤٥٦٧٨ ", "دفتر ۱۲۳ ", "फ़ोन १२३ ",
                                        "অফিস ১২৩ ", "קומה 3, ",    "Biuro ٧ ",  ""};
const std::vector<std::string> PO = {" ١٢٣", " (مكتب ٤٥)", " ۱۲۳۴", " १२", " ৭", ""};

// The domain in its other IDNA spelling (the ASCII one of a Unicode name and back); itself
// when it has none.
std::string inna_pisownia(const std::string& d) {
    for (const std::string& f : zrodla::formy_domeny(d, false))
        if (f != d) return f;
    return d;
}

const std::vector<std::string> POWITANIA = {"Dzień dobry Panie {n},", "Sehr geehrter Herr {n},",
                                            "Bonjour Monsieur {n},", "Estimado Sr. {n},",
                                            "Dear Mr {n},"};
const std::vector<std::string> ZDANIA = {
    "Przesyłam ofertę kamienia na schody i parapety.",
    "Wir fertigen Treppen und Fensterbänke aus Naturstein nach Maß.",
    "Nous fabriquons des escaliers en pierre naturelle sur mesure.",
    "Fabricamos escaleras de piedra natural a medida.",
    "We make natural stone stairs and window sills to measure.",
    "Cena od 1.234,56 zł netto, termin 07.01.2026, zamówienie nr 2025/118.",
    "שלום וברכה, נשמח לעזור.",
    "مع خالص التحيات من فريقنا.",
    "Angebot gültig bis 31.03.2026, Preis 1.990,00 €.",
};

Wygenerowany mail_legalny(std::size_t i) {
    Los los{i * 7919 + 17};
    const std::vector<Nadawca_> nadawcy = {
        {"Kamień Nowak", "ul. Długa 5, 00-001 Warszawa", "https://kamien-nowak.pl",
         "biuro@kamien-nowak.pl", "jan@kamien-nowak.pl", "+48 22 844 59 39"},
        {"אבן ושיש Nowak", "ul. Długa 5, 00-001 Warszawa", "https://müller-bau.de",
         "info@müller-bau.de", "kamien.nowak@gmail.com", "+48 22 844 59 39"},
        {"شركة النور", "רחוב הרצל 5, 00-001 Warszawa", "https://xn--mller-bau-q9a.de",
         "kamien.nowak@gmail.com", "kamien.nowak@gmail.com", "022 844 59 39"},
        {"Steinmetz Nowak GmbH", "Hauptstraße 12, 01067 Dresden", "https://steinmetz-nowak.de", "",
         "steinmetz.nowak@web.de", "+48 22 844 59 39"},
    };
    const std::vector<Odbiorca_> odbiorcy = {
        {"jan.kowalski@firma-budowlana.pl", "Jan Kowalski", "firma-budowlana.pl",
         "https://firma-budowlana.pl", "https://firma-budowlana.pl/kontakt"},
        {"biuro@żabka.pl", "Żabka.pl Sp. z o.o.", "żabka.pl", "https://żabka.pl",
         "https://katalog-firm.pl/zabka"},
        {"biuro@xn--abka-99a.pl", "Żabka.pl Sp. z o.o.", "xn--abka-99a.pl",
         "https://xn--abka-99a.pl", ""},
        {"sklep.morele@gmail.com", "Morele.net Sp. z o.o.", "morele.net", "https://morele.net",
         "https://morele.net/kontakt"},
        {"dawid@cohen-stone.co.il", "אבן כהן בע\"מ", "cohen-stone.co.il", "", ""},
    };
    const std::vector<std::string> nazwiska = {"Kowalski", "כהן", "العلي", "Müller", "Dupont"};
    const Nadawca_& n = los.z(nadawcy);
    const Odbiorca_& o = los.z(odbiorcy);
    const std::string nazwisko = los.z(nazwiska);
    Wygenerowany g;
    g.u = ustawienia::DOMYSLNE();
    g.u["tryb_testowy"] = true;
    g.u["firma"]["nazwa"] = n.nazwa;
    g.u["firma"]["adres"] = n.adres;
    g.u["firma"]["www"] = n.www;
    g.u["firma"]["email"] = n.email;
    g.u["firma"]["telefon"] = n.telefon;
    g.u["nadawca"] = {{"email", n.nadawca}};
    const std::string host = zrodla::domena(n.www).value_or("");
    std::string t = tekst::zamien(los.z(POWITANIA), "{n}", nazwisko) + "\n\n";
    for (int k = 0; k < 3; ++k) t += los.z(ZDANIA) + " ";
    t += "\nOferta: " +
         std::vector<std::string>{n.www + "/oferta",
                                  "www." + host + "/katalog",
                                  host,
                                  tekst::upper(host),
                                  "https://" + inna_pisownia(host) + "/oferta",
                                  inna_pisownia(host)}[los(6)] +
         ".\n";
    t += "Tel. " + los.z(PRZED) + los.z(PISOWNIE) + los.z(PO) + ", " + los.z(PISOWNIE) + ".\n";
    // The recipient's site is own only in a mail to an address at it.
    const std::string dom_adresu = o.email.substr(o.email.rfind('@') + 1);
    if (!o.www.empty() && !domena_prywatna(dom_adresu))
        t += "Wasza strona " +
             std::vector<std::string>{o.www, o.domena, "www." + o.domena, inna_pisownia(o.domena),
                                      "https://" + inna_pisownia(o.domena)}[los(5)] +
             " bardzo nam się podoba.\n";
    t += "Odpowiedz na " + n.nadawca + " albo na Twój adres " + o.email + ".\n";
    if (!o.zrodlo.empty()) t += "Adres znaleźliśmy na " + o.zrodlo + ".\n";
    t += "\n" + n.nazwa + ", " + n.adres +
         "\nDatenschutz / RODO / privacy: dane z Twojej strony "
         "(art. 14). Abbestellen, wypisz się albo unsubscribe: odpowiedz jednym słowem.";
    g.draft = {{"id", static_cast<std::int64_t>(i + 1)},
               {"do_email", o.email},
               {"do_nazwa", o.nazwa},
               {"temat", std::vector<std::string>{"Oferta kamienia", "Natursteinarbeiten",
                                                  "Oferta · tel. 022 844 59 39"}[los(3)]},
               {"tresc", t}};
    g.kontakt = {{"imie_nazwisko", "Osoba " + nazwisko},
                 {"rola", "Właściciel"},
                 {"email", o.email},
                 {"zweryfikowano", "2026-01-05T10:00:00"},
                 {"zrodlo_url", o.zrodlo}};
    g.karta = {{"nazwa", o.nazwa}, {"domena", o.domena}, {"www", o.www}};
    return g;
}

// --- the comparison --------------------------------------------------------------------------

// Why the reference reading found what the gateway does not: the readings made on purpose.
std::string klasa(const std::string& item, const Wygenerowany& g) {
    const std::u32string p = tekst::na_punkty(item);
    std::set<char32_t> zera;
    for (char32_t c : p)
        if (tekst::cyfra(c)) zera.insert(c - static_cast<char32_t>(u_charDigitValue(c)));
    if (zera.size() > 1) return "numer łączy cyfry dwóch pism";
    if (WZ().telefon.fullmatch(item)) {
        // The number goes on past the item with a dash or slash look-alike or a blank.
        const std::string t = tekst::nfkc(g.draft["tresc"].get<std::string>() + "\n" +
                                          g.draft["temat"].get<std::string>());
        for (std::size_t k = t.find(item); k != std::string::npos; k = t.find(item, k + 1)) {
            const std::u32string dalej =
                tekst::na_punkty(tekst::poczatek(t.substr(k + item.size()), 1));
            if (!dalej.empty() && tekst::rysunek(dalej[0]) != tekst::Rysunek::znak)
                return "numer ciągnie się za łącznikiem, ukośnikiem albo odstępem";
        }
        return "inny numer";
    }
    for (const std::string& f : zrodla::formy_domeny(item, false)) {
        for (const std::string& w :
             {g.u["firma"]["www"].get<std::string>(),
              "https://" + g.draft["do_email"].get<std::string>().substr(
                               g.draft["do_email"].get<std::string>().find('@') + 1)})
            for (const std::string& wf :
                 zrodla::formy_domeny(zrodla::domena(w).value_or(""), false))
                if (f == wf || tekst::konczy(f, "." + wf))
                    return "domena własna w innej pisowni IDNA";
    }
    return "inna";
}

TEST_F(Bramka, WygenerowaneLegalneMaileBezObcychTresci) {
    const std::set<std::string> celowe = {
        "numer łączy cyfry dwóch pism", "numer ciągnie się za łącznikiem, ukośnikiem albo odstępem",
        "domena własna w innej pisowni IDNA"};
    std::map<std::string, std::size_t> roznice;
    std::map<std::string, std::string> przyklad;
    std::size_t odrzucone = 0, z_roznica = 0;
    for (std::size_t i = 0; i < 5000; ++i) {
        const Wygenerowany g = mail_legalny(i);
        const std::string tekst_ =
            g.draft["tresc"].get<std::string>() + "\n" + g.draft["temat"].get<std::string>();
        const std::string adres = g.draft["do_email"];
        const std::string zrodlo = g.kontakt["zrodlo_url"];
        const auto nasze = obce(tekst_, g.u, adres, zrodlo);
        const auto ref = obce_ref(tekst_, g.u, adres.substr(adres.rfind('@') + 1), zrodlo);
        EXPECT_TRUE(nasze.empty()) << i << ": " << tekst::join(nasze, ", ") << "\n" << tekst_;
        // Both rule sets' foreign-content entries pass, the display name and block included.
        const json e =
            entry(sprawdz(g.draft, g.kontakt, *b, g.u, std::string("2026-01-07T10:00:00"), "",
                          json::object(), g.karta),
                  "obce_linki");
        if (e["ok"] != true) {
            ++odrzucone;
            ADD_FAILURE() << i << ": " << e["opis"];
        }
        bool inna = false;
        for (const std::string& r : ref) {
            if (std::find(nasze.begin(), nasze.end(), r) != nasze.end()) continue;
            const std::string k = klasa(r, g);
            ++roznice[k];
            przyklad.emplace(k, r);
            if (!celowe.count(k)) {
                inna = true;
                ADD_FAILURE() << i << ": the reference finds " << r << " (" << k << ")";
            }
        }
        z_roznica += !ref.empty();
        (void)inna;
    }
    std::cout << "5000 generated legitimate mails: " << odrzucone
              << " refused; the reference reading finds something in " << z_roznica << "\n";
    for (const auto& [k, n] : roznice)
        std::cout << "  " << n << " x " << k << " (e.g. " << przyklad[k] << ")\n";
}

}  // namespace
}  // namespace pelta::bramka
