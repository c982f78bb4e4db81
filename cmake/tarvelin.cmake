# Helpers that keep the build free of hand-kept file lists: a layer's library,
# its tests and its benchmarks are found by globbing.

set(TARVELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)

function(tarvelin_options target)
  target_compile_options(${target} PRIVATE ${TARVELIN_WARNINGS})
  # Asio's coroutine support needs this on g++ 12.
  target_compile_options(${target} PRIVATE -fcoroutines)
  # g++ 12 takes Asio's awaitable frame allocator (its own operator new and
  # delete pair) for a mismatch once coroutine frames are inlined, in every
  # file that runs an awaitable; later releases see the pair.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  # Debug info stays in a .dwo beside each object instead of being copied
  # into every test executable: with it inline, each of the hundred test
  # binaries carried some 300 MB and one build filled 25 GB. Not under the
  # sanitizers: their reports would lose file and line, and line tables
  # alone are small.
  if(NOT TARVELIN_SANITIZE)
    target_compile_options(${target} PRIVATE -gsplit-dwarf)
  endif()
  # What stays in the executables (line tables, addresses, name indexes) is
  # still some 200 MB a test; compressed it is a sixth of that.
  target_link_options(${target} PRIVATE -Wl,--compress-debug-sections=zlib)
  if(TARVELIN_SANITIZE)
    # Undefined behaviour stops the test instead of printing a line nobody reads.
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    # -Og with line tables only. Under ASan the Beast and coroutine-heavy
    # files took 1.6 times as long to compile as a normal -O2 -g build at
    # -Og, 2.7 times at -O1 and far longer at -O2 -g (variable tracking);
    # reports need no more than function and line.
    target_compile_options(${target} PRIVATE -Og -g1)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# tarvelin_library(NAME DIR [DEPS ...]): a static library of every .cpp in DIR
# (not recursive). A DIR without sources yields an INTERFACE target so that
# dependants link before the layer has code.
function(tarvelin_library name dir)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tarvelin_options(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# A GoogleTest executable from SOURCES; each test case becomes a ctest test.
function(tarvelin_test_executable name sources deps)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  tarvelin_options(${name})
  target_compile_definitions(${name} PRIVATE
    TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(sanitizer_env "")
  if(TARVELIN_SANITIZE)
    # System libraries' process-lifetime caches, not ours; see the file. Kept
    # to one property value each: gtest_discover_tests splits lists.
    set(sanitizer_env ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer.supp")
  endif()
  # The executable's name is each test's label: `ctest -L` picks executables.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TARVELIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS ${name}
               ${sanitizer_env})
endfunction()

# tarvelin_tests(NAME DIR DEPS ...): one test executable of every *_test.cpp
# in DIR.
function(tarvelin_tests name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(sources)
    tarvelin_test_executable(${name} "${sources}" "${ARG_DEPS}")
  endif()
endfunction()

# tarvelin_benchmarks(DIR DEPS ...): one executable per *_bench.cpp.
function(tarvelin_benchmarks dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    tarvelin_options(${stem})
    target_compile_definitions(${stem} PRIVATE TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TARVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

# tarvelin_tests_per_file(PREFIX DIR DEPS ...): one test executable per
# *_test.cpp under DIR (recursive), so modules built side by side do not
# break each other's test builds. tests/core/store/store_test.cpp -> test_core_store_store.
function(tarvelin_tests_per_file prefix dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${src})
    string(REGEX REPLACE "_test\\.cpp$" "" stem ${rel})
    string(REPLACE "/" "_" stem ${stem})
    tarvelin_test_executable(${prefix}_${stem} "${src}" "${ARG_DEPS}")
  endforeach()
endfunction()

# tarvelin_embed(TARGET NAME FILE): compiles the bytes of FILE into TARGET and
# declares `std::string_view tarvelin::asset_<NAME>()` in the header
# "assets/<NAME>.hpp". The bytes are re-read at build time when FILE changes;
# the header only declares, so it is written once at configure time.
function(tarvelin_embed target name file)
  set(dir ${PROJECT_BINARY_DIR}/generated)
  set(header ${dir}/assets/${name}.hpp)
  set(source ${dir}/assets/${name}.cpp)
  set(text "#pragma once\n// Generated by tarvelin_embed; do not edit.\n#include <string_view>\n\nnamespace tarvelin {\n// The bytes of ${file}, held in the program.\nstd::string_view asset_${name}();\n}  // namespace tarvelin\n")
  if(EXISTS ${header})
    file(READ ${header} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${header} "${text}")
  endif()
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${source} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_asset.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_asset.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

# tarvelin_embed_files(TARGET NAME FILES...): compiles the files into TARGET as
# byte tables, reachable through the generated header "embedded/NAME.hpp":
#   std::span<const tarvelin::embedded::File> tarvelin::embedded::NAME();
# in the order given (name = file name, bytes = contents). The tables are
# regenerated when a file changes (the files are configure dependencies).
function(tarvelin_embed_files target name)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(hpp ${out_dir}/${name}.hpp)
  set(cpp ${out_dir}/${name}.cpp)
  set(entries "")
  set(tables "")
  set(index 0)
  foreach(file IN LISTS ARGN)
    get_filename_component(base ${file} NAME)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND tables "constexpr char file_${index}[] = {${bytes} 0};\n")
    string(APPEND entries "    {\"${base}\", std::string_view(file_${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${hpp} CONTENT "#pragma once

#include <span>
#include <string_view>

namespace tarvelin::embedded {

#ifndef TARVELIN_EMBEDDED_FILE
#define TARVELIN_EMBEDDED_FILE
struct File {
  std::string_view name;
  std::string_view bytes;
};
#endif

std::span<const File> ${name}();

}  // namespace tarvelin::embedded
")
  file(CONFIGURE OUTPUT ${cpp} CONTENT "#include \"embedded/${name}.hpp\"

namespace tarvelin::embedded {
namespace {
${tables}
constexpr File files[] = {
${entries}};
}  // namespace

std::span<const File> ${name}() { return files; }

}  // namespace tarvelin::embedded
")
  target_sources(${target} PRIVATE ${cpp})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()
