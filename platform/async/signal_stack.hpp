#pragma once

// A signal stack for the calling thread. The kernel cannot run a handler of a
// fatal signal on a stack that has overflowed, and each thread needs a stack
// of its own (sigaltstack is per thread), so every thread we start calls this
// first. The stack is freed when the thread ends.

namespace tarvelin::platform::async {

// Idempotent; keeps a stack the thread already has (set by a sanitizer or
// an earlier call). Failure leaves the thread without one, as before.
void ensure_signal_stack() noexcept;

}  // namespace tarvelin::platform::async
