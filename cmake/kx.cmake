# Helpers that give every subsystem folder the same shape: one library, one test program.

# kx_subsystem(<label> [LIBS <targets/libraries>...])
# Builds library kx_<label> from the folder's *.cpp (tests excluded) and, when the
# folder has *_test.cpp files, the test program <label>_tests whose test cases are
# registered one by one with CTest under the label <label>. Tests against real peers
# (*_e2e_test.cpp) go into <label>_e2e_tests, labelled <label> and e2e.
function(kx_subsystem label)
  cmake_parse_arguments(KX "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_e2e_test.cpp)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(e2e_tests)
    list(REMOVE_ITEM tests ${e2e_tests})
  endif()
  add_library(kx_${label} STATIC ${srcs})
  target_include_directories(kx_${label} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(kx_${label} PUBLIC ${KX_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KX_LIBRARIES kx_${label})
  if(tests AND KX_TESTS)
    kx_tests(${label} ${tests} LIBS kx_${label} ${KX_TEST_LIBS})
  endif()
  if(e2e_tests AND KX_TESTS)
    kx_tests(${label} ${e2e_tests} NAME ${label}_e2e_tests LIBS kx_${label} ${KX_TEST_LIBS} LABELS e2e)
  endif()
endfunction()

# kx_test_code(<target>)
# In the sanitizer build, a test, replay or benchmark program's own sources are compiled without
# optimisation: they are most of the build's compile time and none of what its tests measure.
function(kx_test_code target)
  if(KX_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# What every end-to-end test program links and every end-to-end test carries: one of KX_E2E_CHAINS locks
# (kx_e2e_0, kx_e2e_1, ...), taken in turn in the order the tests are listed, so that at most that many
# run at a time and neighbours (often a fixture's long soak and its next case) go to different chains;
# a cost that makes CTest start them before the unit tests.
set(KX_E2E_CHAINS 2 CACHE STRING "End-to-end tests that may run at the same time")
if(NOT KX_E2E_CHAINS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KX_E2E_CHAINS must be a whole number of at least 1, not '${KX_E2E_CHAINS}'")
endif()
set(KX_E2E_NETWORK_SOURCE ${CMAKE_SOURCE_DIR}/platform/sipkit/e2e/private_network.cpp)
set(KX_E2E_PROPERTIES COST 1000)

# The CMake code that gives the test named in the variable `test` its chain's lock: the chains are taken
# in turn across every end-to-end test of the build. Run where the tests are defined (at configure time
# for tests listed from the source, by CTest for tests it discovers), each place with its own turn.
set(KX_E2E_CHAIN_CODE "  get_property(kx_turn GLOBAL PROPERTY KX_E2E_TURN)
  if(NOT kx_turn)
    set(kx_turn 0)
  endif()
  math(EXPR kx_chain \"\${kx_turn} % ${KX_E2E_CHAINS}\")
  math(EXPR kx_turn \"\${kx_turn} + 1\")
  set_property(GLOBAL PROPERTY KX_E2E_TURN \${kx_turn})
  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK kx_e2e_\${kx_chain})
")

# kx_e2e_chains(<tests>...)
# Gives end-to-end tests defined at configure time their chains' locks.
function(kx_e2e_chains)
  foreach(test IN LISTS ARGN)
    cmake_language(EVAL CODE "${KX_E2E_CHAIN_CODE}")
  endforeach()
endfunction()

# kx_tests(<label> <sources>... [NAME <program>] [LIBS ...] [LABELS ...])
function(kx_tests label)
  if(NOT KX_TESTS)
    return()
  endif()
  cmake_parse_arguments(KX "" "NAME" "LIBS;LABELS" ${ARGN})
  if(NOT KX_NAME)
    set(KX_NAME ${label}_tests)
  endif()
  add_executable(${KX_NAME} ${KX_UNPARSED_ARGUMENTS})
  target_link_libraries(${KX_NAME} PRIVATE ${KX_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  kx_test_code(${KX_NAME})
  gtest_discover_tests(${KX_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${KX_NAME}_list
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Tests against real peers run at most KX_E2E_CHAINS at a time, each test case a process in a network of
  # its own (private_network.cpp) and in folders of its own, while unit tests run beside them. They start
  # first: they are most of the run's time, mostly spent waiting on peers and timers. Their soaks take
  # minutes on a slow machine: they get a longer bound than the run's default.
  set(e2e_properties "")
  set(chain "")
  if("e2e" IN_LIST KX_LABELS)
    target_sources(${KX_NAME} PRIVATE ${KX_E2E_NETWORK_SOURCE})
    list(JOIN KX_E2E_PROPERTIES " " e2e_properties)
    string(APPEND e2e_properties " TIMEOUT 900")
    string(REPLACE "\${test}" "\${t}" chain "${KX_E2E_CHAIN_CODE}")
  endif()
  # Labels are set after discovery: a list given through PROPERTIES would be split apart. The cases that
  # kx_label_cases names get one more label.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${KX_NAME}_labels.cmake)
  file(WRITE ${labels_file}
    "foreach(t IN LISTS ${KX_NAME}_list)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};${KX_LABELS}\" ${e2e_properties})\n${chain}endforeach()\n"
    "set(kx_labels \"${label};${KX_LABELS}\")\ninclude(\"${CMAKE_CURRENT_BINARY_DIR}/${KX_NAME}_case_labels.cmake\" OPTIONAL)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# kx_label_cases(<program> <label> <test case>...)
# Gives some test cases of a program of kx_tests (called before, in the same folder) one more label, e.g.
# "unsanitized": the cases whose checks only a build without the sanitizers makes, which CI runs in the
# Release build. A case is <suite>.<name> of a TEST or TEST_F. One that the program's sources do not define
# stops the configuration, which runs again when a file that defines one changes; one that the built
# program does not list stops CTest. A renamed case never drops out of its label's run unseen.
function(kx_label_cases program label)
  if(NOT KX_TESTS)
    return()
  endif()
  if(NOT TARGET ${program})
    message(FATAL_ERROR "kx_label_cases: there is no test program ${program} to label ${label}")
  endif()
  list(JOIN ARGN ";" cases)
  # Checked once the folder has given the program all its sources.
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL kx_check_labelled_cases [[${program}]] [[${label}]] [[${cases}]])")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${program}_case_labels.cmake
    "if(${program}_list)\n  foreach(t IN ITEMS ${cases})\n    list(FIND ${program}_list \"\${t}\" at)\n"
    "    if(at GREATER -1)\n      set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${kx_labels};${label}\")\n"
    "    else()\n      message(FATAL_ERROR \"${program} has no test case \${t} to label ${label}\")\n    endif()\n"
    "  endforeach()\nendif()\n")
endfunction()

# The configuration's check of kx_label_cases: each case is a TEST or TEST_F of the program's sources.
function(kx_check_labelled_cases program label cases)
  get_target_property(sources ${program} SOURCES)
  get_target_property(folder ${program} SOURCE_DIR)
  foreach(case IN LISTS cases)
    if(NOT case MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "kx_label_cases: ${case} is not <suite>.<name> of a TEST or TEST_F (to label ${label})")
    endif()
    set(pattern "TEST(_F)?\\([ \t]*${CMAKE_MATCH_1}[ \t]*,[ \t]*${CMAKE_MATCH_2}[ \t]*\\)")
    set(defined_in "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
      if(path MATCHES "\\.cpp$" AND EXISTS ${path})
        file(STRINGS ${path} definitions REGEX "${pattern}")
        if(definitions)
          set(defined_in ${path})
          break()
        endif()
      endif()
    endforeach()
    if(NOT defined_in)
      message(FATAL_ERROR "kx_label_cases: ${program} has no test case ${case} to label ${label}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${defined_in})
  endforeach()
endfunction()
