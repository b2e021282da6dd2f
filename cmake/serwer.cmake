# Panel server, program entry and the outgoing HTTP client.
target_sources(pelta PRIVATE
  pelta/siec.cpp
)

valmo_test(test_siec tests/test_siec.cpp)
