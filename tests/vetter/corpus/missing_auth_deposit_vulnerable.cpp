// Anyone can credit any account: deposit forgets to ask for authorization.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(balances, std::string, uint64_t);

void deposit(const std::string &account, uint64_t amount) {
  uint64_t have = balances.get(account).value_or(0);
  corvane::check(have + amount >= have, "balance overflow");
  balances.set(account, have + amount); // expect: missing-auth
}

uint64_t balance(const std::string &account) { return balances.get(account).value_or(0); }

CORVANE_ACTIONS(deposit, balance)
