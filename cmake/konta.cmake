# Panel account, login sessions, the account routes and the panel's static files.

# Run as a script (cmake -P): writes the panel's dictionary script from slownik.json. JSON is a
# valid JavaScript expression, so the file is the dictionary assigned to one global. The
# server serves no .json, so this is how the browser gets the same texts as the system.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${WE}" tresc)
  file(WRITE "${WY}.${TMP}" "// Made at build time from slownik.json; edit that file, not this one.\n"
    "window.VALMO_SLOWNIK = ${tresc};\n")
  file(RENAME "${WY}.${TMP}" "${WY}")
  return()
endif()

target_sources(pelta PRIVATE
  pelta/konta.cpp
  pelta/serwer/konto.cpp
)

set(VALMO_SLOWNIK_JSON ${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.json)
set(VALMO_SLOWNIK_JS ${CMAKE_SOURCE_DIR}/pelta/panel/i18n/slownik.js)
string(MD5 _valmo_tmp "${CMAKE_BINARY_DIR}")
add_custom_command(
  OUTPUT ${VALMO_SLOWNIK_JS}
  COMMAND ${CMAKE_COMMAND} -DWE=${VALMO_SLOWNIK_JSON} -DWY=${VALMO_SLOWNIK_JS} -DTMP=${_valmo_tmp}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VALMO_SLOWNIK_JSON} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Panel dictionary script"
  VERBATIM)
add_custom_target(panel_slownik ALL DEPENDS ${VALMO_SLOWNIK_JS})

valmo_test(test_konta tests/test_konta.cpp tests/test_konta_trasy.cpp)

# The panel in headless Chromium against the built program (not under the sanitizers).
valmo_przegladarka(przegladarka_konto konto.mjs)

# Every text of the panel's own pages and scripts is in the dictionary, fully translated.
add_test(NAME panel_slownik_kompletny COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/klucze_panelu.mjs)
