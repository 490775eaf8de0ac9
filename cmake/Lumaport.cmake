# Helpers shared by every folder's CMakeLists.txt.

# lp_subdirectories(): adds each direct child folder that has a CMakeLists.txt, in name order.
function(lp_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# lp_add_gtest(NAME name SOURCES ... LIBS ... [GUI]): one GoogleTest binary, each test run
# by CTest on its own. GUI tests run on Qt's offscreen platform. The test entry point sets the
# environment the tests read (LP_TEST_BIN_DIR, LP_SOURCE_DIR, QT_QPA_PLATFORM) itself, because
# CTest's ENVIRONMENT property cannot carry a list through gtest_discover_tests.
function(lp_add_gtest)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    set(main lp_test_main_gui)
  else()
    set(main lp_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${main} lp_test_support GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# lp_add_data_bench(NAME name SOURCES ... LIBS ... [DEPENDS ...]): a bench program in build/bench
# that reads the program data and the string bundle from the programs' folder (LP_DATA_DIR).
function(lp_add_data_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(${B_NAME} LumaportRes lp_program_data ${B_DEPENDS})
  target_compile_definitions(${B_NAME} PRIVATE LP_DATA_DIR="${LP_BIN_DIR}")
endfunction()
