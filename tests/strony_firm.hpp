#pragma once
// Company sites on one loopback server, reached through the site reader's own test seam and told
// apart by the Host header: each page names its company, its trade and its mailbox.
#include <string>

#include "pelta/analiza_siec.hpp"
#include "pelta/tekst.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"

namespace pelta::testy {

class StronyFirm {
  public:
    StronyFirm()
        : http_([](const ZadanieHttp& z) {
              OdpowiedzHttp o;
              const std::string host = z.naglowek("host").substr(0, z.naglowek("host").find(':'));
              if (z.sciezka != "/") {
                  o.status = 404;
                  return o;
              }
              const std::string nazwa = host.substr(0, host.find('.'));
              o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
              o.cialo = "<html><head><title>" + nazwa + "</title></head><body><p>" + nazwa +
                        ": hydraulik i stolarz z Poznania, instalacje, meble na wymiar.</p>"
                        "<p>Kontakt: biuro@" +
                        host + ", ul. Polna 3, 61-001 Poznań</p></body></html>";
              return o;
          }) {
        strony_na_petli([](const std::string& h) { return tekst::konczy(h, ".pl"); }, http_.port());
    }
    ~StronyFirm() { analiza::_ustaw_siec_testowa(nullptr); }
    StronyFirm(const StronyFirm&) = delete;
    StronyFirm& operator=(const StronyFirm&) = delete;
    // The address of the site of host (a name ending in ".pl").
    std::string www(const std::string& host) const { return "http://" + host + "/"; }
    // Each name lookup calls przed first, in its own thread; czas is the lookup bound.
    void nazwy(std::function<void(const std::string& host)> przed, double czas) {
        strony_na_petli([](const std::string& h) { return tekst::konczy(h, ".pl"); }, http_.port(),
                        std::move(przed), czas);
    }
    // Requests that reached the sites, by host.
    std::size_t ile(const std::string& host) const {
        std::size_t n = 0;
        for (const auto& z : http_.zadania())
            n += z.naglowek("host").substr(0, z.naglowek("host").find(':')) == host;
        return n;
    }

  private:
    FakeHttp http_;
};

}  // namespace pelta::testy
