// Mints at most 100 numbered tickets per call.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(tickets, uint64_t, std::string);

void mint(uint64_t count) {
  std::string owner = corvane::caller();
  corvane::require_auth(owner);
  // Checking count against 100 before the loop bounds its iterations, so no input-bound-loop
  // finding is expected.
  corvane::check(count <= 100, "at most 100 tickets per call");
  for (uint64_t i = 0; i < count; ++i)
    tickets.set(i, owner);
}

CORVANE_ACTIONS(mint)
