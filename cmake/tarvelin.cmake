# Helpers that keep the build free of hand-kept file lists: a layer's library,
# its tests and its benchmarks are found by globbing.

set(TARVELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)

function(tarvelin_options target)
  target_compile_options(${target} PRIVATE ${TARVELIN_WARNINGS})
  # Asio's coroutine support needs this on g++ 12.
  target_compile_options(${target} PRIVATE -fcoroutines)
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED)
  if(TARVELIN_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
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

# tarvelin_tests(NAME DIR DEPS ...): one test executable of every *_test.cpp
# in DIR; each GoogleTest case becomes a ctest test.
function(tarvelin_tests name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarvelin_options(${name})
  target_compile_definitions(${name} PRIVATE
    TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TARVELIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
    target_compile_definitions(${stem} PRIVATE TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# tarvelin_tests_per_file(PREFIX DIR DEPS ...): one test executable per
# *_test.cpp under DIR (recursive), so modules built side by side do not
# break each other's test builds. tests/core/store_test.cpp -> test_core_store.
function(tarvelin_tests_per_file prefix dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${src})
    string(REGEX REPLACE "_test\\.cpp$" "" stem ${rel})
    string(REPLACE "/" "_" stem ${stem})
    set(name ${prefix}_${stem})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    tarvelin_options(${name})
    target_compile_definitions(${name} PRIVATE
      TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TARVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TARVELIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
