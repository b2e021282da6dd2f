// One enrichment step on a real profile: the choice with retry times and a used-up batch, the
// contact step's attempts, and a company given up after its third failure. The site analysis is
// scripted and the model answered by the fake backend.
#include <gtest/gtest.h>

#include "pelta/gemini.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/zadania_srodowisko.hpp"

namespace {

using pelta::json;
namespace wz = pelta::wzbogacanie;
namespace sw = pelta::serwer;

class Krok : public zadania_test::Srodowisko {
  protected:
    void SetUp() override {
        Srodowisko::SetUp();
        wz::_zeruj();
        pelta::gemini::_zeruj_stan();
    }
    void TearDown() override {
        wz::_zeruj();
        Srodowisko::TearDown();
    }
    // An analysed company without a site or mailbox: a candidate for the contact search.
    std::int64_t firma(const std::string& nazwa, const json& etap, const std::string& status,
                       const json& analiza = json{{"dostep", "brak"}}) {
        return B().x(
            "INSERT INTO firmy(nazwa, status, ocena, analiza, wzbogacono) VALUES (?,?,?,?,?)",
            {nazwa, status, 60, analiza.is_null() ? json() : json(pelta::tekst::dumps(analiza)),
             etap});
    }
    std::string etap(std::int64_t fid) {
        return pelta::tekst::str_lub_pusty(
            B().q("SELECT wzbogacono FROM firmy WHERE id=?", {fid})[0]["wzbogacono"]);
    }
};

TEST_F(Krok, ProfilBezFirmDajeBrakIPustyStan) {
    wz::ustaw_stan(pid, {"stary tekst", true});
    EXPECT_EQ(wz::krok(pid), "brak");
    EXPECT_EQ(wz::stan(pid), wz::StanProfilu{});
}

TEST_F(Krok, TrzeciBladFirmyKonczyJaWDzienniku) {
    const auto fid = firma("Kos", nullptr, "nowa", nullptr);
    int wywolan = 0;
    sw::_ustaw_analize([&](sw::Zadanie&, const std::string&, const std::vector<std::int64_t>&) {
        ++wywolan;
        throw pelta::RuntimeError(std::string(200, 'x'));
    });
    EXPECT_THROW(wz::krok(pid), pelta::RuntimeError);
    EXPECT_THROW(wz::krok(pid), pelta::RuntimeError);
    EXPECT_EQ(etap(fid), "") << "neither set aside nor marked before the third failure";
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(wywolan, 3);
    EXPECT_EQ(etap(fid), "gotowe");
    EXPECT_EQ(dziennik("wzbogacanie"),
              std::vector<json>{
                  "Firma " + std::to_string(fid) +
                  ": pominięta w tle po 3 błędach (RuntimeError: " + std::string(120, 'x') + ")"});
    EXPECT_EQ(wz::krok(pid), "brak");
}

TEST_F(Krok, WyszukiwanieKontaktuTrzyRazyBezSkutku) {
    const auto fid = firma("Kos", "analiza", "brak_kontaktu");
    for (int i = 0; i < 3; ++i) zaplecze.dodaj("/v1/ai", 400, "{}");
    EXPECT_EQ(wz::krok(pid), "powtorz");
    EXPECT_EQ(wz::krok(pid), "powtorz");
    EXPECT_EQ(etap(fid), "analiza");
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 3u);
    EXPECT_EQ(etap(fid), "gotowe") << "no mailbox and no item: finished at once";
    EXPECT_TRUE(B().q("SELECT id FROM drafty").empty());
}

TEST_F(Krok, PorcjaWykorzystanaOdstawiaFirmyBezWyszukiwania) {
    wz::zlec_porcje(B(), 1);
    wz::policzono(B());
    const auto a = firma("A", "analiza", "analizowana");
    const auto b = firma("B", "analiza", "brak_kontaktu");
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(etap(a), "czeka");
    zaplecze.dodaj("/v1/ai", 400, "{}");
    EXPECT_EQ(wz::krok(pid), "powtorz") << "a company without a contact still gets its search";
    EXPECT_EQ(etap(b), "analiza");
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 1u);
}

TEST_F(Krok, CzasPonowieniaRownyTerazNieWstrzymuje) {
    const auto fid = firma("Kos", "do_ponowienia", "nowa");
    const double teraz = pelta::czas::teraz();
    wz::pamiec([&](wz::Pamiec& p) { p.PONOW_PO[{pid, fid}] = teraz + 1; });
    EXPECT_EQ(wz::krok(pid), "czeka");
    EXPECT_EQ(etap(fid), "do_ponowienia");
    zegar.przesun(1);
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(etap(fid), "gotowe") << "status no longer \"draft\": the retries end";
}

}  // namespace
