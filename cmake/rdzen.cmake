# Core: package values, errors, text helpers, regular expressions, translation.
target_sources(pelta PRIVATE
  pelta/pelta.cpp
  pelta/bledy.cpp
  pelta/czas.cpp
  pelta/pliki.cpp
  pelta/tekst.cpp
)

add_test(NAME slownik_kompletny COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/slownik.py sprawdz)
valmo_test(test_tekst tests/test_tekst.cpp)
valmo_bench(bench_tekst bench/bench_tekst.cpp)
valmo_test(test_pliki_awarie tests/test_pliki_awarie.cpp)
include(cmake/i18n_lista.cmake)

# The table of code points the writers draw as nothing or as a blank, made from ICU; the test
# fails when the table in the tree is not what the installed ICU gives.
_valmo_wykonywalny(rysowane tools/rysowane.cpp)
target_link_libraries(rysowane PRIVATE PkgConfig::ZALEZNOSCI)
add_test(NAME tabela_rysowania
  COMMAND rysowane --sprawdz ${CMAKE_SOURCE_DIR}/pelta/rysowane.inc)
