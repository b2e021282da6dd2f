# The panel's map: the tile origin, the map style script and the map library's built files.

# Run as a script (cmake -P): writes the map style script from styl.json with the tile origin
# put in place of {kafelki}. The server serves no .json, so the style reaches the page as a
# script assigning one global.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${WE}" tresc)
  string(REPLACE "{kafelki}" "${KAFELKI}" tresc "${tresc}")
  file(WRITE "${WY}.${TMP}" "// Made at build time from styl.json; edit that file, not this one.\n"
    "window.VALMO_STYL_MAPY = ${tresc};\n")
  file(RENAME "${WY}.${TMP}" "${WY}")
  return()
endif()

# The https origin of the vector-map tile service: the one outside origin of the pages' CSP
# and the origin of every address in the map style.
set(VALMO_KAFELKI_MAPY "https://tiles.openfreemap.org")
target_compile_definitions(pelta PUBLIC VALMO_KAFELKI_MAPY="${VALMO_KAFELKI_MAPY}")

set(VALMO_STYL_JSON ${CMAKE_SOURCE_DIR}/pelta/panel/mapa/styl.json)
set(VALMO_STYL_JS ${CMAKE_SOURCE_DIR}/pelta/panel/mapa/styl.js)
string(MD5 _valmo_tmp_mapy "${CMAKE_BINARY_DIR}")
add_custom_command(
  OUTPUT ${VALMO_STYL_JS}
  COMMAND ${CMAKE_COMMAND} -DWE=${VALMO_STYL_JSON} -DWY=${VALMO_STYL_JS}
          -DKAFELKI=${VALMO_KAFELKI_MAPY} -DTMP=${_valmo_tmp_mapy} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VALMO_STYL_JSON} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Panel map style script"
  VERBATIM)
add_custom_target(panel_mapa ALL DEPENDS ${VALMO_STYL_JS})

# Every view of the panel in the five languages: untranslated texts, screenshots, axe-core and
# the keyboard.
valmo_przegladarka(przegladarka_widoki widoki.mjs)
valmo_przegladarka(przegladarka_droga droga.mjs)
set_tests_properties(przegladarka_widoki PROPERTIES TIMEOUT 900
  ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")

# The program refuses the fakes' loopback addresses; the test build accepts them and installs
# its seams.
add_test(NAME program_testowy
  COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/testowy.mjs $<TARGET_FILE:start>
          $<TARGET_FILE:valmo_testowy>)
set_tests_properties(program_testowy PROPERTIES LABELS bez_asan TIMEOUT 300 SKIP_RETURN_CODE 77)
