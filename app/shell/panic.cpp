#include "app/shell/panic.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>

#include "platform/async/signal_stack.hpp"

namespace tarvelin::app {

namespace {

// Everything the signal path touches is set up front: it may not allocate,
// lock or call anything that is not async-signal-safe.
constexpr int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t max_frames = 64;
constexpr std::size_t trace_capacity = 32 * 1024;
constexpr std::size_t message_capacity = trace_capacity + 1024;
constexpr std::size_t line_capacity = 2 * message_capacity + 256;

std::atomic<int> log_fd{-1};
std::atomic<long> utc_offset{0};
std::atomic<bool> reporting{false};
bool installed = false;
int trace_pipe[2] = {-1, -1};
std::terminate_handler previous_terminate = nullptr;
std::atomic<CrashReporter> crash_reporter{nullptr};
struct sigaction previous_actions[std::size(fatal_signals)];

char trace_text[trace_capacity];
char message_text[message_capacity];
char line_text[line_capacity];

// [SECTION] Signal-safe text building

struct Buffer {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;

  void put(char c) {
    if (size < capacity) data[size++] = c;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void put_unsigned(unsigned long long v, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 || n < min_digits);
    while (n > 0) put(digits[--n]);
  }
  void put_hex(unsigned long long v) {
    put("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
  // JSON string contents: quotes, backslashes and control characters escaped.
  // A cut never splits an escape or a UTF-8 sequence, so the line stays JSON.
  void put_json_escaped(std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      char piece[6];
      std::size_t n = 0;
      if (c == '"' || c == '\\') {
        piece[n++] = '\\';
        piece[n++] = c;
      } else if (c == '\n') {
        piece[n++] = '\\';
        piece[n++] = 'n';
      } else if (c == '\t') {
        piece[n++] = '\\';
        piece[n++] = 't';
      } else if (c == '\r') {
        piece[n++] = '\\';
        piece[n++] = 'r';
      } else if (u < 0x20) {
        for (char e : {'\\', 'u', '0', '0'}) piece[n++] = e;
        piece[n++] = "0123456789abcdef"[u >> 4];
        piece[n++] = "0123456789abcdef"[u & 0xF];
      } else {
        piece[n++] = c;
      }
      if (size + n > capacity) {
        drop_partial_sequence();
        return;
      }
      for (std::size_t i = 0; i < n; ++i) data[size++] = piece[i];
    }
  }
  void drop_partial_sequence() {
    std::size_t back = size;
    while (back > 0 && (static_cast<unsigned char>(data[back - 1]) & 0xC0) == 0x80) --back;
    if (back > 0 && static_cast<unsigned char>(data[back - 1]) >= 0xC0) size = back - 1;
  }
  std::string_view view() const { return {data, size}; }
};

void write_fd(int fd, std::string_view text) {
  while (fd >= 0 && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
}

void put_local_time(Buffer& out, long long seconds, long nanos, long offset) {
  const long long local = seconds + offset;
  long long days = local / 86400;
  long long rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  long long y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  out.put_unsigned(static_cast<unsigned long long>(y < 0 ? 0 : y), 4);
  out.put('-');
  out.put_unsigned(m, 2);
  out.put('-');
  out.put_unsigned(d, 2);
  out.put('T');
  out.put_unsigned(static_cast<unsigned long long>(rest / 3600), 2);
  out.put(':');
  out.put_unsigned(static_cast<unsigned long long>(rest / 60 % 60), 2);
  out.put(':');
  out.put_unsigned(static_cast<unsigned long long>(rest % 60), 2);
  out.put('.');
  out.put_unsigned(static_cast<unsigned long long>(nanos / 1000), 6);
  out.put(offset < 0 ? '-' : '+');
  const long magnitude = offset < 0 ? -offset : offset;
  out.put_unsigned(static_cast<unsigned long long>(magnitude / 3600), 2);
  out.put(':');
  out.put_unsigned(static_cast<unsigned long long>(magnitude / 60 % 60), 2);
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGABRT:
      return "SIGABRT (aborted)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    default:
      return "fatal signal";
  }
}

// The backtrace through a pipe, so that backtrace_symbols_fd's text can be
// folded into one JSON log line instead of raw lines in the log.
std::string_view capture_backtrace() {
  void* frames[max_frames];
  const int count = ::backtrace(frames, static_cast<int>(max_frames));
  if (trace_pipe[1] < 0 || count <= 0) return {};
  ::backtrace_symbols_fd(frames, count, trace_pipe[1]);
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(trace_pipe[0], trace_text + size, trace_capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    if (size == trace_capacity) break;
  }
  return {trace_text, size};
}

// Writes the report: to the log one JSON line "PANIC: {message} at
// {location}", without the trace; to stderr that line and the backtrace.
void report(std::string_view headline, std::string_view location) {
  Buffer message{message_text, message_capacity};
  message.put("PANIC: ");
  message.put(headline);
  message.put(" at ");
  message.put(location);
  const std::string_view line = message.view();

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::size_t size =
      format_panic_line(line_text, line_capacity, now.tv_sec, now.tv_nsec, utc_offset.load(), line);
  write_fd(log_fd.load(), std::string_view(line_text, size));
  write_fd(STDERR_FILENO, line);
  std::string_view trace = capture_backtrace();
  while (!trace.empty() && trace.back() == '\n') trace.remove_suffix(1);
  if (!trace.empty()) {
    write_fd(STDERR_FILENO, "\nbacktrace:\n");
    write_fd(STDERR_FILENO, trace);
  }
  write_fd(STDERR_FILENO, "\n");
}

void put_thread_name(Buffer& out) {
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0]) {
    out.put(" in thread '");
    out.put(std::string_view(name, ::strnlen(name, 16)));
    out.put('\'');
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const bool first = !reporting.exchange(true);
  if (first) {
    char headline_text[256];
    Buffer headline{headline_text, sizeof(headline_text)};
    headline.put(signal_name(sig));
    if (info && info->si_code <= 0) {
      // kill() or raise(): there is no faulting address to name.
      headline.put(" sent by process ");
      headline.put_unsigned(static_cast<unsigned long long>(info->si_pid));
    } else if (sig != SIGABRT && info) {
      headline.put(" at address ");
      headline.put_hex(reinterpret_cast<unsigned long long>(info->si_addr));
    }
    put_thread_name(headline);
    // Where: the instruction that faulted.
    char location_text[32];
    Buffer location{location_text, sizeof(location_text)};
#if defined(__x86_64__)
    if (context) {
      const auto* uc = static_cast<const ucontext_t*>(context);
      location.put_hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)context;
#endif
    if (location.size == 0) location.put("unknown");
    report(headline.view(), location.view());
  }
  // Hand the signal to whatever handled it before us (the default: end the
  // process with it). A fault re-raises when the instruction runs again.
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  }
  ::raise(sig);
}

void on_terminate() {
  if (!reporting.exchange(true)) {
    char headline_text[1024];
    Buffer headline{headline_text, sizeof(headline_text)};
    std::string what = "std::terminate called";
    try {
      what = describe_current_exception();
    } catch (...) {
      // Keeps the fixed text: describing the exception failed as well.
    }
    headline.put(what);
    put_thread_name(headline);
    std::string location = "unknown";
    try {
      void* frames[16];
      const int count = ::backtrace(frames, 16);
      location = crash_location(frames, count);
    } catch (...) {
      // Keeps "unknown": the look-up could not allocate.
    }
    report(headline.view(), location);
    if (CrashReporter reporter = crash_reporter.load()) {
      try {
        reporter(what, location);
      } catch (...) {
        // The report is a courtesy; the crash goes on as it would have.
      }
    }
  }
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

std::size_t format_panic_line(char* out, std::size_t capacity, long long epoch_seconds,
                              long nanoseconds, long utc_offset_seconds, std::string_view message) {
  Buffer line{out, capacity};
  line.put("{\"timestamp\":\"");
  put_local_time(line, epoch_seconds, nanoseconds, utc_offset_seconds);
  line.put("\",\"level\":\"ERROR\",\"target\":\"");
  line.put(panic_target);
  line.put("\",\"message\":\"");
  // Leave room for the closing three characters even when the message is cut.
  Buffer body{out + line.size, capacity > line.size + 3 ? capacity - line.size - 3 : 0};
  body.put_json_escaped(message);
  line.size += body.size;
  line.capacity = capacity;
  line.put("\"}\n");
  return line.size;
}

void set_crash_reporter(CrashReporter reporter) { crash_reporter.store(reporter); }

std::string crash_location(void* const* frames, int count) {
  // The handler's own frames come first, then the runtime that called it,
  // then the code that threw: the first of ours after the runtime's.
  std::string fallback = "unknown";
  bool past_runtime = false;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0 || !info.dli_fname) continue;
    const std::string module = std::filesystem::path(info.dli_fname).filename().string();
    if (module.empty()) continue;
    if (module.starts_with("libstdc++") || module.starts_with("libc.") ||
        module.starts_with("libgcc_s")) {
      past_runtime = true;
      continue;
    }
    const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    char text[32];
    std::snprintf(text, sizeof(text), "+0x%zx", static_cast<std::size_t>(offset));
    if (past_runtime) return module + text;
    if (fallback == "unknown") fallback = module + text;
  }
  return fallback;
}

std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called without an exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of a type that is not std::exception";
  }
}

void install_panic_hook(const std::optional<std::filesystem::path>& log_file) {
  if (log_file) {
    const int fd =
        ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    const int old = log_fd.exchange(fd);
    if (old >= 0) ::close(old);
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t t = now.tv_sec;
  if (::localtime_r(&t, &local)) utc_offset.store(local.tm_gmtoff);
  if (installed) return;
  installed = true;

  // The first backtrace() loads the unwinder, which a signal handler cannot.
  void* warm[2];
  ::backtrace(warm, 2);
  if (::pipe2(trace_pipe, O_CLOEXEC | O_NONBLOCK) != 0) trace_pipe[0] = trace_pipe[1] = -1;

  // A stack overflow leaves no stack to run the handler on; the threads we
  // start get theirs as they begin.
  platform::async::ensure_signal_stack();

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    ::sigaction(fatal_signals[i], &action, &previous_actions[i]);
  }
  previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace tarvelin::app
