#pragma once
// A fixture for the mail tests: a fresh data folder, Polish texts, the test CA as the trust
// bundle and the SMTP seams restored after each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "pelta/i18n.hpp"
#include "pelta/smtp.hpp"
#include "pelta/wysylka.hpp"
#include "tests/smtp_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::testy {

inline constexpr const char* HASLO = "Tajne-Haslo-42";

// A mail text to Jan Kowalski of domain dom that passes every rule for a sender "Kamień Nowak",
// ul. Długa 5, 00-001 Warszawa, https://kamien-nowak.pl: own links only, the sender's footer,
// where the address was found, the privacy notice and the opt-out.
inline std::string tresc_przez_bramke(const std::string& dom) {
    return "Dzień dobry Panie Kowalski,\nprzesyłam ofertę: https://kamien-nowak.pl/oferta\n"
           "Kamień Nowak, ul. Długa 5, 00-001 Warszawa, tel. 510 100 517\nAdres znaleźliśmy na "
           "https://" +
           dom +
           "/kontakt. Informacja RODO: administratorem jest Kamień Nowak. Jeśli nie chcesz "
           "wiadomości, wypisz się.";
}

// The local time zone of the process for one test; the one before comes back at the end.
class StrefaCzasu {
  public:
    explicit StrefaCzasu(const char* strefa) {
        const char* tz = std::getenv("TZ");
        if (tz) poprzednia_ = tz;
        ::setenv("TZ", strefa, 1);
        ::tzset();
    }
    ~StrefaCzasu() {
        if (poprzednia_)
            ::setenv("TZ", poprzednia_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    StrefaCzasu(const StrefaCzasu&) = delete;
    StrefaCzasu& operator=(const StrefaCzasu&) = delete;

  private:
    std::optional<std::string> poprzednia_;
};

class SrodowiskoWysylki : public SrodowiskoProfili {
  protected:
    void SetUp() override {
        SrodowiskoProfili::SetUp();
        zapisz_profil("p", json::object());  // the profile the tests send from
        i18n::ustaw(std::string_view("pl"));
        smtp::_ustaw_pakiet_ca(Certyfikaty::wspolne().ca);
    }
    void TearDown() override {
        smtp::_ustaw_pakiet_ca(std::nullopt);
        smtp::_ustaw_port_tls(0);
        smtp::_ustaw_czas_kroku(0);
        SrodowiskoProfili::TearDown();
    }

    // Settings that send from jan@firma.pl through host:port, live mode.
    static json ustawienia(const std::string& host, int port) {
        return {{"nadawca",
                 {{"imie_nazwisko", "Jan Łęcki"},
                  {"email", "jan@firma.pl"},
                  {"smtp_host", host},
                  {"smtp_port", port},
                  {"smtp_uzytkownik", ""},
                  {"smtp_haslo", HASLO}}},
                {"firma", {{"nazwa", "Firma Łęcki"}, {"jezyk_maili", "fr"}}},
                {"tryb_testowy", false}};
    }

    static json draft() {
        return {{"id", 7},
                {"rodzaj", "mail"},
                {"do_email", "anna@klient.pl"},
                {"do_nazwa", "Anna Żółkiewska-Gęś"},
                {"temat", "Współpraca przy łączeniu ofert: zażółć gęślą jaźń"},
                {"tresc",
                 "Dzień dobry,\n\nPiszę w sprawie & <oferty> \"nowej\".\nDruga linia.\n\n\n"
                 ".kropka na początku\n\nPozdrawiam\nJan Łęcki"}};
    }
};

}  // namespace pelta::testy
