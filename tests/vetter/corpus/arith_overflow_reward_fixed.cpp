// Rewards scale points by a bounded multiplier of a bounded base.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(points, std::string, uint64_t);
CORVANE_EVENT(rewarded, std::string, uint64_t);

uint64_t reward(const std::string &account, uint64_t base, uint64_t multiplier) {
  corvane::require_auth(corvane::self());
  corvane::check(multiplier <= 100 && base <= 1000000000, "reward out of range");
  uint64_t earned = base * multiplier;
  rewarded.emit(account, earned);
  return earned;
}

CORVANE_ACTIONS(reward)
