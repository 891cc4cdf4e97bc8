# Shared build helpers: one static library per folder, one test executable per library.

set(KORVEX_PCH_STD
  <algorithm> <array> <cmath> <cstdint> <functional> <map> <memory> <optional>
  <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)
set(KORVEX_PCH_QT <QtCore/QtCore> <QtGui/QtGui>)
set(KORVEX_PCH_QT_WIDGETS <QtWidgets/QtWidgets>)
set(KORVEX_PCH_CV <opencv2/core.hpp> <opencv2/imgproc.hpp>)
# Off by default: GCC's precompiled headers of whole Qt modules are 200-380 MB each and take about a minute each to
# build, and loading one costs a unit about as much as the parsing it saves (the 42 units of app/model: 638
# processor seconds with, 416 without). Every source includes what it uses, so either setting builds.
option(KORVEX_PRECOMPILED_HEADERS "Precompile the header sets the libraries name (PCH)" OFF)
# A test folder's sources share most of their headers (Qt, JSON, OpenCV, GoogleTest), whose parsing is most of the
# cost of each: compiled in batches, those are parsed once a batch. A test file whose helpers share a name with
# another file's of its folder keeps them in a namespace named after the file, so a batch never binds a name to
# another file's helper.
option(KORVEX_UNITY_TESTS "Compile each test program's sources in batches" ON)
set(KORVEX_UNITY_BATCH 8 CACHE STRING "Test sources per batch")

# A test program is glue about the libraries it tests, which keep the build's own optimization: optimized less, its
# batches compile in about two thirds of the time (the tests' build is a third of the whole), and what it runs is
# mostly the libraries' code.
set(KORVEX_TEST_OPTIMIZATION "-O1" CACHE STRING "Optimization of the test programs' own sources in a Release build")
function(korvex_test_optimization target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${KORVEX_TEST_OPTIMIZATION}>)
endfunction()

# korvex_library(<target> [PCH <header>...] [DEPS <target>...])
# Sources are the folder's .cpp files; a folder whose modules are not written yet is an interface library.
function(korvex_library target)
  cmake_parse_arguments(ARG "" "" "PCH;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARG_PCH AND KORVEX_PRECOMPILED_HEADERS)
      target_precompile_headers(${target} PRIVATE ${ARG_PCH})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# korvex_tests(<folder> LIBS <target>... [GUI] [PCH <header>...])
# All tests/<folder>/*.cpp make one executable; GUI test executables get a main that makes a QApplication.
function(korvex_tests folder)
  cmake_parse_arguments(ARG "GUI" "" "LIBS;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} korvex_test_support GTest::gmock)
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE korvex_test_main_gui)
  else()
    target_link_libraries(${target} PRIVATE korvex_test_main)
  endif()
  if(ARG_PCH AND KORVEX_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
  if(KORVEX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVEX_UNITY_BATCH})
  endif()
  korvex_test_optimization(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVEX_FIXTURES=${KORVEX_FIXTURES}")
endfunction()
