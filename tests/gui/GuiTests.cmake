# Registering test programs of windows.
#   quarvex_add_gui_test(<target> [WINDOW_MANAGER] SOURCES <files...> LIBRARIES <libs...>)
#     one program with the GUI test main; each test runs under its own Xvfb (xvfb-run -a), labelled gui,
#     with the fixed fonts below and a home of its own (run_gui_test.sh). Discovery lists the tests
#     without a display. WINDOW_MANAGER: a window manager takes the display first
#     (with_window_manager.sh).
#   quarvex_add_headless_test(<target> SOURCES <files...> LIBRARIES <libs...> LABELS <labels...>)
#     a plain GoogleTest program (no display), for layout and text rules.
set(QUARVEX_GUI_TEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_gui_test.sh CACHE INTERNAL "")

# The fonts every GUI test sees: links to a fixed set of files of fonts-dejavu-core and fonts-wqy-microhei
# (scripts/install-deps.sh installs both), and a fontconfig file naming only that folder.
set(QUARVEX_TEST_FONT_DIR ${CMAKE_BINARY_DIR}/tests/gui/fonts)
set(QUARVEX_TEST_FONTS_CONF ${CMAKE_BINARY_DIR}/tests/gui/fonts.conf CACHE INTERNAL "")
file(REMOVE_RECURSE ${QUARVEX_TEST_FONT_DIR})
file(MAKE_DIRECTORY ${QUARVEX_TEST_FONT_DIR})
foreach(font
    dejavu/DejaVuSans.ttf dejavu/DejaVuSans-Bold.ttf dejavu/DejaVuSansMono.ttf dejavu/DejaVuSansMono-Bold.ttf
    dejavu/DejaVuSerif.ttf dejavu/DejaVuSerif-Bold.ttf wqy/wqy-microhei.ttc)
  set(file /usr/share/fonts/truetype/${font})
  if(EXISTS ${file})
    get_filename_component(name ${file} NAME)
    file(CREATE_LINK ${file} ${QUARVEX_TEST_FONT_DIR}/${name} SYMBOLIC)
  else()
    message(WARNING "${file} is missing: GUI tests need fonts-dejavu-core and fonts-wqy-microhei "
                    "(scripts/install-deps.sh installs them)")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in ${QUARVEX_TEST_FONTS_CONF} @ONLY)

function(quarvex_add_gui_test target)
  cmake_parse_arguments(ARG "WINDOW_MANAGER" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE gui_test_support ${ARG_LIBRARIES})
  target_compile_definitions(${target} PRIVATE QUARVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(runner "${QUARVEX_GUI_TEST_RUNNER};${QUARVEX_TEST_FONTS_CONF}")
  if(ARG_WINDOW_MANAGER)
    list(APPEND runner ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/with_window_manager.sh)
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120)
endfunction()

function(quarvex_add_headless_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${QUARVEX_TEST_RUNNER}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
