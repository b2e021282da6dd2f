# Panel server, program entry and the outgoing HTTP client.
target_sources(pelta PRIVATE
  pelta/siec.cpp
  pelta/serwer/http.cpp
)

valmo_test(test_siec tests/test_siec.cpp)
valmo_test(test_serwer tests/test_serwer.cpp)
valmo_test(test_serwer_gniazda tests/test_serwer_gniazda.cpp)
valmo_test(test_serwer_start tests/test_serwer_start.cpp)
target_compile_definitions(test_serwer_start PRIVATE VALMO_START="$<TARGET_FILE:start>")
add_dependencies(test_serwer_start start)
