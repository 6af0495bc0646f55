// What the three CPU-heavy workloads share: a small deterministic generator
// and hex formatting.  Every header here compiles both as contract code
// (wasm32, libc++) and as native C++ (bench/contracts/native_main.cpp), so
// the same algorithm runs on every tier.
#pragma once

#include <cstdint>
#include <string>

namespace work {

// xorshift64*: the same sequence on every tier.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
};

inline std::string hex64(uint64_t v) {
  static const char Digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (size_t i = 16; i-- > 0; v >>= 4)
    out[i] = Digits[v & 15];
  return out;
}

} // namespace work
