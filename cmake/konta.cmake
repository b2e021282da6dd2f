# Panel account, login sessions, the account routes and the panel's static files.

target_sources(pelta PRIVATE
  pelta/konta.cpp
  pelta/serwer/konto.cpp
)

# The panel's dictionary script: the browser gets the same texts as the system.
valmo_skrypt_json(panel_slownik ${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json
  ${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.js VALMO_SLOWNIK)

valmo_test(test_konta tests/test_konta.cpp tests/test_konta_trasy.cpp)

# The panel in headless Chromium against the built program (not under the sanitizers).
valmo_przegladarka(przegladarka_konto konto.mjs)

# Every text of the panel's own pages and scripts is in the dictionary, fully translated.
add_test(NAME panel_slownik_kompletny COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/klucze_panelu.mjs)
