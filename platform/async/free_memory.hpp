#pragma once

// The allocator's side of a long-running window: glibc keeps what a big
// transient (a list read, a recorder round) frees in its arenas, one arena
// for nearly every thread that allocated, so without these the resident set
// stays at its highest point for good.

namespace tarvelin::platform::async {

// Caps the arenas at a few and maps large blocks of their own; call once,
// before any thread starts.
void limit_allocator_arenas();

// Hands the free pages of every arena back to the system; after a big
// transient ends. Calls closer together than a second do nothing.
void give_back_free_memory();

}  // namespace tarvelin::platform::async
