# Company data store, company source record and web-address helpers, journal route.
target_sources(pelta PRIVATE
  pelta/zrodla_www.cpp
  pelta/kanaly.cpp
  pelta/baza.cpp
)

valmo_test(test_zrodla_www tests/test_zrodla_www.cpp)
valmo_test(test_baza tests/test_baza.cpp)
