# Build-time step of tarvelin_embed: writes OUTPUT, a C++ file that holds the
# bytes of INPUT and defines `std::string_view tarvelin::asset_<NAME>()`.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_asset.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes per line keeps the generated file readable in a debugger.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.
#include \"assets/${NAME}.hpp\"

namespace tarvelin {
namespace {
// One extra zero byte so that an empty asset still has an array.
constexpr unsigned char k_bytes[] = {
    ${bytes}0x00};
}  // namespace

std::string_view asset_${NAME}() {
  return std::string_view(reinterpret_cast<const char*>(k_bytes), ${size});
}

}  // namespace tarvelin
")
