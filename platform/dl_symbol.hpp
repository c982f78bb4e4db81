#pragma once

// Functions of a library opened at run time with dlopen.

#include <dlfcn.h>

namespace tarvelin::platform {

// Reads the function `name` of `library` into `slot`; false when the library
// lacks it (dlerror() then says why).
template <class Fn>
bool bind_symbol(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace tarvelin::platform
