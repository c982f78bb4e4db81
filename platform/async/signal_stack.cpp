#include "platform/async/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace tarvelin::platform::async {

namespace {

// Room for the crash report's backtrace and symbol look-up.
constexpr std::size_t stack_size = 64 * 1024;

class SignalStack {
 public:
  SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    page_ = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 4096L));
    const std::size_t size = std::max<std::size_t>(stack_size, static_cast<std::size_t>(SIGSTKSZ));
    length_ = page_ + (size + page_ - 1) / page_ * page_;
    void* memory = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    // A guard page below, so a handler that overruns faults instead of
    // writing over the memory next to it.
    (void)::mprotect(memory, page_, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page_;
    stack.ss_size = length_ - page_;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, length_);
      return;
    }
    memory_ = memory;
  }
  ~SignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Still in use only inside a handler, which never returns to here.
    if (::sigaltstack(&off, nullptr) == 0) ::munmap(memory_, length_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t length_ = 0;
  std::size_t page_ = 0;
};

}  // namespace

void ensure_signal_stack() noexcept {
  thread_local SignalStack stack;
  (void)stack;
}

}  // namespace tarvelin::platform::async
