// Traps only for one 64-bit value: a divide by zero behind a magic number
// that random values do not hit, but the traced comparison gives away.
#include <corvane/actions.hpp>

#include <cstdint>

namespace {
volatile uint64_t divisor = 0;
} // namespace

uint64_t probe(uint64_t key, uint32_t scale) {
  if (key == 0x5eed0fba11c0ffeeull)
    return scale / divisor;
  return key % 7 + scale;
}

CORVANE_ACTIONS(probe)
