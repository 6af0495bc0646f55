// The same numbers, computed with two variables.
#include <corvane/actions.hpp>

#include <cstdint>

namespace {

uint64_t fibonacci(uint32_t n) {
  uint64_t previous = 0, current = 1;
  for (uint32_t i = 0; i < n % 1200; ++i) {
    uint64_t next = previous + current;
    previous = current;
    current = next;
  }
  return previous;
}

} // namespace

uint64_t fib(uint32_t n) { return fibonacci(n); }

CORVANE_ACTIONS(fib)
