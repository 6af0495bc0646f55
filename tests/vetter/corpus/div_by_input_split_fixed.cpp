// Splits an amount into equal shares, refusing zero shares.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t share(uint64_t total, uint64_t parts) {
  corvane::check(parts != 0, "at least one share");
  return total / parts;
}

CORVANE_ACTIONS(share)
