/*
 * Turns robots.txt lines into groups with a three-state scan, then answers address queries by
 * prefix comparison. Rule paths and queried addresses go through the same unquoting, splitting and
 * quoting, so that both sides are spelt alike when compared; only the rule side keeps a scheme and
 * host. The constructor fills the groups and can_fetch() only reads them.
 */
#include "pelta/roboty.hpp"

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::roboty {

namespace {

// An address split and joined again: empty parts lose their separators; without z_hostem the
// scheme and authority go, leaving path, parameters, query and fragment.
std::string bez_hosta(std::string_view wejscie, bool z_hostem = false) {
    auto czesci = zrodla::urlsplit(wejscie);
    if (!czesci) throw ValueError("Invalid IPv6 URL");
    const std::string& schemat = czesci->schemat;
    const std::string& netloc = czesci->netloc;
    const std::string& zapytanie = czesci->zapytanie;
    const std::string& fragment = czesci->fragment;
    std::string url = czesci->sciezka;
    std::string parametry;
    std::size_t ukosnik = url.rfind('/');
    // Parameters are taken from the last path segment only: in "/a;b/c" the semicolon stays in the
    // path, in "/a/b;c" it splits off "c".
    std::size_t sr = url.find(';', ukosnik == std::string::npos ? 0 : ukosnik);
    if (sr != std::string::npos) {
        parametry = url.substr(sr + 1);
        url.resize(sr);
    }
    std::string w = url;
    if (z_hostem) {
        bool z_siecia =
            schemat == "http" || schemat == "https" || schemat == "ftp" || schemat == "file";
        if (!netloc.empty() || (z_siecia && w.compare(0, 2, "//") != 0)) {
            if (!w.empty() && w[0] != '/') w = "/" + w;
            w = "//" + netloc + w;
        }
        if (!schemat.empty()) w = schemat + ":" + w;
    }
    if (!parametry.empty()) w += ";" + parametry;
    if (!zapytanie.empty()) w += "?" + zapytanie;
    if (!fragment.empty()) w += "#" + fragment;
    return w;
}

}  // namespace

Reguly::Reguly(const std::vector<std::string>& linie) {
    int stan = 0;  // 0: no group, 1: agent names read, 2: rules read
    Grupa g;
    for (const std::string& surowa : linie) {
        // Only a wholly empty line closes a group; blanks or a comment are skipped further down.
        // Agent names with no rule yet are dropped here.
        if (surowa.empty()) {
            if (stan == 2) dodaj(std::move(g));
            if (stan != 0) {
                g = Grupa();
                stan = 0;
            }
        }
        std::string_view linia = surowa;
        if (auto h = linia.find('#'); h != std::string_view::npos) linia = linia.substr(0, h);
        std::string l = tekst::strip(linia);
        if (l.empty()) continue;
        auto dw = l.find(':');
        if (dw == std::string::npos) continue;
        std::string pole = tekst::lower(tekst::strip(std::string_view(l).substr(0, dw)));
        std::string wartosc = tekst::unquote(tekst::strip(std::string_view(l).substr(dw + 1)));
        if (pole == "user-agent") {
            // Adjacent agent lines share one group; one that follows a rule starts another, even
            // with no empty line between.
            if (stan == 2) {
                dodaj(std::move(g));
                g = Grupa();
            }
            g.agenci.push_back(wartosc);
            stan = 1;
        } else if (pole == "disallow" || pole == "allow") {
            if (stan != 0) {
                // An empty Disallow becomes an allowing rule with an empty path, which starts
                // every address and so ends the search in wolno().
                bool wolno = pole == "allow" || wartosc.empty();
                g.reguly.push_back({tekst::quote(bez_hosta(wartosc, true)), wolno});
                stan = 2;
            }
        }
        // Other fields (Crawl-delay, Request-rate, Sitemap) are no rules: they never keep a
        // group that has none.
    }
    if (stan == 2) dodaj(std::move(g));
}

// A group that names "*" beside other agents is kept as a default group only; later default groups
// are discarded.
void Reguly::dodaj(Grupa&& g) {
    bool gwiazdka = false;
    for (const auto& a : g.agenci) gwiazdka = gwiazdka || a == "*";
    if (!gwiazdka)
        grupy_.push_back(std::move(g));
    else if (domyslna_.empty())
        domyslna_.push_back(std::move(g));
}

// An agent "MyBot/2.0" is cut to "mybot", in which a group named "Bot" is found.
bool Reguly::Grupa::dotyczy(std::string_view agent) const {
    std::string token = tekst::lower(agent.substr(0, agent.find('/')));
    for (const auto& a : agenci) {
        if (a == "*") return true;
        if (token.find(tekst::lower(a)) != std::string::npos) return true;
    }
    return false;
}

// File order beats length: "Disallow: /a" before "Allow: /a/b" refuses "/a/b/c".
bool Reguly::Grupa::wolno(const std::string& sciezka) const {
    for (const auto& r : reguly)
        if (r.sciezka == "*" || tekst::zaczyna(sciezka, r.sciezka)) return r.wolno;
    return true;
}

bool Reguly::can_fetch(std::string_view agent, std::string_view url) const {
    std::string s;
    try {
        s = tekst::quote(bez_hosta(tekst::unquote(url)));
    } catch (const ValueError&) {
        return false;  // an address that cannot be split is not fetched
    }
    if (s.empty()) s.push_back('/');
    // The first matching group is final: when none of its rules fits, the address is allowed and
    // the default group is not consulted.
    for (const auto& g : grupy_)
        if (g.dotyczy(agent)) return g.wolno(s);
    if (!domyslna_.empty()) return domyslna_.front().wolno(s);
    return true;
}

}  // namespace pelta::roboty
