// The history tool.

#include "core/mcp/bodies.hpp"

namespace tarvelin::core::mcp {

Answer run_get_history(std::string, GetHistory) { co_return fail("todo"); }

}  // namespace tarvelin::core::mcp
