# Regular expressions and translation: sources, tests and the benchmark.
target_sources(pelta PRIVATE
  pelta/wyrazenia.cpp
  pelta/i18n.cpp
)

valmo_test(test_wyrazenia tests/test_wyrazenia.cpp)
valmo_test(test_i18n tests/test_i18n.cpp)
valmo_bench(bench_i18n bench/bench_i18n.cpp)
