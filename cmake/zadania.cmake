# Background tasks: the registry and runner, the company search, the list import, the register
# merge and the region and circle checks, with their routes.
target_sources(pelta PRIVATE
  pelta/serwer/zadania.cpp
)

valmo_test(test_zadania tests/test_zadania.cpp tests/test_zadania_szukaj.cpp tests/fake_http.cpp
  tests/atrapa_http.cpp)
valmo_bench(bench_zadania bench/bench_zadania.cpp)
