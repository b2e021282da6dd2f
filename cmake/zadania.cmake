# Background tasks: the registry and runner, the company search, the list import, the register
# merge and the region and circle checks, with their routes.
target_sources(pelta PRIVATE
  pelta/serwer/zadania.cpp
)

valmo_test(test_zadania tests/test_zadania.cpp tests/test_zadania_szukaj.cpp
           tests/test_zadania_przerwane.cpp)
valmo_test(test_decyzje tests/test_decyzje.cpp tests/test_statusy.cpp tests/fake_smtp.cpp)
target_compile_definitions(test_decyzje PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_bench(bench_zadania bench/bench_zadania.cpp)
target_link_libraries(bench_zadania PRIVATE valmo_atrapy)

# The search and import views in headless Chromium (the built program, a local map fake).
valmo_przegladarka(przegladarka_zadania zadania.mjs)
