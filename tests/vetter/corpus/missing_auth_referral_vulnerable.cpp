// Rewards climb a chain of referrers through two helpers that call each
// other. 'settle' is authorized; 'refer' enters the chain from its other
// helper and checks nothing.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(rewards, std::string, uint64_t);

void climb_even(const std::string &account, uint64_t levels);

__attribute__((noinline)) void climb_odd(const std::string &account, uint64_t levels) {
  climb_even(account, levels);
}

__attribute__((noinline)) void climb_even(const std::string &account, uint64_t levels) {
  if (levels > 1)
    climb_odd(account, levels - 1);
  else
    rewards.set(account, 1); // expect: missing-auth
}

void settle(const std::string &account, uint64_t levels) {
  corvane::require_auth(corvane::self());
  climb_even(account, levels);
}

void refer(const std::string &account, uint64_t levels) { climb_odd(account, levels); }

CORVANE_ACTIONS(settle, refer)
