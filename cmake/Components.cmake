# vanrich_component(name dir): add a part of the tree when it exists and is
# selected by VANRICH_COMPONENTS.
function(vanrich_component name dir)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  if(NOT VANRICH_COMPONENTS STREQUAL "all" AND NOT name IN_LIST VANRICH_COMPONENTS)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VANRICH_ENABLED_COMPONENTS ${name})
  add_subdirectory(${dir})
endfunction()

function(vanrich_enabled name out)
  get_property(list GLOBAL PROPERTY VANRICH_ENABLED_COMPONENTS)
  if(name IN_LIST list)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vanrich_unit_test(target SOURCES ... LIBS ... [LABELS ...]): one gtest binary,
# registered with ctest per test case.
include(GoogleTest)
# A target named *_large_test moves tens of MiB or more: it becomes one ctest
# entry labelled "unit;large", which CI runs in the normal build only.
function(vanrich_unit_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main vanrich_warnings)
  # Every test that binds a socket takes its addresses and ports here.
  if(TARGET vanrich_test_reserve)
    target_link_libraries(${target} PRIVATE vanrich_test_reserve)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(target MATCHES "_large_test$")
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS};large" TIMEOUT 600)
  else()
    gtest_discover_tests(${target} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
