# vorpex_glob_library(NAME [LIBS ...]): a static library of every .cpp in the current folder.
function(vorpex_glob_library name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vorpex_glob_tests(LIBS ...): one GoogleTest program per test_*.cpp of the current folder.
function(vorpex_glob_tests)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${_tests})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${base} PRIVATE VORPEX_FIXTURES="${VORPEX_FIXTURES}")
    gtest_discover_tests(${base} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VORPEX_FIXTURES=${VORPEX_FIXTURES}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# vorpex_glob_fuzzers(LIBS ...): one libFuzzer program fuzz_<name> per fuzz_*.cpp of the current folder.
function(vorpex_glob_fuzzers)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB _fz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(src ${_fz})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${A_LIBS})
    target_link_options(${base} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
