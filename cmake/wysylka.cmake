# Mail composition, the SMTP client, test-mode files and the mailbox test route.
target_sources(pelta PRIVATE
  pelta/smtp.cpp
  pelta/wysylka.cpp
  pelta/wysylka_plan.cpp
  pelta/serwer/skrzynka.cpp
)

valmo_test(test_wysylka tests/test_wysylka.cpp tests/test_smtp.cpp tests/test_wysylka_smtpd.cpp tests/test_wysylka_plan.cpp
  tests/fake_smtp.cpp)
target_compile_definitions(test_wysylka PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_bench(bench_wysylka bench/bench_wysylka.cpp)

# Against Postfix and Dovecot on 127.0.0.1, set up and stopped by the script (skipped, 77, where
# they cannot be installed or started).
_valmo_wykonywalny(test_wysylka_postfix tests/test_wysylka_postfix.cpp)
target_link_libraries(test_wysylka_postfix PRIVATE pelta valmo_atrapy GTest::gtest
                                                   valmo_glowny_testu)
target_compile_definitions(test_wysylka_postfix PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
add_test(NAME wysylka_postfix
  COMMAND ${CMAKE_SOURCE_DIR}/tests/test_postfix.sh $<TARGET_FILE:test_wysylka_postfix>)
set_tests_properties(wysylka_postfix PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
