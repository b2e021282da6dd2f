# The panel's map: the tile origin, the map style script and the map library's built files.

# The https origin of the vector-map tile service: the one outside origin of the pages' CSP
# and the origin of every address in the map style.
set(VALMO_KAFELKI_MAPY "https://tiles.openfreemap.org")
target_compile_definitions(pelta PUBLIC VALMO_KAFELKI_MAPY="${VALMO_KAFELKI_MAPY}")

# The map style script, with the tile origin in place of {kafelki}.
valmo_skrypt_json(panel_mapa ${CMAKE_SOURCE_DIR}/pelta/panel/mapa/styl.json
  ${CMAKE_SOURCE_DIR}/pelta/panel/mapa/styl.js VALMO_STYL_MAPY KAFELKI ${VALMO_KAFELKI_MAPY})

# Every view of the panel in the five languages: untranslated texts, screenshots, axe-core and
# the keyboard.
valmo_przegladarka(przegladarka_widoki widoki.mjs)
valmo_przegladarka(przegladarka_droga droga.mjs)
set_tests_properties(przegladarka_widoki PROPERTIES TIMEOUT 900
  ENVIRONMENT "VALMO_ZRZUTY=${CMAKE_BINARY_DIR}/zrzuty")
# Known failure kinds of outside services (400, 500, refused, no answer) in the user's words.
valmo_przegladarka(przegladarka_bledy bledy.mjs)
set_tests_properties(przegladarka_bledy PROPERTIES TIMEOUT 900)
# Every kind of map and geocoder failure, fed by a fake service, in one sentence of what to do;
# the dashboard and the journal read a map task's failure alike.
valmo_przegladarka(przegladarka_mapa_bledy mapa_bledy.mjs)
set_tests_properties(przegladarka_mapa_bledy PROPERTIES TIMEOUT 600)
# Each cause of a model refusal or failure read the same on the four screens that ask the model.
valmo_przegladarka(przegladarka_odmowy_ai odmowy_ai.mjs)
set_tests_properties(przegladarka_odmowy_ai PROPERTIES TIMEOUT 600)
# The failure texts of the program (mailbox, services, task records, model, template labels) as
# the panel words them.
add_test(NAME panel_rodzaje_bledow COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/rodzaje_bledow.mjs)

# The program refuses the fakes' loopback addresses; the test build accepts them and installs
# its seams.
add_test(NAME program_testowy
  COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/testowy.mjs $<TARGET_FILE:start>
          $<TARGET_FILE:valmo_testowy>)
set_tests_properties(program_testowy PROPERTIES LABELS bez_asan TIMEOUT 300 SKIP_RETURN_CODE 77)
# Small things of the dashboard, the search, the waiting list, the card and the settings, one row
# each.
valmo_przegladarka(przegladarka_drobne_poprawki drobne_poprawki.mjs)
