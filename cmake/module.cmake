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

# A test suite is one executable of every source in the FOLDERS named below the current folder, linked to
# its layer and that layer's test kit (tests/support/<layer>/ and the kits below it). A module's tests are
# split into executables by feature, so that a test process maps only the code of what it tests; a suite
# that names no FOLDERS takes every source of its folder that no suite before it claimed, so a test added
# in any folder lands in an executable without a CMake change.
# OWN_MAIN: the suite brings its own main, for a suite whose executable also plays a role of the product
# when the tests start it as a child.
#
# HEAVY is a test filter (as --gtest_filter takes it, "*" for all) of the tests that start a browser, the
# service or an outside server: each asks CTest for one slot of the resource "heavy", of which
# scripts/test hands out only a few at once. EXCLUDE names subfolders that are suites of their own;
# LIBRARIES are linked besides the layer's.
function(pelorin_test_suite name)
  cmake_parse_arguments(ARG "OWN_MAIN" "LAYER;HEAVY" "FOLDERS;EXCLUDE;LIBRARIES" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  # A folder that a suite before this one claimed is left out, whether this suite names a folder above
  # it or takes the rest.
  get_directory_property(claimed PELORIN_CLAIMED_FOLDERS)
  list(APPEND ARG_EXCLUDE ${claimed})
  if(ARG_FOLDERS)
    set(sources)
    foreach(folder ${ARG_FOLDERS})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${here}/${folder}/*.cpp)
      list(APPEND sources ${found})
    endforeach()
    list(APPEND claimed ${ARG_FOLDERS})
    set_directory_properties(PROPERTIES PELORIN_CLAIMED_FOLDERS "${claimed}")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${here}/*.cpp)
  endif()
  # programs/ holds test programs with a main of their own, built by the suite's CMakeLists.
  list(FILTER sources EXCLUDE REGEX "/programs/")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${here}/${folder}/")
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
  pelorin_discover_tests(${name} "${ARG_HEAVY}")
endfunction()

# One variable per property: the discovered tests get their properties as a flat list, which splits a
# value of several variables at its ";" and keeps only the first. A test's time limit is two minutes
# times the patience the build was configured with (tests/CMakeLists.txt), the factor by which the test
# kit lengthens its own waits.
function(pelorin_discover_tests name heavy)
  math(EXPR timeout "120 * ${PELORIN_TEST_PATIENCE}")
  set(properties TIMEOUT ${timeout} ENVIRONMENT "PELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                 ENVIRONMENT_MODIFICATION "PELORIN_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
  if(NOT heavy)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  elseif(heavy STREQUAL "*")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${properties} RESOURCE_GROUPS "heavy:1")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${heavy}"
                         PROPERTIES ${properties} RESOURCE_GROUPS "heavy:1")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${heavy}"
                         PROPERTIES ${properties})
  endif()
endfunction()
