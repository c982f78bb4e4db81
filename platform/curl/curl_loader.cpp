// libcurl is opened at its first call instead of before main: with the
// libraries it links (TLS, LDAP, Kerberos, SSH, IDN: about thirty) its load
// would come before the window's start, while the first call comes from a
// worker beside the first frame. The functions the code base calls are
// defined here and forward to the library's own.
//
// The headers' type-checking macros would rename the variadic definitions.
#define CURL_DISABLE_TYPECHECK
#include "platform/curl/curl_loader.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "platform/dl_symbol.hpp"

namespace {

using tarvelin::platform::bind_symbol;

// Each member takes its type from the declaration in curl.h, so a pointer cannot drift from the
// real signature. Binding stops at the first missing function, which leaves the earlier pointers
// set and the later ones null. Test `loaded` before a call, not the single pointer.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_easy_escape) easy_escape = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_setopt) multi_setopt = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_timeout) multi_timeout = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  bool loaded = false;
};

// Never closed: handles and callbacks live until the process ends.
const Curl& curl() {
  // The language runs this initialiser once, even when several threads arrive together: the others
  // wait until it is done. A failed load is kept just like a good one, so later calls do not try
  // again and the message is printed once.
  static const Curl loaded = [] {
    Curl c;
    // RTLD_LOCAL keeps the library's symbols out of the global scope, where the functions defined
    // below carry the same names. Lookups go through this handle, so dlsym() finds the library's
    // functions and not these forwarders, which would call themselves without end.
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "libcurl could not be opened: %s\n", ::dlerror());
      return c;
    }
    // The chain stops at the first name that is missing. No later dlsym() then replaces the error
    // text, and the message below names the function that failed.
    c.loaded = bind_symbol(library, "curl_global_init", c.global_init) &&
               bind_symbol(library, "curl_free", c.free) &&
               bind_symbol(library, "curl_easy_escape", c.easy_escape) &&
               bind_symbol(library, "curl_slist_append", c.slist_append) &&
               bind_symbol(library, "curl_slist_free_all", c.slist_free_all) &&
               bind_symbol(library, "curl_easy_init", c.easy_init) &&
               bind_symbol(library, "curl_easy_setopt", c.easy_setopt) &&
               bind_symbol(library, "curl_easy_getinfo", c.easy_getinfo) &&
               bind_symbol(library, "curl_easy_perform", c.easy_perform) &&
               bind_symbol(library, "curl_easy_pause", c.easy_pause) &&
               bind_symbol(library, "curl_easy_cleanup", c.easy_cleanup) &&
               bind_symbol(library, "curl_easy_strerror", c.easy_strerror) &&
               bind_symbol(library, "curl_multi_init", c.multi_init) &&
               bind_symbol(library, "curl_multi_setopt", c.multi_setopt) &&
               bind_symbol(library, "curl_multi_add_handle", c.multi_add_handle) &&
               bind_symbol(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
               bind_symbol(library, "curl_multi_perform", c.multi_perform) &&
               bind_symbol(library, "curl_multi_poll", c.multi_poll) &&
               bind_symbol(library, "curl_multi_wakeup", c.multi_wakeup) &&
               bind_symbol(library, "curl_multi_timeout", c.multi_timeout) &&
               bind_symbol(library, "curl_multi_info_read", c.multi_info_read) &&
               bind_symbol(library, "curl_multi_strerror", c.multi_strerror) &&
               bind_symbol(library, "curl_multi_cleanup", c.multi_cleanup);
    if (!c.loaded) std::fprintf(stderr, "libcurl lacks a function: %s\n", ::dlerror());
    return c;
  }();
  return loaded;
}

// The one argument after an option, read as the type the option's number
// range gives it, as libcurl itself reads it.
template <class Fn, class Handle, class Option>
auto forward_option(Fn fn, Handle* handle, Option option, std::va_list args) {
  // Integer division rounds the option down to the base of its range. CURLOPT_URL is 10002 and
  // gives 10000, a pointer; CURLOPT_WRITEFUNCTION is 20011 and gives 20000, a function;
  // CURLOPT_TIMEOUT_MS is 155 and gives 0, a long.
  switch (static_cast<int>(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
      // The caller must have passed a real long. Reading a plain int here is undefined, which is
      // why call sites write 1L and cast their counts.
      return fn(handle, option, va_arg(args, long));
    case CURLOPTTYPE_FUNCTIONPOINT:
      // The callback's own signature is not known here. The pointer only passes through as a
      // generic function pointer, and libcurl reads it back as the type that belongs to the
      // option.
      return fn(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return fn(handle, option, va_arg(args, curl_off_t));
    default:  // object, string, list and blob pointers
      return fn(handle, option, va_arg(args, void*));
  }
}

// A string with static lifetime, so callers treat it like the library's own error texts and do not
// free it.
constexpr const char* not_loaded = "libcurl could not be opened";

}  // namespace

// Only the side effect counts: it runs the static initialiser in curl(). A failure is not reported
// to the caller here but shows in each later call's error value.
void tarvelin::platform::preload_curl() { (void)curl(); }

extern "C" {

// The functions below share one rule when the library is not loaded: easy calls answer
// CURLE_FAILED_INIT, multi calls CURLM_INTERNAL_ERROR, those returning a handle, list or message
// null, and the void ones do nothing.
CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
  if (curl().loaded) curl().free(p);
}

// The string is allocated by libcurl and must go back through curl_free().
char* curl_easy_escape(CURL* handle, const char* string, int length) {
  return curl().loaded ? curl().easy_escape(handle, string, length) : nullptr;
}

// Null means that nothing was appended. The list passed in still belongs to the caller, who has to
// keep the old pointer until the result is checked.
curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  return curl().loaded ? curl().slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

// C++ cannot hand a "..." on to another variadic function, so the single argument is taken out and
// passed again. Once forward_option() has read from `args`, the only thing left to do with it here
// is va_end().
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, option);
  const CURLcode code = forward_option(curl().easy_setopt, handle, option, args);
  va_end(args);
  return code;
}

// Without the library the caller's variable is not written, so it needs a sensible value before
// the call.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  std::va_list args;
  va_start(args, info);
  // Every CURLINFO item is answered through a pointer.
  const CURLcode code = curl().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return curl().loaded ? curl().easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : not_loaded;
}

CURLM* curl_multi_init() { return curl().loaded ? curl().multi_init() : nullptr; }

// Multi options use the same number ranges as easy options, so the same helper picks the
// argument's type.
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  if (!curl().loaded) return CURLM_INTERNAL_ERROR;
  std::va_list args;
  va_start(args, option);
  const CURLMcode code = forward_option(curl().multi_setopt, multi, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().loaded ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

// Without the library this returns at once and does not wait for `timeout_ms`. A loop that ignored
// the error would spin.
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeout_ms,
                          int* ready) {
  return curl().loaded ? curl().multi_poll(multi, extra, count, timeout_ms, ready)
                       : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  return curl().loaded ? curl().multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* timeout_ms) {
  return curl().loaded ? curl().multi_timeout(multi, timeout_ms) : CURLM_INTERNAL_ERROR;
}

// Null also stands for an empty queue, and `left` is written only when the library is loaded.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  return curl().loaded ? curl().multi_strerror(code) : not_loaded;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().loaded ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
