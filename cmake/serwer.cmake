# Panel server, program entry and the outgoing HTTP client.
target_sources(pelta PRIVATE
  pelta/siec.cpp
  pelta/serwer/http.cpp
  pelta/serwer/start.cpp
  pelta/serwer/stan.cpp
  pelta/serwer/pola.cpp
)

valmo_test(test_siec tests/test_siec.cpp)
valmo_test(test_serwer tests/test_serwer.cpp)
valmo_test(test_serwer_trasy tests/test_serwer_trasy.cpp)
valmo_test(test_stan tests/test_stan.cpp)
valmo_test(test_profil_zapytania tests/test_profil_zapytania.cpp tests/fake_smtp.cpp)
target_compile_definitions(test_profil_zapytania PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_przegladarka(przegladarka_pulpit pulpit.mjs)
valmo_przegladarka(przegladarka_scisly_json scisly_json.mjs)
target_compile_definitions(test_stan PRIVATE VALMO_SLOWNIK="${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json")
valmo_test(test_serwer_gniazda tests/test_serwer_gniazda.cpp)
valmo_test(test_serwer_start tests/test_serwer_start.cpp)
target_compile_definitions(test_serwer_start PRIVATE VALMO_START="$<TARGET_FILE:start>")
add_dependencies(test_serwer_start start)

# ab on the built program: every request of 50 concurrent connections answered (not under ASan).
add_test(NAME serwer_ab COMMAND ${CMAKE_SOURCE_DIR}/tests/test_serwer_ab.sh $<TARGET_FILE:start>)
set_tests_properties(serwer_ab PROPERTIES LABELS bez_asan TIMEOUT 120 SKIP_RETURN_CODE 77)

# The whole program on a seeded profile under random panel requests from several clients: no
# crash, sanitizer report, 500 answer or damaged data base (60 s under the sanitizers).
if(VALMO_SANITIZE)
  set(VALMO_BIEG_SEKUNDY 60)
else()
  set(VALMO_BIEG_SEKUNDY 10)
endif()
add_test(NAME bieg_losowy
  COMMAND node ${CMAKE_SOURCE_DIR}/tests/bieg_losowy.mjs $<TARGET_FILE:valmo_testowy>
          --sekundy ${VALMO_BIEG_SEKUNDY})
set_tests_properties(bieg_losowy PROPERTIES LABELS bieg TIMEOUT 600 SKIP_RETURN_CODE 77)

valmo_bench(bench_serwer bench/bench_serwer.cpp)
# The floor of the server's load figure: a bare accept loop answering fixed bytes.
_valmo_wykonywalny(podloga_serwera bench/podloga_serwera.c)
valmo_bench(bench_stan bench/bench_stan.cpp)

# The built program under a descriptor limit with a burst of held connections (heavy under ASan).
if(VALMO_FUZZ)
  add_executable(test_serwer_wyczerpanie EXCLUDE_FROM_ALL tests/test_serwer_wyczerpanie.cpp)
else()
  add_executable(test_serwer_wyczerpanie tests/test_serwer_wyczerpanie.cpp)
  gtest_discover_tests(test_serwer_wyczerpanie DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 600 LABELS bez_asan)
endif()
target_compile_options(test_serwer_wyczerpanie PRIVATE ${VALMO_OSTRZEZENIA})
target_link_libraries(test_serwer_wyczerpanie PRIVATE pelta valmo_glowny_testu)
target_compile_definitions(test_serwer_wyczerpanie PRIVATE VALMO_START="$<TARGET_FILE:start>")
add_dependencies(test_serwer_wyczerpanie start)
