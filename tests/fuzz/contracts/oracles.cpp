// One action per way a call can end, for what ctrfuzz calls a finding and
// what a rejection.
#include <corvane/actions.hpp>

#include <cstdint>
#include <cstdlib>

namespace {
volatile uint32_t sink;

uint32_t deeper(uint32_t n) {
  volatile char frame[256];
  frame[n % sizeof frame] = char(n);
  return deeper(n + 1) + uint32_t(uint8_t(frame[0]));
}
} // namespace

void out_of_bounds() { sink = *reinterpret_cast<volatile uint32_t *>(uintptr_t(0xfffffff0u)); }
void unreachable() { __builtin_trap(); }
uint32_t overflow_stack() { return deeper(0); }
void spin() {
  for (;;)
    sink = sink + 1;
}
void call_abort() { std::abort(); }
void rejected() { corvane::check(false, "never accepted"); }

CORVANE_ACTIONS(out_of_bounds, unreachable, overflow_stack, spin, call_abort, rejected)
