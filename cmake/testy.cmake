# Test support, included before the areas: the fakes every area's tests share, compiled once,
# and the functions that add a test or a benchmark executable.

# Under VALMO_FUZZ only the fuzz targets are built by default.
function(_valmo_wykonywalny nazwa)
  if(VALMO_FUZZ)
    add_executable(${nazwa} EXCLUDE_FROM_ALL ${ARGN})
  else()
    add_executable(${nazwa} ${ARGN})
  endif()
  target_compile_options(${nazwa} PRIVATE ${VALMO_OSTRZEZENIA})
endfunction()

# The threaded loopback fake HTTP server (tests/fake_http.*) and the scripted fake backend on
# top of it (tests/atrapa_http.*).
add_library(valmo_atrapy STATIC tests/fake_http.cpp tests/atrapa_http.cpp)
if(VALMO_FUZZ)
  set_target_properties(valmo_atrapy PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
target_include_directories(valmo_atrapy PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(valmo_atrapy PRIVATE ${VALMO_OSTRZEZENIA})
target_link_libraries(valmo_atrapy PUBLIC pelta Threads::Threads)

# The main of the test executables: it allows the loopback service addresses of the fakes.
add_library(valmo_glowny_testu STATIC tests/glowny_testu.cpp)
if(VALMO_FUZZ)
  set_target_properties(valmo_glowny_testu PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
target_compile_options(valmo_glowny_testu PRIVATE ${VALMO_OSTRZEZENIA})
target_link_libraries(valmo_glowny_testu PUBLIC pelta GTest::gtest)

# A test executable per area, linked with the library and the fakes, discovered by CTest.
function(valmo_test nazwa)
  _valmo_wykonywalny(${nazwa} ${ARGN})
  target_link_libraries(${nazwa} PRIVATE pelta valmo_atrapy GTest::gtest GTest::gmock
                                         valmo_glowny_testu)
  # One precompiled header for every test: each copy is over 100 MB.
  get_property(_pch GLOBAL PROPERTY VALMO_PCH_TESTOW)
  if(_pch)
    target_precompile_headers(${nazwa} REUSE_FROM ${_pch})
  else()
    target_precompile_headers(${nazwa} PRIVATE <nlohmann/json.hpp> <gtest/gtest.h>)
    set_property(GLOBAL PROPERTY VALMO_PCH_TESTOW ${nazwa})
  endif()
  if(NOT VALMO_FUZZ)
    gtest_discover_tests(${nazwa} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

function(valmo_bench nazwa)
  _valmo_wykonywalny(${nazwa} ${ARGN})
  target_link_libraries(${nazwa} PRIVATE pelta benchmark::benchmark benchmark::benchmark_main)
endfunction()

# The program with the test seams installed from its own options, for the panel tests only.
_valmo_wykonywalny(valmo_testowy tests/valmo_testowy.cpp)
target_link_libraries(valmo_testowy PRIVATE pelta)

# A panel test in headless Chromium against the test build of the program (not under the
# sanitizers). The script exits 77 when playwright-core is not installed, which CTest reports as
# skipped.
function(valmo_przegladarka nazwa skrypt)
  add_test(NAME ${nazwa}
    COMMAND node ${CMAKE_SOURCE_DIR}/tests/przegladarka/${skrypt} $<TARGET_FILE:valmo_testowy>)
  set_tests_properties(${nazwa} PROPERTIES LABELS bez_asan TIMEOUT 300 SKIP_RETURN_CODE 77)
endfunction()
