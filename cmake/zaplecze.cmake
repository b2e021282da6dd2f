# Backend channel, AI client and services, business register client.
target_sources(pelta PRIVATE
  pelta/zaplecze.cpp
  pelta/gemini.cpp
  pelta/badania.cpp
  pelta/dobor.cpp
  pelta/bramka.cpp
  pelta/zrodla_ceidg.cpp
  pelta/serwer/ai.cpp
)

add_library(atrapa_http STATIC tests/atrapa_http.cpp tests/fake_http.cpp)
target_include_directories(atrapa_http PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(atrapa_http PRIVATE ${VALMO_OSTRZEZENIA})
target_link_libraries(atrapa_http PUBLIC pelta Threads::Threads)

valmo_test(test_zaplecze tests/test_zaplecze.cpp)
target_link_libraries(test_zaplecze PRIVATE atrapa_http)
valmo_test(test_ceidg tests/test_ceidg.cpp)
target_link_libraries(test_ceidg PRIVATE atrapa_http)

valmo_bench(bench_ceidg bench/bench_ceidg.cpp)
valmo_test(test_badania tests/test_badania.cpp)
target_link_libraries(test_badania PRIVATE atrapa_http)
valmo_test(test_dobor tests/test_dobor.cpp)
target_link_libraries(test_dobor PRIVATE atrapa_http)
valmo_test(test_zaplecze_trasy tests/test_zaplecze_trasy.cpp)
target_link_libraries(test_zaplecze_trasy PRIVATE atrapa_http)
