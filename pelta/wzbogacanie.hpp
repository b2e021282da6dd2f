#pragma once
// Values of the enrichment pipeline that the searches share: how far beyond a map circle a
// company may lie and still count as inside.

namespace pelta::wzbogacanie {

// Added to every map circle's radius.
inline constexpr double MARGINES_KOLA_KM = 0.3;
// Added again for a point that only stands for the centre of the company's town.
inline constexpr double TOLERANCJA_MIEJSCOWOSCI_KM = 5;

}  // namespace pelta::wzbogacanie
