# libFuzzer targets of the parsers of outside input; each runs on its seed corpus in
# fuzz/korpus/<target>/ (tools/fuzz.sh).
function(valmo_fuzz nazwa)
  add_executable(${nazwa} fuzz/${nazwa}.cpp)
  target_compile_options(${nazwa} PRIVATE ${VALMO_OSTRZEZENIA})
  target_link_options(${nazwa} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${nazwa} PRIVATE pelta)
  set_target_properties(${nazwa} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

valmo_fuzz(fuzz_glowa_http)
valmo_fuzz(fuzz_z_listy)
valmo_fuzz(fuzz_zapis_i18n)
valmo_fuzz(fuzz_json_utf8)
valmo_fuzz(fuzz_ttf)
valmo_fuzz(fuzz_miara_pdf)
valmo_fuzz(fuzz_odpowiedz_smtp)
valmo_fuzz(fuzz_obce)
