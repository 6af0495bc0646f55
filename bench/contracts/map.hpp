// A map-heavy loop: N operations on a std::map<uint32_t, uint64_t> with
// keys drawn from a range of N/2 (so about half find their key): an insert
// or update, a lookup, and every eighth an erase; REPS times, each on a
// new map.  The result folds what the lookups found and the map's final
// size.  (std::unordered_map would need floating point for its load
// factor, which the default x86_64 native image, +soft-float, cannot link.)
#pragma once

#include "workload.hpp"

#include <cstdint>
#include <string>
#include <map>

namespace work {

inline std::string run(uint32_t reps, uint32_t n) {
  uint64_t fold = 0;
  uint64_t range = n / 2 + 1;
  for (uint32_t r = 0; r < reps; ++r) {
    Rng rng(r + 1);
    std::map<uint32_t, uint64_t> m;
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t x = rng.next();
      uint32_t key = uint32_t((x >> 32) % range);
      m[key] += x & 0xffff;
      auto it = m.find(uint32_t((x & 0xffffffff) % range));
      fold = fold * 31 + (it == m.end() ? 7 : it->second);
      if ((i & 7) == 7)
        m.erase(uint32_t((x >> 16) % range));
    }
    fold = fold * 31 + m.size();
  }
  return hex64(fold);
}

} // namespace work
