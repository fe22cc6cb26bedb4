# A module is a static library of every source in its folder (or in the FOLDERS named, below it); adding
# a file needs no CMake change. EXCLUDE names subfolders that make libraries of their own.
function(pelorin_module name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPENDS;EXCLUDE" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(sources)
  foreach(folder ${ARG_FOLDERS})
    # Normalised, so that the paths found compare with the EXCLUDE folders below.
    cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE root)
    string(REGEX REPLACE "/$" "" root "${root}")
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# A test suite is one executable of every source in its folder, linked to its layer and that layer's test kit
# (tests/support/<layer>/ and the kits below it). OWN_MAIN: the suite brings its own main, for a suite whose
# executable also plays a role of the product when the tests start it as a child.
#
# EXCLUDE names subfolders that are suites of their own; LIBRARIES are linked besides the layer's.
function(pelorin_test_suite name)
  cmake_parse_arguments(ARG "OWN_MAIN" "LAYER" "EXCLUDE;LIBRARIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # programs/ holds test programs with a main of their own, built by the suite's CMakeLists.
  list(FILTER sources EXCLUDE REGEX "/programs/")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE pelorin_${ARG_LAYER} pelorin_test_support_${ARG_LAYER} ${ARG_LIBRARIES}
                        GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_precompile_headers(${name} REUSE_FROM pelorin_test_support_base)
  # One variable per property: the discovered tests get their properties as a flat list, which splits a
  # value of several variables at its ";" and keeps only the first.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "PELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "PELORIN_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()
