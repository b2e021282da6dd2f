#pragma once
// The business register client. Every register request goes to the maker's backend through
// _ceidg_wolaj, which retries a busy register data base and one passing failure and turns every
// refusal into the register error family. On top of it: the mapping of register records to
// company source records, the paged search by place, the whole-town coverage, the map circle,
// the coverage settlement and the merge of register and map companies. Everything runs in the
// caller's thread; the register search state is the caller's object.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

namespace pelta::zrodla {

// --- error family --------------------------------------------------------------------------

PELTA_RODZINA_BLEDOW(CeidgBlad, Blad);
// An allowance is used up: further register queries today would fail anyway.
PELTA_RODZINA_BLEDOW(CeidgLimit, CeidgBlad);
// The backend answered 404 on a coverage, circle or settlement path: it has no such path.
PELTA_RODZINA_BLEDOW(CeidgBrakPokrycia, CeidgBlad);
// The text of a used-up daily register allowance (a dictionary key).
extern const char* const KOMUNIKAT_LIMIT_CEIDG;

class CeidgLimitFirm : public CeidgLimit {
  public:
    static constexpr const char* kod = "ceidg_firmy";
    CeidgLimitFirm(const std::string& opis, json pozostalo = nullptr, json potrzeba = nullptr)
        : CeidgLimit(opis), pozostalo(std::move(pozostalo)), potrzeba(std::move(potrzeba)) {}
    std::string_view rodzaj() const noexcept override { return "CeidgLimitFirm"; }
    json pozostalo, potrzeba;
};

class CeidgLimitPokrycia : public CeidgLimit {
  public:
    static constexpr const char* kod = "ceidg_pokrycia";
    using CeidgLimit::CeidgLimit;
    std::string_view rodzaj() const noexcept override { return "CeidgLimitPokrycia"; }
};

class CeidgKoloLimit : public CeidgLimit {
  public:
    static constexpr const char* kod = "ceidg_kolo_limit";
    using CeidgLimit::CeidgLimit;
    std::string_view rodzaj() const noexcept override { return "CeidgKoloLimit"; }
};

class CeidgBezpiecznik : public CeidgLimit {
  public:
    static constexpr const char* kod = "ceidg_bezpiecznik";
    CeidgBezpiecznik(const std::string& opis, const json& d = nullptr)
        : CeidgLimit(opis), dane(d.is_object() && !d.empty() ? d : json::object()) {}
    std::string_view rodzaj() const noexcept override { return "CeidgBezpiecznik"; }
    json dane;
};

// A success answer of the register that is not UTF-8 JSON (an object); not a register error.
PELTA_RODZINA_BLEDOW(BladOdpowiedziCeidg, ValueError);

inline constexpr int BAZA_ZAJETA_PROB = 4;
inline constexpr double ODSTEP_POKRYCIA = 10;
inline constexpr long KOLO_MAKS_FIRM = 20000;
inline constexpr const char* CEIDG_FILTRY[] = {"kod",         "gmina",  "powiat",
                                               "wojewodztwo", "dataod", "datado"};

using Spij = std::function<void(double)>;

// --- register call -------------------------------------------------------------------------

// Sends dane in the backend envelope to sciezka and returns the answer object. Busy answers
// (503 "baza_zajeta") wait and retry up to four times, one 500/502/504 or network failure once;
// refusals raise the register family. spij replaces the wait (empty: the clock's sleep).
json _ceidg_wolaj(const std::string& sciezka, const json& dane, double timeout = 90,
                  const Spij& spij = {});
json _ceidg_post(const json& dane, double timeout = 90);
json _pokrycie_post(const json& dane, double timeout = 90);
json _pokrycie_rozlicz(const json& dane, double timeout = 60);

// --- records and filters -------------------------------------------------------------------

// A register record as a company source record (zrodlo "ceidg"); never drops a company.
json firma_z_ceidg(const json& r, const std::string& zapytanie = "");
// The public register page for a company's e-mail source.
std::string _zrodlo_ceidg(std::string_view id);
// The valid, non-empty place and date filters of a register search, in their order.
json _filtry_ceidg(const json& miasto, const json& kod = nullptr, const json& gmina = nullptr,
                   const json& powiat = nullptr, const json& wojewodztwo = nullptr,
                   const json& dataod = nullptr, const json& datado = nullptr);
// True when a register name is nothing but a person's first name and surname.
bool samo_imie_nazwisko(std::string_view nazwa);
// The predicate that decides whether a listed company deserves a detail query.
std::function<bool(const json&)> wstepny_filtr_ceidg(const std::vector<std::string>& pkd);

// --- search by place -----------------------------------------------------------------------

struct ParametryCeidg {
    json miasto;
    std::vector<std::string> pkd;
    json obszar;  // accepted and not used
    long maks = 200;
    long szczegoly = 40;
    std::function<void(long)> postep;
    json kod, gmina, powiat, wojewodztwo, dataod, datado;
    std::optional<long> limit;
    json* stan = nullptr;  // the caller's register search state (keys zapytan, pozostalo)
    std::function<bool(const json&)> filtr;
};
// Active register companies for the codes in a place, in list order. ValueError for no place
// or code; CeidgLimit when fewer than five daily queries are left or the first page is refused.
json ceidg(const ParametryCeidg& p);

// --- de-duplication ------------------------------------------------------------------------

// (name key, postcode) of a company record.
std::pair<std::string, std::string> _klucz_dubla(const json& f);
// Drops map companies that duplicate register companies, filling what the register records
// lack; returns (register list changed in place, kept map records, number dropped).
std::tuple<json&, json, long> scal_ceidg_z_osm(json& z_ceidg, const json& z_osm);

// --- town coverage -------------------------------------------------------------------------

struct ParametryPokrycia {
    json miasto;
    json pkd;  // list of texts
    std::function<void(long long, long long)> postep;
    json* stan = nullptr;
    std::optional<double> odstep;  // none: ODSTEP_POKRYCIA; at least 1 s
    double maks_czekania = 10800;
    Spij spij;
    std::function<void(long long, long long, double, const std::string&)> czeka;
    std::function<void(const json&)> czesciowe;
};
// Every active company of the town with one of the codes, from a coverage the backend prepares.
json ceidg_pokrycie(const ParametryPokrycia& p);

// --- circle and settlement -----------------------------------------------------------------

// Active companies inside a map circle, nearest towns first, at most maks.
json ceidg_kolo(const json& kolo, const json& pkd, long maks = KOLO_MAKS_FIRM,
                const std::function<void(long long, long long)>& postep = {}, json* stan = nullptr);
// Settles a coverage download by the number of its companies inside the circle.
json ceidg_rozliczenie(const json& klucz, const json& w_obszarze);

}  // namespace pelta::zrodla
