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
