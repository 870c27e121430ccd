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

# What every end-to-end test program links and every end-to-end test carries: one lock for them all (one
# at a time), a cost that makes CTest start them before the unit tests.
set(KX_E2E_NETWORK_SOURCE ${CMAKE_SOURCE_DIR}/platform/sipkit/e2e/private_network.cpp)
set(KX_E2E_PROPERTIES RESOURCE_LOCK kx_e2e COST 1000)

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
  # Tests against real peers run one at a time, each program in a network of its own (private_network.cpp),
  # while unit tests run beside them. They start first: they are most of the run's time, mostly spent
  # waiting on peers and timers. Their soaks take minutes on a slow machine: they get a longer bound than
  # the run's default.
  set(serial "")
  if("e2e" IN_LIST KX_LABELS)
    target_sources(${KX_NAME} PRIVATE ${KX_E2E_NETWORK_SOURCE})
    list(JOIN KX_E2E_PROPERTIES " " serial)
    string(APPEND serial " TIMEOUT 900")
  endif()
  # Labels are set after discovery: a list given through PROPERTIES would be split apart.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${KX_NAME}_labels.cmake)
  file(WRITE ${labels_file}
    "foreach(t IN LISTS ${KX_NAME}_list)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};${KX_LABELS}\" ${serial})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
