/*
 * Parses JSON text into a tree through a SAX builder that stops at a nesting limit, so the caller
 * gets either the complete tree or a discarded value.
 */
#include "platform/json/bounded_tree.hpp"

namespace tarvelin::platform::json {

std::string too_deep_text(std::size_t limit) {
  return "nests arrays and objects deeper than " + std::to_string(limit) + " levels";
}

TreeFault read_bounded_tree(std::string_view text, nlohmann::json& out, std::size_t limit) {
  out = nlohmann::json();
  BoundedTreeBuilder builder(out, limit);
  // The last two arguments make text after the value an error and refuse comments.
  const bool ok =
      nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (ok) return TreeFault::none;
  // What was built up to the stop is dropped; its destruction does not recurse.
  out = nlohmann::json(nlohmann::json::value_t::discarded);
  return builder.too_deep() ? TreeFault::too_deep : TreeFault::malformed;
}

nlohmann::json bounded_tree(std::string_view text, std::size_t limit) {
  nlohmann::json out;
  (void)read_bounded_tree(text, out, limit);
  return out;
}

}  // namespace tarvelin::platform::json
