#include "pelta/serwer/kampania.hpp"

namespace pelta::serwer {

namespace {

// A contact with a non-empty e-mail exists: the cheap test before the gateway is asked.
bool ma_email(baza::Baza& B, std::int64_t fid) {
    return !B.q("SELECT 1 FROM kontakty WHERE firma_id=? AND coalesce(email, '') <> '' LIMIT 1",
                {fid})
                .empty();
}

}  // namespace

bool mail_mozliwy(baza::Baza& B, const json& u, std::int64_t fid, const Bramka& g) {
    auto karta = B.firma(fid);
    if (!karta) return false;
    std::string nazwa =
        karta->value("nazwa", json("")).is_string() ? (*karta)["nazwa"].get<std::string>() : "";
    const json& kontakty = karta->contains("kontakty") ? (*karta)["kontakty"] : json::array();
    for (const auto& k : kontakty) {
        if (!k.contains("email") || !k["email"].is_string() ||
            k["email"].get<std::string>().empty())
            continue;
        if (g.adres_dopuszczalny(k["email"].get<std::string>(), B, u, nazwa).empty()) return true;
    }
    return false;
}

std::optional<std::string> rodzaj_pozycji(baza::Baza& B, const json& u, std::int64_t fid,
                                          bool listy_wl, const Bramka& g) {
    if (ma_email(B, fid) && mail_mozliwy(B, u, fid, g)) return "mail";
    if (!listy_wl) return std::nullopt;
    auto r = g.dla_firmy(B, u, fid);
    if (!r || !r->is_object()) return std::nullopt;
    const json* ok = &*r;
    for (const char* k : {"kanaly", "list", "ok"}) {
        if (!ok->is_object() || !ok->contains(k)) return std::nullopt;
        ok = &(*ok)[k];
    }
    if (ok->is_boolean() && ok->get<bool>()) return "list";
    return std::nullopt;
}

std::vector<std::int64_t> _pulap(const std::vector<std::int64_t>& kand,
                                 const std::map<std::int64_t, std::string>& rodzaje,
                                 long long maks_maili, long long maks_listow) {
    long long maile = 0, listy = 0;
    std::vector<std::int64_t> w;
    for (auto id : kand) {
        auto it = rodzaje.find(id);
        std::string r = it == rodzaje.end() ? "" : it->second;
        if (r == "list" && listy < maks_listow) {
            ++listy;
            w.push_back(id);
        } else if (r == "mail" && maile < maks_maili) {
            ++maile;
            w.push_back(id);
        }
    }
    return w;
}

}  // namespace pelta::serwer
