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
function(vanrich_unit_test target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main vanrich_warnings)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${target} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
