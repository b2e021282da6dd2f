# Company sources and address helpers, the map place search route.
target_sources(pelta PRIVATE
  pelta/zrodla.cpp
  pelta/zrodla_uslugi.cpp
  pelta/zrodla_osm.cpp
  pelta/serwer/geo.cpp
)

valmo_test(test_zrodla tests/test_zrodla.cpp tests/test_zrodla_uslugi.cpp)
valmo_bench(bench_zrodla bench/bench_zrodla.cpp)
