// Credits at most 50 accounts per call.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>
#include <vector>

CORVANE_TABLE(balances, std::string, uint64_t);

void airdrop(const std::vector<std::string> &accounts) {
  corvane::require_auth(corvane::self());
  // Capping the list at 50 before the loop bounds its iterations, so the corpus expects no
  // input-bound-loop finding here.
  corvane::check(accounts.size() <= 50, "at most 50 accounts per airdrop");
  for (const std::string &account : accounts)
    balances.set(account, 1);
}

CORVANE_ACTIONS(airdrop)
