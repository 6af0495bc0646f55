// Prices a fee in floating point.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t fee(uint64_t amount) {
  double fee = amount * 0.015; // expect: nondeterminism
  return static_cast<uint64_t>(fee);
}

CORVANE_ACTIONS(fee)
