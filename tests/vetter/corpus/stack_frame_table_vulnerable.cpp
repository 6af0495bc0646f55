// A helper keeps a 1,200-entry table of 64-bit values on the stack.
#include <corvane/actions.hpp>

#include <cstdint>

namespace {

__attribute__((noinline)) uint64_t fibonacci(uint32_t n) {
  uint64_t values[1200]; // expect: stack-frame
  values[0] = 0;
  values[1] = 1;
  for (uint32_t i = 2; i < 1200; ++i)
    values[i] = values[i - 1] + values[i - 2];
  volatile uint64_t *keep = values;
  return keep[n % 1200];
}

} // namespace

uint64_t fib(uint32_t n) { return fibonacci(n); }

CORVANE_ACTIONS(fib)
