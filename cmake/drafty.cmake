# Message writing, paper-letter address helpers and the campaign's candidate helpers.
target_sources(pelta PRIVATE
  pelta/listy.cpp
  pelta/drafty.cpp
  pelta/serwer/kampania.cpp
  pelta/serwer/widoki.cpp
)

valmo_test(test_listy tests/test_listy.cpp)
valmo_test(test_drafty tests/test_drafty.cpp tests/test_drafty_list.cpp)
target_compile_definitions(test_drafty PRIVATE VALMO_TESTY_DRAFTY="${CMAKE_SOURCE_DIR}/tests/drafty")
valmo_test(test_kampania tests/test_kampania.cpp tests/test_kampania_zadanie.cpp tests/test_widoki.cpp)
target_compile_definitions(test_kampania PRIVATE VALMO_SLOWNIK="${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json")
valmo_bench(bench_drafty bench/bench_drafty.cpp)
valmo_bench(bench_kampania bench/bench_kampania.cpp)
valmo_przegladarka(przegladarka_kampania kampania.mjs)
