# Background tasks: the registry and runner, the company search, the list import, the register
# merge and the region and circle checks, with their routes.
target_sources(pelta PRIVATE
  pelta/serwer/zadania.cpp
)

valmo_test(test_zadania tests/test_zadania.cpp tests/test_zadania_szukaj.cpp tests/fake_http.cpp
  tests/atrapa_http.cpp)
valmo_bench(bench_zadania bench/bench_zadania.cpp tests/fake_http.cpp tests/atrapa_http.cpp)

# The search and import views in headless Chromium (the built program, a local map fake).
add_test(NAME przegladarka_zadania
  COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/zadania.mjs $<TARGET_FILE:start>)
set_tests_properties(przegladarka_zadania PROPERTIES LABELS bez_asan TIMEOUT 300)
