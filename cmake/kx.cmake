# Helpers that give every subsystem folder the same shape: one library, one test program.

# kx_subsystem(<label> [LIBS <targets/libraries>...])
# Builds library kx_<label> from the folder's *.cpp (tests excluded) and, when the
# folder has *_test.cpp files, the test program <label>_tests whose test cases are
# registered one by one with CTest under the label <label>.
function(kx_subsystem label)
  cmake_parse_arguments(KX "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(kx_${label} STATIC ${srcs})
  target_include_directories(kx_${label} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(kx_${label} PUBLIC ${KX_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KX_LIBRARIES kx_${label})
  if(tests)
    kx_tests(${label} ${tests} LIBS kx_${label} ${KX_TEST_LIBS})
  endif()
endfunction()

# kx_tests(<label> <sources>... [LIBS ...] [LABELS ...])
function(kx_tests label)
  cmake_parse_arguments(KX "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${label}_tests ${KX_UNPARSED_ARGUMENTS})
  target_link_libraries(${label}_tests PRIVATE ${KX_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${label}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${label};${KX_LABELS}" ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
