include(GoogleTest)

# morvane_add_test(NAME <target> LABEL unit|e2e SOURCES ... LIBS ...)
#   unit: fast, no browser or window; also run in the sanitizer build.
#   e2e:  real Chromium, the portal fake, a window under Xvfb, or the Secret Service.
function(morvane_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(MORVANE_UNIT_ONLY AND NOT T_LABEL STREQUAL "unit")
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} morvane_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    # One variable only: a list here would be split into separate properties. The binary folder
    # reaches C++ tests as MORVANE_BINARY_DIR_DEFAULT (morvane_test_support).
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "MORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
