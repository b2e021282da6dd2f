# Company data store, company source record and web-address helpers, journal route.
target_sources(pelta PRIVATE
  pelta/zrodla_www.cpp
  pelta/kanaly.cpp
  pelta/baza.cpp
  pelta/serwer/dziennik.cpp
)

valmo_test(test_zrodla_www tests/test_zrodla_www.cpp)
valmo_test(test_baza tests/test_baza.cpp)
valmo_test(test_baza_awaria tests/test_baza_awaria.cpp)
valmo_bench(bench_baza bench/bench_baza.cpp)
valmo_test(test_baza_dziennik tests/test_baza_dziennik.cpp)
# The floor of the insertion benchmark: the program's own schema and statements, recorded for
# bench/podloga_bazy.py to replay.
_valmo_wykonywalny(podloga_bazy bench/podloga_bazy.cpp)
target_link_libraries(podloga_bazy PRIVATE pelta)
