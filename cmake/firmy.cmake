# The company list and the company card of the panel.
valmo_test(test_firmy tests/test_firmy.cpp)
target_compile_definitions(test_firmy PRIVATE VALMO_SLOWNIK="${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json")
valmo_bench(bench_firmy bench/bench_firmy.cpp)
valmo_przegladarka(przegladarka_firmy firmy.mjs)
# The card's write action over mail-only, letter-only and both, the second-mail question.
valmo_przegladarka(przegladarka_pisanie pisanie.mjs)
set_tests_properties(przegladarka_pisanie PROPERTIES ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")
# The card's own controls (contact, addressee, consent, status with its undo, a new analysis), the
# site section over every kind of stored analysis, a write in progress across redraws.
valmo_przegladarka(przegladarka_karta_firmy karta_firmy.mjs)
set_tests_properties(przegladarka_karta_firmy PROPERTIES ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")
