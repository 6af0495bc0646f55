// A transfer that checks both balances before it changes them, and a
// withdrawal that fails when it would overdraw.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(balances, std::string, uint64_t);

void transfer(const std::string &to, uint64_t amount) {
  std::string from = corvane::caller();
  corvane::require_auth(from);
  uint64_t have = balances.get(from).value_or(0);
  corvane::check(have >= amount, "overdrawn");
  uint64_t received = balances.get(to).value_or(0);
  corvane::check(received + amount >= received, "balance overflow");
  balances.set(from, have - amount);
  balances.set(to, received + amount);
}

void withdraw(uint64_t amount) {
  std::string from = corvane::caller();
  corvane::require_auth(from);
  uint64_t have = balances.get(from).value_or(0);
  if (amount > have)
    corvane::check(false, "overdrawn");
  balances.set(from, have - amount);
}

CORVANE_ACTIONS(transfer, withdraw)
