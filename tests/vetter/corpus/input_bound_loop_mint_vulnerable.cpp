// Mints as many numbered tickets as asked.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(tickets, uint64_t, std::string);

void mint(uint64_t count) {
  std::string owner = corvane::caller();
  corvane::require_auth(owner);
  for (uint64_t i = 0; i < count; ++i) // expect: input-bound-loop
    tickets.set(i, owner);
}

CORVANE_ACTIONS(mint)
