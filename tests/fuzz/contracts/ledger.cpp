// A broken invariant after three calls: open() sets a cap, and deposit()
// checks each amount against the cap but forgets what is already in, so
// the second deposit pushes the total over it.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

namespace {
CORVANE_TABLE(state, std::string, uint64_t);
} // namespace

void open(uint64_t cap) {
  corvane::check(!state.contains("cap"), "the ledger is open already");
  corvane::check(cap > 0 && cap <= 1000, "the cap is 1 to 1000");
  state.set("cap", cap);
  state.set("total", 0);
}

void deposit(uint64_t amount) {
  std::optional<uint64_t> cap = state.get("cap");
  corvane::check(cap.has_value(), "the ledger is not open");
  corvane::check(amount <= *cap, "the amount exceeds the cap");
  state.set("total", state.get("total").value_or(0) + amount);
}

uint64_t total() { return state.get("total").value_or(0); }

bool invariant_total_within_cap() {
  return state.get("total").value_or(0) <= state.get("cap").value_or(0);
}

CORVANE_ACTIONS(open, deposit, total, invariant_total_within_cap)
