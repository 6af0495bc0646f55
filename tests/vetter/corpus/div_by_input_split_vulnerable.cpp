// Splits an amount into equal shares: zero shares trap.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t share(uint64_t total, uint64_t parts) {
  return total / parts; // expect: div-by-input
}

CORVANE_ACTIONS(share)
