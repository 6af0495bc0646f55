// Draws a winner from the C library's generator, seeded with the clock.
#include <corvane/actions.hpp>

#include <cstdint>
#include <cstdlib>
#include <ctime>

uint64_t draw(uint64_t tickets) {
  corvane::check(tickets > 0, "no tickets");
  std::srand(static_cast<unsigned>(std::time(nullptr))); // expect: nondeterminism
  return static_cast<uint64_t>(std::rand()) % tickets;   // expect: nondeterminism
}

CORVANE_ACTIONS(draw)
