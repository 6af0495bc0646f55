// Splits an amount into equal shares, refusing zero shares, and a signed
// change only into a positive number of shares.
#include <corvane/actions.hpp>

#include <cstdint>

uint64_t share(uint64_t total, uint64_t parts) {
  corvane::check(parts != 0, "at least one share");
  return total / parts;
}

int64_t share_change(int64_t change, int64_t parts) {
  corvane::check(parts > 0, "at least one share");
  return change / parts;
}

int64_t share_debt(int64_t debt, int64_t parts) {
  if (parts <= 0)
    corvane::abort("at least one share");
  return debt % parts;
}

CORVANE_ACTIONS(share, share_change, share_debt)
