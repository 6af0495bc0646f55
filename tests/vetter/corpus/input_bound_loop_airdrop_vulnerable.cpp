// Credits every account the caller lists, however many.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>
#include <vector>

CORVANE_TABLE(balances, std::string, uint64_t);

void airdrop(const std::vector<std::string> &accounts) {
  corvane::require_auth(corvane::self());
  for (const std::string &account : accounts) // expect: input-bound-loop
    balances.set(account, 1);
}

CORVANE_ACTIONS(airdrop)
