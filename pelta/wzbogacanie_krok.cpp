// The enrichment step of one profile: the choice of its next company and the stage work that
// company gets (circle check, site analysis, contact search, message text), with the in-memory
// retry state the worker keeps between steps.
#include <optional>
#include <string>
#include <vector>

#include "pelta/badania.hpp"
#include "pelta/bledy.hpp"
#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::wzbogacanie {

using baza::Baza;
using i18n::tl;

namespace {

std::int64_t id_firmy(const json& f) { return f.at("id").get<std::int64_t>(); }

// The score of a card, none when it has none.
std::optional<double> ocena(const json& f) {
    const json& o = tekst::wartosc_pola(f, "ocena");
    if (o.is_number()) return o.get<double>();
    return std::nullopt;
}

bool ponizej(const json& f, long long prog) {
    auto o = ocena(f);
    return !o || *o < static_cast<double>(prog);
}

json karta(Baza& B, std::int64_t fid) {
    auto f = B.firma(fid);
    if (!f) throw KeyError("company " + std::to_string(fid) + " is gone");
    return *f;
}

std::string pierwszy_niepusty(std::initializer_list<std::string> teksty) {
    for (const auto& t : teksty)
        if (!t.empty()) return t;
    return tl("Budżet AI wyczerpany");
}

// With the ordered batch used up, an analysed company at or above the threshold would get a
// message: it waits for the next order instead.
bool czeka_na_zlecenie(Baza& B, const json& f, long long prog) {
    return zostalo(B) == 0 && tekst::str_pola(f, "status") == "analizowana" && !ponizej(f, prog);
}

void odloz(std::string_view pid, std::int64_t fid) {
    pamiec([&](Pamiec& p) { p.ODLOZONE[std::string(pid)].insert(fid); });
}

// The message step is tried again for the company after the retry pause.
std::string ponow_pozniej(const KluczFirmy& k) {
    const double kiedy = czas::teraz() + PRZERWA_PONOWIENIA;
    pamiec([&](Pamiec& p) { p.PONOW_PO[k] = kiedy; });
    return std::string(DO_PONOWIENIA);
}

// The message step's work from the research on; what a failure there means is decided by the
// caller. None when the item was written and the step goes on to its retry check.
std::optional<std::string> badaj_i_pisz(std::string_view pid, Baza& B, const json& u, const json& f,
                                        const std::string& rodzaj,
                                        std::optional<std::int64_t> did) {
    const std::int64_t fid = id_firmy(f);
    const std::string nazwa = tekst::str_pola(f, "nazwa");
    json analiza = tekst::wartosc_pola(f, "analiza");
    if (!analiza.is_object()) analiza = json::object();
    if (!analiza.contains("research")) {
        analiza["research"] = badania::zbadaj(f, u, B);
        B.x("UPDATE firmy SET analiza=? WHERE id=?", {tekst::dumps(analiza), fid});
    }
    const json& r = analiza["research"];
    if (tekst::prawda(tekst::wartosc_pola(r, "zamknieta"))) {
        B.ustaw_status(fid, baza::Pisarz::research_wzbogacania, "odrzucona");
        B.log("research", nazwa + ": według researchu firma jest zamknięta, pominięta");
        return std::string(OK);
    }
    if (tekst::wartosc_pola(r, "ta_sama_firma") == json(false)) {
        B.log("research", nazwa +
                              ": nie udało się potwierdzić firmy w sieci, mail czeka na ręczny "
                              "wybór w bazie firm");
        return std::string(OK);
    }
    const auto kto =
        did ? baza::Pisarz::przepisanie_wzbogacania : baza::Pisarz::pozycja_wzbogacania;
    const serwer::Pozycja item = rodzaj == "list"
                                     ? serwer::nowy_list(pid, fid, std::nullopt, did, kto)
                                     : serwer::nowy_draft(pid, fid, std::nullopt, true, did, kto);
    // Only a row this step inserted is one more message of the batch: an open item another task
    // wrote meanwhile is the company's item, not the worker's.
    if (!did && !item.nowa) return std::string(OK);
    // A template item the user changed meanwhile keeps the change: its rewrite ends here, with
    // no further model request for it.
    if (did && !item.przepisana) return std::string(OK);
    if (!did) policzono(B);

    auto w = B.q("SELECT autor FROM drafty WHERE id=?", {item.id});
    const std::string autor = w.empty() ? "" : tekst::str_lub_pusty(w.front()["autor"]);
    if (!tekst::zaczyna(autor, "szablon (ponowienie") || !gemini::limit().empty()) return {};
    const KluczFirmy k{std::string(pid), fid};
    const int proby = pamiec([&](Pamiec& p) { return ++p.PROBY_TRESCI[k]; });
    if (proby < MAKS_PROB_TRESCI) return ponow_pozniej(k);
    B.log("maile", i18n::tl_pl("{nazwa}: AI nie napisało treści po {n} próbach, w kolejce zostaje "
                               "szablon (przycisk „Napisz z AI”)",
                               {{"nazwa", nazwa}, {"n", std::to_string(MAKS_PROB_TRESCI)}}));
    return {};
}

}  // namespace

std::string _kontakt(std::string_view pid, Baza& B, const json& u, const json& f, long long prog) {
    const std::int64_t fid = id_firmy(f);
    if (ponizej(f, prog) || serwer::ma_email(B, fid) || !serwer::kandydat_kontaktu(B, f) ||
        badania::tryb(u) == "strona")
        return std::string(OK);
    if (!powod_czekania(u, B).empty()) return std::string(CZEKA);
    const std::string region =
        tekst::strip(tekst::str_pola(tekst::wartosc_pola(u, "odbiorcy"), "region"));
    try {
        serwer::uzupelnij_kontakt(B, u, f, region);
    } catch (const std::exception& e) {
        B.log("research", tekst::str_pola(f, "nazwa") + ": szukanie kontaktu w tle pominięte (" +
                              opis_bledu(e, 120) + ")");
        return std::string(OK);
    }
    if (!serwer::kandydat_kontaktu(B, karta(B, fid))) return std::string(OK);
    const KluczFirmy k{std::string(pid), fid};
    const int proby = pamiec([&](Pamiec& p) { return ++p.PROBY[k]; });
    if (!powod_czekania(u, B).empty()) return std::string(CZEKA);
    return std::string(proby < MAKS_PROB_KONTAKTU ? POWTORZ : OK);
}

std::string _tresc(std::string_view pid, Baza& B, const json& u, const json& f, long long prog) {
    const std::int64_t fid = id_firmy(f);
    const std::string etap = tekst::str_pola(f, "wzbogacono");
    const bool ponowienie = etap == DO_PONOWIENIA;
    if (tekst::str_pola(f, "status") != (ponowienie ? "draft" : "analizowana") ||
        ponizej(f, prog) || serwer::niepotwierdzona(f))
        return std::string(OK);

    baza::Parametry a{fid};
    std::string sql = "SELECT id, autor, status FROM drafty WHERE firma_id=? AND status IN (";
    sql += serwer::znaczniki_aktywnych(a);
    sql += ") ORDER BY id DESC";
    const auto otwarte = B.q(sql, a);
    std::optional<std::int64_t> did;
    if (!otwarte.empty()) {
        const json& n = otwarte.front();
        if (!ponowienie || tekst::str_pola(n, "status") != "do_akceptacji" ||
            !tekst::zaczyna(tekst::str_lub_pusty(n["autor"]), "szablon (ponowienie"))
            return std::string(OK);
        did = n["id"].get<std::int64_t>();
    }
    // A new item needs room in the order; a rewrite of the template item does not. A retry
    // without room stays a retry, and a company whose room went during its step waits parked,
    // so the next order still gets the company its item.
    if (!did && zostalo(B) == 0) {
        if (ponowienie) return ponow_pozniej({std::string(pid), fid});
        if (zaparkuj(B, fid)) return std::string(ZAPARKOWANA);
    }

    const serwer::Bramka g{bramka::adres_dopuszczalny, kanaly::dla_firmy};
    auto rodzaj = serwer::rodzaj_pozycji(B, u, fid, ustawienia::listy_wlaczone(u), g);
    if (!rodzaj) return std::string(OK);
    auto pakiet = gemini::zostalo_wiadomosci();
    if (!gemini::limit().empty() || (pakiet && *pakiet <= 0)) return std::string(CZEKA);

    const std::string nazwa = tekst::str_pola(f, "nazwa");
    try {
        if (auto w = badaj_i_pisz(pid, B, u, f, *rodzaj, did)) return *w;
    } catch (const gemini::LimitAI&) {
        return std::string(CZEKA);
    } catch (const ValueError& e) {
        B.log("maile", serwer::linia_odmowy(nazwa, e.what()));
    } catch (const std::exception& e) {
        B.log("maile", nazwa + ": pominięta w tle (" + opis_bledu(e, 120) + ")");
    }
    return std::string(OK);
}

std::string _krok_firmy(std::string_view pid, Baza& B, const json& u, std::int64_t fid) {
    json f = karta(B, fid);
    const long long prog = min_ocena(u);
    std::string etap = tekst::str_pola(f, "wzbogacono");

    if (etap == "do_geo") {
        _geo(pid, B, f);
        _ustaw(B, fid, "geo");
        if (B.q(std::string("SELECT 1 FROM firmy WHERE ") + _czeka_na_kolo() + " LIMIT 1").empty())
            rozlicz_ceidg(B);
        return std::string(OK);
    }
    if (etap.empty() || etap == "geo") {
        if (tekst::wartosc_pola(f, "analiza").is_null()) {
            serwer::Zadanie z("", "analiza", std::string(pid), baza::teraz());
            serwer::_analizuj(z, std::string(pid), {fid}, baza::Pisarz::analiza_wzbogacania);
            // The name service held every lookup: the site is read again on a later round.
            if (!z.pole(serwer::BEZ_ANALIZY).is_null()) return std::string(POWTORZ);
            _ustaw(B, fid, "analiza");
            return std::string(OK);
        }
        _ustaw(B, fid, "analiza");
        f = karta(B, fid);
        etap = "analiza";
    }
    if ((etap == "analiza" || etap == "kontakt") && czeka_na_zlecenie(B, f, prog) &&
        zaparkuj(B, fid))
        return std::string(OK);
    if (etap == "analiza") {
        const std::string w = _kontakt(pid, B, u, f, prog);
        if (w == CZEKA) {
            ustaw_czeka(pid, pierwszy_niepusty({powod_czekania(u, B), gemini::limit()}));
            odloz(pid, fid);
            return std::string(OK);
        }
        if (w == POWTORZ) return std::string(POWTORZ);
        // The search may have found a mailbox, which makes the company one to write to.
        f = karta(B, fid);
        if (czeka_na_zlecenie(B, f, prog) && zaparkuj(B, fid)) return std::string(OK);
        _ustaw(B, fid, "kontakt");
        etap = "kontakt";
    }
    if (etap == "kontakt" || etap == DO_PONOWIENIA) {
        const std::string w = _tresc(pid, B, u, f, prog);
        if (w == DO_PONOWIENIA) {
            _ustaw(B, fid, DO_PONOWIENIA);
            return std::string(OK);
        }
        if (w == CZEKA) {
            ustaw_czeka(pid, pierwszy_niepusty({gemini::limit(), powod_czekania(u, B)}));
            odloz(pid, fid);
            return std::string(OK);
        }
        if (w == ZAPARKOWANA) return std::string(OK);
        _ustaw(B, fid, "gotowe");
    }
    ustaw_czeka(pid, "");
    return std::string(OK);
}

namespace {

// The companies of the profile whose retry time lies strictly ahead, and the set-aside ones.
std::vector<std::int64_t> pominiete(const std::string& pid, bool& odlozone, bool& czasowe) {
    const double teraz = czas::teraz();
    return pamiec([&](Pamiec& p) {
        std::vector<std::int64_t> w;
        if (auto it = p.ODLOZONE.find(pid); it != p.ODLOZONE.end())
            w.assign(it->second.begin(), it->second.end());
        odlozone = !w.empty();
        czasowe = false;
        for (const auto& [k, kiedy] : p.PONOW_PO)
            if (k.first == pid && kiedy > teraz) {
                w.push_back(k.second);
                czasowe = true;
            }
        return w;
    });
}

}  // namespace

std::string krok(std::string_view pid_) {
    const std::string pid(pid_);
    Baza& B = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    inicjuj_zlecenie(B);
    ustaw_stan(pid, stan(pid));
    const bool sa_odlozone = pamiec([&](Pamiec& p) { return !p.ODLOZONE[pid].empty(); });
    if (sa_odlozone && powod_czekania(u, B).empty())
        pamiec([&](Pamiec& p) { p.ODLOZONE[pid].clear(); });

    bool odlozone = false, czasowe = false;
    const auto pomin = pominiete(pid, odlozone, czasowe);
    std::optional<long long> pisz_od;
    if (zostalo(B) != 0) pisz_od = min_ocena(u);
    const auto fid = nastepna(B, pomin, pisz_od);
    if (!fid) {
        rozlicz_ceidg(B);
        ustaw_pracuje(pid, false);
        if (!odlozone) ustaw_czeka(pid, "");
        return std::string(odlozone || czasowe ? CZEKA : BRAK);
    }
    ustaw_pracuje(pid, true);
    try {
        return _krok_firmy(pid, B, u, *fid);
    } catch (const std::exception& e) {
        const KluczFirmy k{pid, *fid};
        const int bledy = pamiec([&](Pamiec& p) {
            int n = ++p.BLEDY[k];
            if (n >= MAKS_BLEDOW) p.BLEDY.erase(k);
            return n;
        });
        if (bledy < MAKS_BLEDOW) throw;
        _ustaw(B, *fid, "gotowe");
        B.log("wzbogacanie", "Firma " + std::to_string(*fid) + ": pominięta w tle po " +
                                 std::to_string(MAKS_BLEDOW) + " błędach (" + opis_bledu(e, 120) +
                                 ")");
        return std::string(OK);
    }
}

}  // namespace pelta::wzbogacanie
