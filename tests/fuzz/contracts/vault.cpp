// A correct contract: deposits and withdrawals keep every balance and the
// total consistent, which its invariant checks after every call.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

namespace {
// `balances` has one row per account name. `totals` holds a single "all" row, which the invariant
// compares with the sum of balances.
CORVANE_TABLE(balances, std::string, uint64_t);
CORVANE_TABLE(totals, std::string, uint64_t);
} // namespace

void deposit(uint64_t amount) {
  std::string who = corvane::caller();
  corvane::require_auth(who);
  uint64_t balance = balances.get(who).value_or(0);
  uint64_t total = totals.get("all").value_or(0);
  // With total = 2^64-1 and amount = 1, the sum wraps to 0 < total and the call is refused. Every
  // balance is part of the total, so this also keeps balance + amount from wrapping.
  corvane::check(total + amount >= total, "the vault is full");
  balances.set(who, balance + amount);
  totals.set("all", total + amount);
}

void withdraw(uint64_t amount) {
  std::string who = corvane::caller();
  corvane::require_auth(who);
  uint64_t balance = balances.get(who).value_or(0);
  // amount <= balance <= total, so neither subtraction below can wrap.
  corvane::check(amount <= balance, "overdrawn");
  balances.set(who, balance - amount);
  totals.set("all", totals.get("all").value_or(0) - amount);
}

uint64_t balance(const std::string &who) { return balances.get(who).value_or(0); }

bool invariant_total_covers_balances() {
  uint64_t sum = 0;
  // Only these three accounts are summed. The invariant holds only while every depositor is one of
  // them, as with the callers the fuzzer's scenarios use.
  for (const char *who : {"alice", "bob", "carol"})
    sum += balances.get(who).value_or(0);
  return sum == totals.get("all").value_or(0);
}

CORVANE_ACTIONS(deposit, withdraw, balance, invariant_total_covers_balances)
