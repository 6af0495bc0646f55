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

uint64_t checksum(const std::vector<uint64_t> &amounts) {
  uint64_t sum = 0;
  for (size_t i = 0; i < amounts.size(); ++i) // expect: input-bound-loop
    sum ^= amounts[i];
  return sum;
}

CORVANE_ACTIONS(airdrop, checksum)
