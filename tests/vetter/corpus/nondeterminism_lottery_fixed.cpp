// Draws a winner from the block, the same on every node.
#include <corvane/actions.hpp>
#include <corvane/crypto.hpp>

#include <cstdint>
#include <string>

uint64_t draw(uint64_t tickets) {
  corvane::check(tickets > 0, "no tickets");
  corvane::hash256 seed = corvane::sha256(std::to_string(corvane::block_height()));
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i)
    value = value << 8 | seed[i];
  return value % tickets;
}

// The contract's own, though named like the file call.
__attribute__((noinline)) uint64_t open(uint64_t round) { return round & 0xff; }

uint64_t next_round(uint64_t round) { return open(round) ^ 1; }

CORVANE_ACTIONS(draw, open, next_round)
