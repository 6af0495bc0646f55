// Rewards scale points by a multiplier the caller picks, or add a bonus to
// any base.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(points, std::string, uint64_t);
CORVANE_EVENT(rewarded, std::string, uint64_t);

uint64_t reward(const std::string &account, uint64_t base, uint64_t multiplier) {
  corvane::require_auth(corvane::self());
  uint64_t earned = base * multiplier; // expect: arith-overflow
  rewarded.emit(account, earned);
  return earned;
}

uint64_t bonus(const std::string &account, uint64_t base) {
  corvane::require_auth(corvane::self());
  uint64_t earned = base + 500; // expect: arith-overflow
  points.set(account, earned);
  return earned;
}

CORVANE_ACTIONS(reward, bonus)
