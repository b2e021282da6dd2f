// The enrichment worker: one thread for the life of the process, passing over every profile and
// giving each at most one step, then pausing for as long as the steps' answers ask.
#include <algorithm>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::wzbogacanie {

namespace {

std::mutex& krok_blokada() {
    static std::mutex m;
    return m;
}
std::function<std::string(std::string_view)>& krok_testowy() {
    static std::function<std::string(std::string_view)> f;
    return f;
}

std::string krok_profilu(const std::string& pid) {
    std::function<std::string(std::string_view)> f;
    {
        std::lock_guard l(krok_blokada());
        f = krok_testowy();
    }
    return f ? f(pid) : krok(pid);
}

void wypisz(std::string_view gdzie, const std::exception& e) {
    std::cerr << "wzbogacanie: " << gdzie << ": " << tekst::na_konsole(opis_bledu(e)) << std::endl;
}

// A heavy task of the profile runs and has handed over no first part of its results.
bool ciezkie_zadanie(const std::string& pid) {
    for (const json& z : serwer::zadania()) {
        if (tekst::str_pola(z, "profil") != pid) continue;
        const std::string typ = tekst::str_pola(z, "typ");
        if (std::find(serwer::CIEZKIE.begin(), serwer::CIEZKIE.end(), typ) == serwer::CIEZKIE.end())
            continue;
        if (tekst::str_pola(z, "stan") != "trwa") continue;
        if (tekst::wartosc_pola(z, "czesciowe") == json(true)) continue;
        return true;
    }
    return false;
}

// The answer of one profile in this pass, or none when the profile was skipped.
std::optional<std::string> profil(const std::string& pid) {
    // A profile whose settings cannot be read or whose switch breaks waits this pass; the
    // profiles after it still get their step.
    bool wl = false;
    try {
        wl = wlaczone(ustawienia::wczytaj(pid));
    } catch (const std::exception& e) {
        wypisz("profil " + pid, e);
        return std::string(CZEKA);
    }
    ustaw_stan(pid, stan(pid));
    if (!wl) {
        ustaw_stan(pid, StanProfilu{});
        return std::nullopt;
    }
    if (ciezkie_zadanie(pid)) {
        ustaw_pracuje(pid, false);
        return std::nullopt;
    }
    try {
        return krok_profilu(pid);
    } catch (const std::exception& e) {
        wypisz("profil " + pid, e);
        return std::string(CZEKA);
    }
}

}  // namespace

void _ustaw_krok(std::function<std::string(std::string_view)> f) {
    std::lock_guard l(krok_blokada());
    krok_testowy() = std::move(f);
}

double pracuj_raz() {
    std::vector<std::string> wyniki;
    for (const json& p : profile::lista()) {
        if (auto w = profil(tekst::str_pola(p, "id"))) wyniki.push_back(std::move(*w));
    }
    auto jest = [&](std::string_view w) {
        return std::find(wyniki.begin(), wyniki.end(), w) != wyniki.end();
    };
    if (jest(OK) || jest(POWTORZ)) return PRZERWA_PRACA;
    if (jest(CZEKA)) return PRZERWA_CZEKA;
    return PRZERWA_PUSTO;
}

void petla() {
    for (;;) {
        double przerwa = PRZERWA_CZEKA;
        try {
            przerwa = pracuj_raz();
        } catch (const std::exception& e) {
            wypisz("przebieg", e);
        } catch (...) {
            std::cerr << "wzbogacanie: nieznany błąd" << std::endl;
        }
        czas::spij(przerwa);
    }
}

void uruchom() {
    static std::once_flag raz;
    std::call_once(raz, [] { std::thread(petla).detach(); });
}

}  // namespace pelta::wzbogacanie
