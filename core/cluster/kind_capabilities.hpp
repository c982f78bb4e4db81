#pragma once

// What an object of a kind allows beyond what every object allows (details,
// YAML, asking the assistant, delete): one table that the object list, the
// details window, the map's cards, the object actions and the MCP tools ask.
// Kind names are matched exactly: case-sensitive, whole text.

#include <span>
#include <string_view>

namespace tarvelin::core {

struct KindCapabilities {
  bool scalable = false;     // a replica count the scale dialog sets
  bool restartable = false;  // a rolling restart through its pod template
  bool logs = false;
  bool exec = false;  // a shell in one of its containers
  bool metrics = false;
  bool startup = false;  // the start-up timeline
  // The object list offers its events from the row itself (an icon and a
  // menu entry), not only through the details window.
  bool row_events = false;

  friend bool operator==(const KindCapabilities&, const KindCapabilities&) = default;
};

struct KindCapabilityEntry {
  std::string_view kind;
  KindCapabilities allows;
};

// Every kind that allows something; restartable kinds first, in the order
// the texts that name them use.
std::span<const KindCapabilityEntry> kind_capability_table();

// Nothing allowed for a kind not in the table.
KindCapabilities kind_capabilities(std::string_view kind);

}  // namespace tarvelin::core
