// The average of the recorded scores: before the first score, it traps.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(stats, std::string, uint64_t);

uint64_t average() {
  uint64_t sum = stats.get("sum").value_or(0);
  uint64_t count = stats.get("count").value_or(0);
  return sum / count; // expect: div-by-input
}

CORVANE_ACTIONS(average)
