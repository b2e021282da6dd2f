# Backend channel, AI client and services, business register client.
target_sources(pelta PRIVATE
  pelta/zaplecze.cpp
  pelta/gemini.cpp
  pelta/badania.cpp
  pelta/dobor.cpp
  pelta/bramka.cpp
  pelta/bramka_skan.cpp
  pelta/zrodla_ceidg.cpp
  pelta/serwer/ai.cpp
  pelta/serwer/grafiki.cpp
)

valmo_test(test_zaplecze tests/test_zaplecze.cpp)
valmo_test(test_ceidg tests/test_ceidg.cpp)

valmo_bench(bench_ceidg bench/bench_ceidg.cpp)
valmo_test(test_badania tests/test_badania.cpp)
valmo_test(test_dobor tests/test_dobor.cpp)
valmo_test(test_zaplecze_trasy tests/test_zaplecze_trasy.cpp)
valmo_test(test_grafiki tests/test_grafiki.cpp)
