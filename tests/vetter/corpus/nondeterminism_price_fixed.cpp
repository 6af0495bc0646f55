// Prices a fee in basis points, in integers.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t fee(uint64_t amount) {
  corvane::check(amount <= UINT64_MAX / 150, "amount too large");
  return amount * 150 / 10000;
}

CORVANE_ACTIONS(fee)
