// Work that is stalled or cut short says so: a batch whose name lookups all wait for a stalled
// name service leaves the companies it could not read for a later run, and a heavy task that
// the end of the process cut short is named after the restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pelta/analiza_siec.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "tests/strony_firm.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using namespace zadania_test;
namespace tekst = pelta::tekst;
namespace analiza = pelta::analiza;

// Name lookups of the hosts it holds stall until the test lets each go. Its state outlives the
// test: a stalled lookup thread may end after the test did.
class StojaceNazwy {
  public:
    std::function<void(const std::string&)> przed() const {
        return [s = s_](const std::string& host) {
            const std::string domena = tekst::zaczyna(host, "www.") ? host.substr(4) : host;
            std::unique_lock l(s->m);
            s->cv.wait(l, [&] { return !s->trzymane.count(domena); });
        };
    }
    void trzymaj(const std::string& domena) {
        std::lock_guard l(s_->m);
        s_->trzymane.insert(domena);
    }
    void pusc(const std::string& domena) {
        {
            std::lock_guard l(s_->m);
            s_->trzymane.erase(domena);
        }
        s_->cv.notify_all();
    }
    void pusc_wszystkie() {
        {
            std::lock_guard l(s_->m);
            s_->trzymane.clear();
        }
        s_->cv.notify_all();
    }

  private:
    struct Stan {
        std::mutex m;
        std::condition_variable cv;
        std::set<std::string> trzymane;
    };
    std::shared_ptr<Stan> s_ = std::make_shared<Stan>();
};

class Przerwane : public Srodowisko {
  protected:
    pelta::testy::StronyFirm strony;
    StojaceNazwy stojace;

    void SetUp() override {
        Srodowisko::SetUp();
        serwer::_ustaw_analize({});
    }
    void TearDown() override {
        stojace.pusc_wszystkie();
        for (int i = 0; i < 5000 && analiza::_trwajace_nazwy() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Srodowisko::TearDown();
    }
    std::int64_t firma(const std::string& host) {
        return B().x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,'PL')",
                     {"Firma " + host, strony.www(host), host});
    }
    json analiza_firmy(std::int64_t fid) {
        const json a = B().q("SELECT analiza FROM firmy WHERE id=?", {fid}).at(0)["analiza"];
        return a.is_string() ? *tekst::loads(a.get<std::string>()) : a;
    }
};

// A healthy name looked up while four lookups of the task stall: it waits for a place within
// its own bound. When one stall ends meanwhile, the site is read; when all four outlast the
// bound, the company stays unanalysed (no record, its status untouched), its site gets no
// request, and the task's summary counts it for a later run.
TEST_F(Przerwane, ZdrowaNazwaCzekaNaMiejsceAlboZostajeDoPowtorki) {
    // Each stalled company asks for its name and for the www variant: two stalls each.
    strony.nazwy(stojace.przed(), 0.4);
    const std::string powod = "nie udało się odczytać strony (TimeoutError), sprawdź ręcznie";
    struct Wiersz {
        const char* nazwa;
        bool jedna_konczy_sie;
    } wiersze[] = {{"a stall ends within the bound", true}, {"every stall outlasts it", false}};
    int n = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const std::string s1 = "stoi-" + std::to_string(++n) + ".pl",
                          s2 = "stoi-" + std::to_string(++n) + ".pl",
                          zdrowa = "zdrowa-" + std::to_string(n) + ".pl";
        stojace.trzymaj(s1);
        stojace.trzymaj(s2);
        const std::vector<std::int64_t> ids = {firma(s1), firma(s2), firma(zdrowa)};
        std::thread puszczajacy;
        if (w.jedna_konczy_sie)
            puszczajacy = std::thread([&] {
                for (int i = 0; i < 5000 && analiza::_czekajace_nazwy() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                stojace.pusc(s1);
            });
        const json r = uruchom("analiza", [ids](serwer::Zadanie& z, const std::string& p) {
            serwer::_analizuj(z, p, ids);
        });
        if (puszczajacy.joinable()) puszczajacy.join();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(analiza_firmy(ids[0])["dostep"], powod);
        EXPECT_EQ(analiza_firmy(ids[1])["dostep"], powod);
        if (w.jedna_konczy_sie) {
            EXPECT_EQ(analiza_firmy(ids[2])["dostep"], "ok");
            EXPECT_GE(strony.ile(zdrowa), 1u);
            EXPECT_FALSE(r.contains(serwer::BEZ_ANALIZY)) << r;
        } else {
            EXPECT_TRUE(analiza_firmy(ids[2]).is_null());
            EXPECT_EQ(B().q("SELECT status FROM firmy WHERE id=?", {ids[2]}).at(0)["status"],
                      "nowa");
            EXPECT_EQ(strony.ile(zdrowa), 0u);
            EXPECT_EQ(r[serwer::BEZ_ANALIZY], 1);
            const std::string zdanie =
                "Bez analizy zostało firm: 1, bo serwer nazw (DNS) nie odpowiadał na czas; "
                "uruchom analizę jeszcze raz, by je dokończyć";
            EXPECT_EQ(r["opis"], zdanie);
            EXPECT_EQ(dziennik("analiza").back(), "gotowe: " + zdanie);
            pelta::i18n::ustaw(std::string_view("en"));
            const std::string po_angielsku = pelta::i18n::tl_zapisany(zdanie);
            pelta::i18n::ustaw(std::string_view("pl"));
            EXPECT_NE(po_angielsku, zdanie);
            EXPECT_NE(po_angielsku.find('1'), std::string::npos) << po_angielsku;
        }
    }
}

}  // namespace
