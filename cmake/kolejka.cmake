# The approval queue: gateway check of an item, sending, approvals, the background sender, edits
# and the queue views.
target_sources(pelta PRIVATE
  pelta/wzbogacanie_krok.cpp
  pelta/wzbogacanie_petla.cpp
  pelta/wzbogacanie_statystyki.cpp
  pelta/serwer/podsumowanie.cpp
  pelta/serwer/kolejka.cpp
  pelta/serwer/kolejka_statusy.cpp
  pelta/wzbogacanie.cpp
  pelta/serwer/porcje.cpp
)

# The enrichment worker: its step, its loop over the profiles, its statistics and status bar.
valmo_test(test_wzbogacanie_petla tests/test_wzbogacanie_petla.cpp)
valmo_test(test_wzbogacanie_statystyki tests/test_wzbogacanie_statystyki.cpp)
valmo_test(test_wzbogacanie_krok tests/test_wzbogacanie_krok.cpp)
valmo_przegladarka(przegladarka_pasek pasek.mjs)
# An order of messages with letters on and the lowest score 0: the items, or why there are none.
valmo_przegladarka(przegladarka_zamowienie zamowienie.mjs)
set_tests_properties(przegladarka_zamowienie PROPERTIES ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")

valmo_test(test_kolejka tests/test_kolejka.cpp tests/fake_smtp.cpp)
valmo_test(test_kolejka_statusy tests/test_kolejka_statusy.cpp)
target_compile_definitions(test_kolejka PRIVATE VALMO_ZRODLA="${CMAKE_SOURCE_DIR}")
valmo_bench(bench_kolejka bench/bench_kolejka.cpp)
valmo_przegladarka(przegladarka_kolejka kolejka.mjs)
valmo_przegladarka(przegladarka_kolejka_lista kolejka_lista.mjs)
valmo_przegladarka(przegladarka_karta karta.mjs)
valmo_przegladarka(przegladarka_kolejka_wysylka kolejka_wysylka.mjs)
# In test mode the live-only rules that would stop a real send read as not met, never as passed.
valmo_przegladarka(przegladarka_reguly_na_zywo reguly_na_zywo.mjs)
set_tests_properties(przegladarka_reguly_na_zywo PROPERTIES ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")

# The enrichment core: stages, the next-company choice, batch orders, circle check, settlement.
valmo_test(test_wzbogacanie tests/test_wzbogacanie.cpp)
valmo_bench(bench_wzbogacanie bench/bench_wzbogacanie.cpp)
