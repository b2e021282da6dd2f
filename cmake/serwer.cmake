# Panel server, program entry and the outgoing HTTP client.
target_sources(pelta PRIVATE
  pelta/siec.cpp
  pelta/serwer/http.cpp
  pelta/serwer/start.cpp
)

valmo_test(test_siec tests/test_siec.cpp)
valmo_test(test_serwer tests/test_serwer.cpp)
valmo_test(test_serwer_gniazda tests/test_serwer_gniazda.cpp)
valmo_test(test_serwer_start tests/test_serwer_start.cpp)
target_compile_definitions(test_serwer_start PRIVATE VALMO_START="$<TARGET_FILE:start>")
add_dependencies(test_serwer_start start)

# ab on the built program: every request of 50 concurrent connections answered (not under ASan).
add_test(NAME serwer_ab COMMAND ${CMAKE_SOURCE_DIR}/tests/test_serwer_ab.sh $<TARGET_FILE:start>)
set_tests_properties(serwer_ab PROPERTIES LABELS bez_asan TIMEOUT 120 SKIP_RETURN_CODE 77)

valmo_bench(bench_serwer bench/bench_serwer.cpp)
