# tarvelin_embed(TARGET NAME FILES...): compiles the files into TARGET as
# byte tables, reachable through the generated header "embedded/NAME.hpp":
#   std::span<const tarvelin::embedded::File> tarvelin::embedded::NAME();
# in the order given (name = file name, bytes = contents). The tables are
# regenerated when a file changes (the files are configure dependencies).
function(tarvelin_embed target name)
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
