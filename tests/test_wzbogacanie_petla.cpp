// The enrichment worker's pass over the profiles: which profiles get a step, what the pass
// leaves in the worker state and which pause it asks for. The step itself is scripted here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace {

using pelta::json;
namespace wz = pelta::wzbogacanie;
namespace sw = pelta::serwer;

class Przebieg : public pelta::testy::SrodowiskoProfili {
  protected:
    std::map<std::string, std::string> odpowiedzi;  // what the step answers per profile
    std::vector<std::string> kroki;                 // profiles stepped, in order

    void SetUp() override {
        SrodowiskoProfili::SetUp();
        wz::_zeruj();
        sw::_wyczysc_zadania();
        wz::_ustaw_krok([this](std::string_view pid) -> std::string {
            kroki.emplace_back(pid);
            const std::string w = odpowiedzi[std::string(pid)];
            if (w == "wyjatek") throw pelta::RuntimeError("krok padł");
            return w;
        });
    }
    void TearDown() override {
        wz::_ustaw_krok({});
        wz::_zeruj();
        sw::_wyczysc_zadania();
        SrodowiskoProfili::TearDown();
    }
    void profil(const std::string& id, const json& u = json::object()) { zapisz_profil(id, u); }
    static json wylaczony() { return {{"research", {{"wzbogacaj_w_tle", false}}}}; }
};

TEST_F(Przebieg, PrzerwaWedlugOdpowiedziKrokow) {
    struct Wiersz {
        const char* nazwa;
        std::vector<std::string> odpowiedzi;  // profile a, b, ... in order
        double przerwa;
    } wiersze[] = {
        {"bez profili", {}, 15.0},
        {"brak", {"brak"}, 15.0},
        {"brak i czeka", {"brak", "czeka"}, 60.0},
        {"czeka i ok", {"czeka", "ok"}, 1.0},
        {"powtorz", {"powtorz"}, 1.0},
        {"inne teksty", {"x", "do_ponowienia"}, 15.0},
        {"wyjątek i ok", {"wyjatek", "ok"}, 1.0},
        {"sam wyjątek", {"wyjatek", "brak"}, 60.0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::filesystem::remove_all(pelta::profile::FOLDER());
        odpowiedzi.clear();
        kroki.clear();
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < w.odpowiedzi.size(); ++i) {
            ids.push_back(std::string(1, static_cast<char>('a' + i)));
            profil(ids.back());
            odpowiedzi[ids.back()] = w.odpowiedzi[i];
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(wz::pracuj_raz(), w.przerwa);
        const std::string bledy = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kroki, ids) << "every profile gets its step, in list order";
        const bool wyjatek =
            std::find(w.odpowiedzi.begin(), w.odpowiedzi.end(), "wyjatek") != w.odpowiedzi.end();
        EXPECT_EQ(bledy.find("RuntimeError: krok padł") != std::string::npos, wyjatek) << bledy;
    }
    EXPECT_EQ(wz::profile_ze_stanem(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Przebieg, WylaczonyProfilTraciStanIKrokuNieMa) {
    profil("a", wylaczony());
    profil("b");
    wz::ustaw_stan("a", {"Czekam na pakiet", true});
    odpowiedzi["b"] = "brak";
    EXPECT_EQ(wz::pracuj_raz(), 15.0);
    EXPECT_EQ(kroki, std::vector<std::string>{"b"});
    EXPECT_EQ(wz::stan("a"), wz::StanProfilu{});

    // Every profile off: no step at all, the short wait of nothing to do.
    profil("b", wylaczony());
    kroki.clear();
    EXPECT_EQ(wz::pracuj_raz(), 15.0);
    EXPECT_TRUE(kroki.empty());
}

TEST_F(Przebieg, CiezkieZadanieWstrzymujeTylkoSwojProfil) {
    profil("a");
    profil("b");
    odpowiedzi = {{"a", "ok"}, {"b", "ok"}};
    std::mutex m;
    std::condition_variable cv;
    bool pusc = false;
    auto zadanie = [&](const std::string& pid, const std::string& typ) {
        pelta::profile::ustaw_aktywny(pid);
        return sw::zadanie(typ, [&](sw::Zadanie&, const std::string&) {
            std::unique_lock l(m);
            cv.wait(l, [&] { return pusc; });
        });
    };
    const std::string id = zadanie("a", "szukaj");
    wz::ustaw_stan("a", {"Czekam", true});
    EXPECT_EQ(wz::pracuj_raz(), 1.0);
    EXPECT_EQ(kroki, std::vector<std::string>{"b"});
    EXPECT_EQ(wz::stan("a"), (wz::StanProfilu{"Czekam", false})) << "the waiting text stays";

    // A first part of the register results lets the worker in again.
    sw::_zadanie(id)->ustaw("czesciowe", true);
    kroki.clear();
    wz::pracuj_raz();
    EXPECT_EQ(kroki, (std::vector<std::string>{"a", "b"}));

    {
        std::lock_guard l(m);
        pusc = true;
    }
    cv.notify_all();
    sw::_czekaj_na_koniec(id);
    // A finished task pauses nothing.
    kroki.clear();
    wz::pracuj_raz();
    EXPECT_EQ(kroki, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Przebieg, NieczytelneUstawieniaJednegoProfiluNieZatrzymujaInnych) {
    profil("a");
    profil("b");
    profil("c");
    // A folder where the settings file should be: the settings cannot be read at all.
    std::filesystem::remove(pelta::ustawienia::plik("a"));
    std::filesystem::create_directories(pelta::ustawienia::plik("a"));
    odpowiedzi = {{"b", "brak"}, {"c", "brak"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(wz::pracuj_raz(), 60.0) << "the unreadable profile waits";
    const std::string bledy = testing::internal::GetCapturedStderr();
    EXPECT_NE(bledy.find("profil a"), std::string::npos) << bledy;
    EXPECT_EQ(kroki, (std::vector<std::string>{"b", "c"}));
}

}  // namespace
