#include "pelta/wzbogacanie.hpp"

#include "pelta/tekst.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::wzbogacanie {

std::string _klucz_adresu(std::string_view adres) {
    return tekst::zwin_biale(zrodla::_bez_diakrytykow(zrodla::adres_do_geokodowania(adres)));
}

}  // namespace pelta::wzbogacanie
