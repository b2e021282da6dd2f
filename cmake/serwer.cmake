# Panel server, program entry and the outgoing HTTP client.
target_sources(pelta PRIVATE
  pelta/siec.cpp
  pelta/serwer/http.cpp
)

valmo_test(test_siec tests/test_siec.cpp)
valmo_test(test_serwer tests/test_serwer.cpp)
valmo_test(test_serwer_gniazda tests/test_serwer_gniazda.cpp)
