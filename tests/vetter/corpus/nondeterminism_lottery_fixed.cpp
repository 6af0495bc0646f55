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

CORVANE_ACTIONS(draw)
