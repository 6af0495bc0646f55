// Branches that the coverage test calls some of: each counted line is
// marked, so that the test finds it by its mark.
#include <corvane/actions.hpp>

uint32_t classify(int64_t value) {
  if (value < 0) // mark:first-branch
    return 0;    // mark:negative
  if (value == 0)
    return 1;    // mark:zero
  if (value > 100)
    return 3;    // mark:large
  return 2;      // mark:small
}

// A refusal aborts the call, and the abort counts; a zero divisor traps
// it, and only what the call counted before the trap is read.
uint64_t share(uint64_t amount, uint64_t ways) {
  if (amount == 13)                   // mark:check
    corvane::abort("unlucky amount"); // mark:refused
  uint64_t each = amount / ways;      // mark:divide
  if (each > 1000)
    return 1000;                      // mark:capped
  return each;                        // mark:shared
}

CORVANE_ACTIONS(classify, share)
