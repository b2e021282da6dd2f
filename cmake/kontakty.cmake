# The company analysis step, the addressee choice, the display names and sentences of a company,
# queue item creation and the tasks built on them.
target_sources(pelta PRIVATE
  pelta/serwer/kontakty.cpp
  pelta/serwer/zadania_lista.cpp
)

valmo_test(test_kontakty tests/test_kontakty.cpp tests/test_kontakty_pozycje.cpp)
target_compile_definitions(test_kontakty PRIVATE VALMO_TESTY_DRAFTY="${CMAKE_SOURCE_DIR}/tests/drafty")
target_compile_definitions(test_kontakty PRIVATE VALMO_SLOWNIK="${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json")
valmo_bench(bench_kontakty bench/bench_kontakty.cpp)
target_link_libraries(bench_kontakty PRIVATE valmo_atrapy)
