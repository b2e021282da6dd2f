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

# The tokenizer and robots rules side by side with the system Python's parsers.
add_executable(zrzut_html tests/zrzut_html.cpp)
target_compile_options(zrzut_html PRIVATE ${VALMO_OSTRZEZENIA})
target_link_libraries(zrzut_html PRIVATE pelta)
add_test(NAME analiza_jak_python
         COMMAND sh -c "test -x /usr/bin/python3 || exit 77; exec /usr/bin/python3 \"$0\" \"$1\" \"$2\" \"$3\""
                 ${CMAKE_SOURCE_DIR}/tests/porownanie_z_pythonem.py $<TARGET_FILE:zrzut_html>
                 ${CMAKE_SOURCE_DIR}/fuzz/korpus/fuzz_html ${CMAKE_SOURCE_DIR}/fuzz/korpus/fuzz_roboty)
set_tests_properties(analiza_jak_python PROPERTIES SKIP_RETURN_CODE 77)

valmo_bench(bench_analiza bench/bench_analiza.cpp tests/fake_http.cpp)
target_compile_definitions(bench_analiza PRIVATE VALMO_KORZEN="${CMAKE_SOURCE_DIR}")
