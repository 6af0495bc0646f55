// A transfer that trusts the balances: overdrawing wraps around.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(balances, std::string, uint64_t);

void transfer(const std::string &to, uint64_t amount) {
  std::string from = corvane::caller();
  corvane::require_auth(from);
  uint64_t have = balances.get(from).value_or(0);
  uint64_t received = balances.get(to).value_or(0);
  balances.set(from, have - amount);   // expect: arith-overflow
  balances.set(to, received + amount); // expect: arith-overflow
}

CORVANE_ACTIONS(transfer)
