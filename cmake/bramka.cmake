# Compliance gateway and contact channels: the exclusion-list and company routes, their tests
# and the gateway benchmark (the rule modules themselves sit with the data store and backend).
target_sources(pelta PRIVATE
  pelta/serwer/wykluczenia.cpp
  pelta/serwer/firma.cpp
)

valmo_test(test_bramka tests/test_bramka.cpp)
valmo_test(test_bramka_odczyt tests/test_bramka_odczyt.cpp)
# It has Chromium draw the texts it scans, through a script of the browser tests.
target_compile_definitions(test_bramka_odczyt PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_test(test_bramka_trasy tests/test_bramka_trasy.cpp)
# Chromium and LibreOffice draw the code points the scan reads as drawn.
valmo_test(test_bramka_rysowanie tests/test_bramka_rysowanie.cpp)
valmo_test(test_bramka_legalne tests/test_bramka_legalne.cpp)
target_compile_definitions(test_bramka_rysowanie PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_test(test_kanaly tests/test_kanaly.cpp)
valmo_test(test_wykluczenia tests/test_wykluczenia.cpp)
valmo_bench(bench_bramka bench/bench_bramka.cpp)

# The exclusion list view in headless Chromium against the built program.
valmo_przegladarka(przegladarka_wykluczenia wykluczenia.mjs)
valmo_bench(bench_kanaly bench/bench_kanaly.cpp)
