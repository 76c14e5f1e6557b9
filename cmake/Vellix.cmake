# Adds every subfolder of the current folder that has a CMakeLists.txt (except those named), looking
# through folders without one.
function(vellix_add_subfolders)
  _vellix_add_folders_below(${CMAKE_CURRENT_SOURCE_DIR} "${ARGN}")
endfunction()

# Adds each folder below `parent` that has a CMakeLists.txt; a folder without one is only a level of
# the path (tests/view/main_view mirrors dorvel/view/main_view), and the folders below it are added.
function(_vellix_add_folders_below parent skipped)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${parent}/*)
  foreach(child ${children})
    get_filename_component(child_name ${child} NAME)
    if(NOT IS_DIRECTORY ${child} OR child_name IN_LIST skipped)
      continue()
    endif()
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    else()
      _vellix_add_folders_below(${child} "")
    endif()
  endforeach()
endfunction()

# Helpers shared by every module.

# Test-side code (test and benchmark programs, their fixtures, the development backend) keeps line
# tables only: backtraces and sanitizer reports still name file and line, while full debug
# information, about a third of these compiles, stays with the product. Call it in a folder's
# CMakeLists.txt before its targets; it covers that folder and the folders below.
macro(vellix_line_tables_only)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endmacro()

# Test programs and their fixtures compile without optimisation: they spend their time waiting on
# the code under test, whose libraries keep the build's optimisation, and -O0 compiles them in about
# a quarter less processor time. Call it in a folder's CMakeLists.txt before its targets.
macro(vellix_unoptimised)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O0>)
endmacro()

# A program with several sources compiles them as one unit: they share the heavy test headers
# (GoogleTest, Qt, the fixtures), which are then parsed and compiled once instead of once per file.
function(vellix_unity_build target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC exempts only the main file from this check; a test file included into the unit is no
    # header shared between units, so its anonymous-namespace types in template frames are fine.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Our own code builds with warnings as errors.
function(vellix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()

# vellix_library(NAME [SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library whose headers are included from the repository root ("dorvel/utils/log.h").
function(vellix_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  vellix_warnings(${name})
endfunction()

# vellix_protos(TARGET files...): generates protobuf and gRPC C++ code into a static library.
# Generated headers are included as "<folder of the .proto relative to the root>/<name>.pb.h".
function(vellix_protos target)
  set(sources)
  foreach(proto ${ARGN})
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(out ${PROJECT_BINARY_DIR}/${stem})
    add_custom_command(
      OUTPUT ${out}.pb.cc ${out}.pb.h ${out}.grpc.pb.cc ${out}.grpc.pb.h
      COMMAND ${PROTOC_PROGRAM} -I ${PROJECT_SOURCE_DIR}
              --cpp_out=${PROJECT_BINARY_DIR} --grpc_out=${PROJECT_BINARY_DIR}
              --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN} ${rel}
      DEPENDS ${abs} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
    list(APPEND sources ${out}.pb.cc ${out}.grpc.pb.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf PkgConfig::GRPCPP)
endfunction()

# vellix_gtest(NAME SOURCES ... [LIBS ...] [ENVIRONMENT VAR=value ...] [LAUNCHER cmd...] [SANITIZE] [QT] [SERIAL])
# One GoogleTest program; each test case becomes a CTest test labelled with the program's name.
#   QT          - main() runs inside a QApplication on the offscreen platform (tests/support).
#   SANITIZE    - also built and run in the sanitizer tree (code that parses outside input or shares
#                 memory across threads); such tests carry the label "sanitize" instead.
#   SERIAL      - each case runs alone (a whole browser engine per case starves under a full machine).
#   ENVIRONMENT - variables set for the program (besides QT_QPA_PLATFORM, VELLIX_SOURCE_DIR and
#                 VELLIX_BINARY_DIR, which every test gets).
#   LAUNCHER    - a command that wraps the program (for example the Secret Service session).
# The environment and launcher wrap the program through `cmake -E env`, for listing and running
# alike: test properties of discovered tests cannot carry lists.
set_property(GLOBAL PROPERTY VELLIX_SANITIZED_TESTS "")
function(vellix_gtest name)
  cmake_parse_arguments(ARG "SANITIZE;QT;SERIAL" "" "SOURCES;LIBS;ENVIRONMENT;LAUNCHER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vellix_qt_test_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  vellix_warnings(${name})
  vellix_unity_build(${name})
  set(label ${name})
  if(ARG_SANITIZE)
    set(label sanitize)
    set_property(GLOBAL APPEND PROPERTY VELLIX_SANITIZED_TESTS ${name})
  endif()
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen VELLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    VELLIX_BINARY_DIR=${PROJECT_BINARY_DIR} ${ARG_ENVIRONMENT} ${ARG_LAUNCHER})
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  include(GoogleTest)
  # Case names come from the tables' name generators; values printed into them (addresses, raw
  # bytes) would change the names from run to run.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 120 RUN_SERIAL ${serial})
endfunction()

# vellix_benchmark(NAME SOURCES ... [LIBS ...] [QT | CORE]): a Google Benchmark program (built, not
# run by ctest). QT: the benchmarks run inside a QApplication (bench/support/bench_main.h); CORE:
# inside a QCoreApplication.
function(vellix_benchmark name)
  cmake_parse_arguments(ARG "QT;CORE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vellix_qt_bench_main)
  elseif(ARG_CORE)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vellix_core_bench_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  endif()
  vellix_warnings(${name})
  vellix_unity_build(${name})
endfunction()
