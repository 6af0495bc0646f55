// Splits an amount into equal shares: zero shares trap, and a signed
// change split -1 ways traps on the lowest value.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t share(uint64_t total, uint64_t parts) {
  return total / parts; // expect: div-by-input
}

int64_t share_change(int64_t change, int64_t parts) {
  corvane::check(parts != 0, "at least one share");
  return change / parts; // expect: div-by-input
}

CORVANE_ACTIONS(share, share_change)
