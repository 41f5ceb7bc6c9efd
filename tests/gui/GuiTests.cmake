# Registering test programs of windows.
#   quarvex_add_gui_test(<target> SOURCES <files...> LIBRARIES <libs...>)
#     one program with the GUI test main; each test runs under its own Xvfb (xvfb-run -a), labelled gui.
#     Discovery lists the tests without a display.
#   quarvex_add_headless_test(<target> SOURCES <files...> LIBRARIES <libs...> LABELS <labels...>)
#     a plain GoogleTest program (no display), for layout and text rules.
set(QUARVEX_GUI_TEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_gui_test.sh CACHE INTERNAL "")

function(quarvex_add_gui_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE gui_test_support ${ARG_LIBRARIES})
  target_compile_definitions(${target} PRIVATE QUARVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${QUARVEX_GUI_TEST_RUNNER})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120)
endfunction()

function(quarvex_add_headless_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
