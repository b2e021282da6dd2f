# Company web-site reading and lead scoring: the guarded page fetcher, robots rules, the HTML
# tokenizer, the site analysis and the scores.
target_sources(pelta PRIVATE
  pelta/html.cpp
  pelta/roboty.cpp
  pelta/analiza_siec.cpp
  pelta/analiza.cpp
  pelta/analiza_ocena.cpp
)

valmo_test(test_analiza tests/test_analiza.cpp tests/fake_http.cpp)
valmo_test(test_analiza_tekst tests/test_analiza_tekst.cpp)
