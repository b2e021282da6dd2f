// The HTML tokenizer on the pages of fuzz/korpus/fuzz_html, on real pages (a folder named by
// VALMO_STRONY_HTML) and on a 1 MB tag-dense page, one
// whole site analysis of a fake company site on 127.0.0.1, the invitation search on pages full
// of invitation phrases beside pages of the same size without them, and a table of hostile home
// pages at 1.5 MB and 6 MB decoded, each shape growing one collection of the reader, beside a
// plain page of the same size (the time must grow with the size, not with its square).
// bench/pomiary.py runs the tokenizer cases beside Python's html.parser (bench/porownaj_html.py)
// and reads the table's ratios; run alone with --benchmark_repetitions.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/port_atrapy.hpp"
#include "pelta/analiza.hpp"
#include "pelta/html.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"

namespace {

using namespace pelta;

class Licznik : public html::Odbiorca {
  public:
    std::size_t n = 0;
    void poczatek(std::string_view, const html::Atrybuty& a) override { n += 1 + a.size(); }
    void koniec(std::string_view) override { ++n; }
    void dane(std::string_view d) override { n += d.size(); }
};

// The files of a folder, in name order.
std::vector<std::string> pliki(const std::filesystem::path& katalog) {
    std::vector<std::filesystem::path> sciezki;
    for (const auto& p : std::filesystem::directory_iterator(katalog)) sciezki.push_back(p.path());
    std::sort(sciezki.begin(), sciezki.end());
    std::vector<std::string> w;
    for (const auto& p : sciezki) {
        std::ifstream f(p, std::ios::binary);
        w.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return w;
}

std::vector<std::string> korpus() { return pliki(VALMO_KORZEN "/fuzz/korpus/fuzz_html"); }

// The same recipe as bench/porownaj_html.py: 1,000,000 bytes or a little more.
std::string gesta_strona() {
    std::string s;
    for (int i = 0; s.size() < 1000000; ++i)
        s += "<div class=\"k\" id=\"d" + std::to_string(i) + "\"><a href=\"/p/" +
             std::to_string(i) + "?a=1&amp;b=2\">Pozycja " + std::to_string(i) +
             "</a><br/><span>x&nbsp;y</span></div>\n";
    return s;
}

void tokenizuj(benchmark::State& st, const std::vector<std::string>& strony) {
    std::size_t bajty = 0;
    for (const auto& s : strony) bajty += s.size();
    for (auto _ : st) {
        Licznik l;
        for (const auto& s : strony) html::czytaj(s, l);
        benchmark::DoNotOptimize(l.n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(bajty) * st.iterations());
}

void BM_TokenizerKorpus(benchmark::State& st) { tokenizuj(st, korpus()); }
BENCHMARK(BM_TokenizerKorpus)->Unit(benchmark::kMicrosecond);

// Real pages: the files of the folder VALMO_STRONY_HTML (bench/porownaj_html.py fills it).
void BM_TokenizerStrony(benchmark::State& st) {
    const char* katalog = std::getenv("VALMO_STRONY_HTML");
    if (!katalog) {
        st.SkipWithError("VALMO_STRONY_HTML names no folder of pages");
        return;
    }
    tokenizuj(st, pliki(katalog));
}
BENCHMARK(BM_TokenizerStrony)->Unit(benchmark::kMillisecond);

void BM_TokenizerGestaStrona(benchmark::State& st) { tokenizuj(st, {gesta_strona()}); }
BENCHMARK(BM_TokenizerGestaStrona)->Unit(benchmark::kMillisecond);

void BM_ParserGestaStrona(benchmark::State& st) {
    const std::string s = gesta_strona();
    for (auto _ : st) {
        analiza::_Parser p;
        p.feed(s);
        benchmark::DoNotOptimize(p.tekst.size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(s.size()) * st.iterations());
}
BENCHMARK(BM_ParserGestaStrona)->Unit(benchmark::kMillisecond);

// One analysis: home page, robots.txt and three subpages from the fake, names resolved by the
// guard's test seam to a public address whose connections go to the fake.
void BM_AnalizujWitryne(benchmark::State& st) {
    std::string glowna =
        "<html><head><title>Firma</title><meta name=viewport "
        "content=width=device-width></head><body>";
    for (const char* s : {"impressum", "kontakt", "o-nas"})
        glowna += std::string("<a href=\"/") + s + "\">" + s + "</a> ";
    glowna += "<p>Zapraszamy do składania ofert: oferty@firma.test</p>" +
              gesta_strona().substr(0, 200000) + "<footer>© 2025</footer></body></html>";
    const std::string podstrona =
        "<h1>Impressum</h1><p>Geschäftsführer: Jan Kowalski</p><p>ul. Długa 5/3, 00-950 "
        "Warszawa</p>"
        "<p>kowalski@firma.test</p>" +
        std::string(20000, 'x');
    testy::FakeHttp f(bench_pomoc::port_atrapy(), [&](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
        o.cialo = z.sciezka == "/"             ? glowna
                  : z.sciezka == "/robots.txt" ? "User-agent: *\nDisallow:\n"
                                               : podstrona;
        return o;
    });
    testy::strony_na_petli([](const std::string&) { return true; });
    const std::string www = "http://firma.test:" + std::to_string(f.port()) + "/";
    for (auto _ : st) {
        json r = analiza::analizuj(www, json{{"slowa_pozytywne", {"pozycja"}}});
        if (r["dostep"] != "ok") st.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(r);
    }
    analiza::_ustaw_siec_testowa(nullptr);
}
BENCHMARK(BM_AnalizujWitryne)->Unit(benchmark::kMillisecond);

constexpr const char* FRAZA = "Zapraszamy do składania ofert. ";
constexpr const char* BEZ_FRAZY = "Wykonujemy meble na wymiar. ";

// A text of at least n bytes: the sentence over and over.
std::string powtorzone(const char* zdanie, std::size_t n) {
    std::string s;
    s.reserve(n + 64);
    while (s.size() < n) s += zdanie;
    return s;
}

// Every phrase is a match without an address near it, so the search goes through all of them.
void zaproszenie(benchmark::State& st, const char* zdanie) {
    const std::string t = powtorzone(zdanie, static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        json z = analiza::zaproszenie_ze_strony(t, "http://firma.test/", "", "2026-01-01");
        benchmark::DoNotOptimize(z);
    }
    st.SetBytesProcessed(static_cast<int64_t>(t.size()) * st.iterations());
}
void BM_ZaproszenieFrazy(benchmark::State& st) { zaproszenie(st, FRAZA); }
void BM_ZaproszenieBezFraz(benchmark::State& st) { zaproszenie(st, BEZ_FRAZY); }
BENCHMARK(BM_ZaproszenieFrazy)
    ->Arg(80000)
    ->Arg(320000)
    ->Arg(1300000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZaproszenieBezFraz)
    ->Arg(80000)
    ->Arg(320000)
    ->Arg(1300000)
    ->Unit(benchmark::kMillisecond);

// Whole analyses of the page strona, served gzip at sciezka; robots.txt is absent and every
// other page is small.
void analizuj_spakowana(benchmark::State& st, const std::string& strona,
                        const std::string& sciezka) {
    const std::string spakowana = testy::gzip(strona);
    testy::FakeHttp f(bench_pomoc::port_atrapy(), [&](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        if (z.sciezka == "/robots.txt") {
            o.status = 404;
            return o;
        }
        o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
        if (z.sciezka != sciezka) {
            o.cialo = "<p>" + std::string(80, 'p') + "</p>";
            return o;
        }
        o.naglowki.emplace_back("Content-Encoding", "gzip");
        o.cialo = spakowana;
        return o;
    });
    testy::strony_na_petli([](const std::string&) { return true; });
    const std::string www = "http://stolarnia.test:" + std::to_string(f.port()) + sciezka;
    for (auto _ : st) {
        json r = analiza::analizuj(www, json::object());
        if (r["dostep"] != "ok") st.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(r);
        st.counters["rekord_bajty"] = static_cast<double>(tekst::dumps(r).size());
    }
    analiza::_ustaw_siec_testowa(nullptr);
    st.SetBytesProcessed(static_cast<int64_t>(strona.size()) * st.iterations());
}

// One analysis of a home page that decodes to 6 MB (the largest page read) of sentences.
void analiza_6mb(benchmark::State& st, const char* zdanie) {
    analizuj_spakowana(
        st, "<html><body><p>" + powtorzone(zdanie, 6000000 - 64) + "</p></body></html>", "/");
}
void BM_Analizuj6MBGzipFrazy(benchmark::State& st) { analiza_6mb(st, FRAZA); }
void BM_Analizuj6MBGzipBezFraz(benchmark::State& st) { analiza_6mb(st, BEZ_FRAZY); }
BENCHMARK(BM_Analizuj6MBGzipFrazy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Analizuj6MBGzipBezFraz)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- hostile home pages ----------------------------------------------------------------------

// Lower-case letters naming i, so generated names and keys are distinct without digits.
std::string litery(std::size_t i) {
    std::string w;
    do {
        w += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i > 0);
    return w;
}

// A home page of about n decoded bytes: a readable opening, then pieces made by kawalek(i)
// until the size is reached, inside the wrapper otwarcie ... zamkniecie.
std::string strona(std::size_t n, const std::string& otwarcie,
                   const std::function<std::string(std::size_t)>& kawalek,
                   const std::string& zamkniecie) {
    std::string s =
        "<html><head><meta charset=utf-8></head><body><p>Stolarnia Kowalski: "
        "meble na wymiar, schody i drzwi od 1990 roku.</p>" +
        otwarcie;
    const std::size_t koniec = n - zamkniecie.size() - 64;
    for (std::size_t i = 0; s.size() < koniec; ++i) s += kawalek(i);
    return s + zamkniecie + "</body></html>";
}

struct Ksztalt {
    const char* nazwa;
    std::string otwarcie;
    std::function<std::string(std::size_t)> kawalek;
    std::string zamkniecie;
};

// Each shape makes one collection of the reader grow with the page; the plain page of the same
// size is the yardstick.
const std::vector<Ksztalt>& ksztalty() {
    static const std::vector<Ksztalt> k = {
        {"atrybuty_jednego_znacznika", "<div",
         [](std::size_t i) { return " a" + litery(i) + "=\"1\""; }, ">x</div>"},
        {"rozne_nazwy_meta", "",
         [](std::size_t i) { return "<meta name=\"m" + litery(i) + "\" content=\"x\">"; }, ""},
        {"niezamkniety_tytul_z_kawalkow", "<title>",
         [](std::size_t) { return std::string("Stolarnia<i>"); }, ""},
        {"rozne_adresy_w_tekscie", "<p>",
         [](std::size_t i) { return "biuro" + std::to_string(i) + "@stolarnia.test "; }, "</p>"},
        {"rozne_adresy_data_cfemail", "",
         [](std::size_t i) {
             // key 0x20, then "b<i>@stolarnia.test" under it
             std::string adres = "b" + std::to_string(i) + "@stolarnia.test", hex = "20";
             static const char* H = "0123456789abcdef";
             for (unsigned char c : adres) {
                 unsigned char x = c ^ 0x20;
                 hex += H[x >> 4];
                 hex += H[x & 15];
             }
             return "<span data-cfemail=\"" + hex + "\">[email]</span>";
         },
         ""},
        {"rozne_linki_kandydatow", "",
         [](std::size_t i) { return "<a href=\"/kontakt-" + std::to_string(i) + "\">Kontakt</a>"; },
         ""},
        {"rozne_osoby_impressum", "",
         [](std::size_t i) { return "<p>Geschäftsführer: Anna Ab" + litery(i) + "</p>"; }, ""},
        {"frazy_zaproszenia", "<p>", [](std::size_t) { return std::string(FRAZA); }, "</p>"},
        {"zwykly_tekst", "<p>", [](std::size_t) { return std::string(BEZ_FRAZY); }, "</p>"},
        // One element the record takes from the page, as large as the page.
        {"dlugi_generator", "<meta name=\"generator\" content=\"WordPress 3.",
         [](std::size_t) { return std::string(1000, 'x'); }, "\">"},
        {"dlugie_linki_profili", "",
         [](std::size_t i) {
             return "<a href=\"https://facebook.com/" + litery(i) + std::string(200000, 'p') +
                    "\">profil</a>";
         },
         ""},
        {"dlugie_miasto_adresu", "<p>ul. Długa 5, 30-001 K",
         [](std::size_t) { return std::string(1000, 'r'); }, "</p>"},
        {"dlugi_adres_strony_prawnej", "<a href=\"/impressum?q=",
         [](std::size_t) { return std::string(1000, 'q'); }, "\">Impressum</a>"},
    };
    return k;
}

// The page at an address the legal-notice rule reads as an Impressum page (the persons' shape
// needs it; every shape gets it alike).
void wrogi(benchmark::State& st, const Ksztalt& k, std::size_t n) {
    analizuj_spakowana(st, strona(n, k.otwarcie, k.kawalek, k.zamkniecie), "/impressum");
}

const bool ZAREJESTROWANE = [] {
    for (const Ksztalt& k : ksztalty())
        for (std::size_t n : {1500000u, 3000000u, 6000000u})
            benchmark::RegisterBenchmark(
                (std::string("BM_WrogaStrona/") + k.nazwa + "/" + std::to_string(n)).c_str(),
                [&k, n](benchmark::State& st) { wrogi(st, k, n); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    return true;
}();

}  // namespace
