# Every source names its includes from the top of the tree
# ("library/base/view.h"); whatever links vorpex_root may do so.
add_library(vorpex_root INTERFACE)
target_include_directories(vorpex_root INTERFACE ${PROJECT_SOURCE_DIR})

# vorpex_library(name STATIC|SHARED source...): add_library whose sources and
# users include from the top of the tree.
function(vorpex_library name)
  add_library(${name} ${ARGN})
  target_link_libraries(${name} PUBLIC $<BUILD_INTERFACE:vorpex_root>)
endfunction()

# vorpex_tests(LIBS lib... TESTS test_a test_b ...): one GoogleTest program
# per listed test_*.cpp of the current folder. The cases a program's
# VORPEX_ONCE_<program> names (a gtest filter, see tests/CMakeLists.txt) get
# the ctest label "once".
function(vorpex_tests)
  cmake_parse_arguments(A "" "" "LIBS;TESTS" ${ARGN})
  # One variable only: gtest_discover_tests splits a list here, so a second
  # one would break the properties after it. The fixtures' folder is built in.
  set(env "QT_QPA_PLATFORM=offscreen")
  foreach(base ${A_TESTS})
    add_executable(${base} ${base}.cpp)
    target_link_libraries(${base} PRIVATE vorpex_root ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
      OpenSSL::Crypto)
    target_compile_definitions(${base} PRIVATE VORPEX_FIXTURES="${VORPEX_FIXTURES}")
    # A test program starts once per case: without position independence it
    # has next to nothing to relocate at each start.
    target_link_options(${base} PRIVATE -no-pie)
    if(DEFINED VORPEX_ONCE_${base})
      gtest_discover_tests(${base} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "-${VORPEX_ONCE_${base}}"
        PROPERTIES ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
      gtest_discover_tests(${base} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "${VORPEX_ONCE_${base}}"
        PROPERTIES ENVIRONMENT "${env}" LABELS once DISCOVERY_TIMEOUT 60)
    else()
      gtest_discover_tests(${base} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

# vorpex_fuzzers(LIBS lib... TARGETS fuzz_a fuzz_b ...): one libFuzzer program
# per listed fuzz_*.cpp of the current folder.
function(vorpex_fuzzers)
  cmake_parse_arguments(A "" "" "LIBS;TARGETS" ${ARGN})
  foreach(base ${A_TARGETS})
    add_executable(${base} ${base}.cpp)
    target_link_libraries(${base} PRIVATE vorpex_root ${A_LIBS})
    target_link_options(${base} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# vorpex_text_header(INPUT file OUTPUT header NAME name): a header holding
# the text of file as `inline constexpr char name[]`, so that a text shipped
# as a file of its own is also the one the program uses. Made again when the
# file changes.
function(vorpex_text_header)
  cmake_parse_arguments(A "" "INPUT;OUTPUT;NAME" "" ${ARGN})
  file(READ ${A_INPUT} text)
  file(RELATIVE_PATH from ${PROJECT_SOURCE_DIR} ${A_INPUT})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_INPUT})
  file(CONFIGURE OUTPUT ${A_OUTPUT} @ONLY CONTENT
    "// Made by the build from ${from}.\n#pragma once\ninline constexpr char ${A_NAME}[] = R\"text(@text@)text\";\n")
endfunction()
