# A JSON file served to the browser as a script that assigns it to one global. The server serves
# no .json, and JSON is a valid JavaScript expression.

# Run as a script (cmake -P): writes WY from WE as "window.NAZWA = <json>;", with KAFELKI put in
# place of {kafelki} when it is given. The file is written under a temporary name and renamed, so
# a page never reads half of it.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${WE}" tresc)
  if(DEFINED KAFELKI)
    string(REPLACE "{kafelki}" "${KAFELKI}" tresc "${tresc}")
  endif()
  get_filename_component(zrodlo "${WE}" NAME)
  file(WRITE "${WY}.${TMP}" "// Made at build time from ${zrodlo}; edit that file, not this one.\n"
    "window.${NAZWA} = ${tresc};\n")
  file(RENAME "${WY}.${TMP}" "${WY}")
  return()
endif()

set(VALMO_SKRYPT_JSON ${CMAKE_CURRENT_LIST_FILE})

# valmo_skrypt_json(cel we wy nazwa [KAFELKI origin]): target cel, built by default, keeps the
# script wy made from the JSON file we, assigning it to window.nazwa.
function(valmo_skrypt_json cel we wy nazwa)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "KAFELKI" "")
  set(kafelki)
  if(DEFINED ARG_KAFELKI)
    set(kafelki -DKAFELKI=${ARG_KAFELKI})
  endif()
  # The temporary name is the build tree's own: two build trees of one source tree never meet.
  string(MD5 tmp "${CMAKE_BINARY_DIR}")
  add_custom_command(
    OUTPUT ${wy}
    COMMAND ${CMAKE_COMMAND} -DWE=${we} -DWY=${wy} -DNAZWA=${nazwa} ${kafelki} -DTMP=${tmp}
            -P ${VALMO_SKRYPT_JSON}
    DEPENDS ${we} ${VALMO_SKRYPT_JSON}
    COMMENT "Panel script from ${we}"
    VERBATIM)
  add_custom_target(${cel} ALL DEPENDS ${wy})
endfunction()
