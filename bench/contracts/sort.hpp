// std::sort over N generated 32-bit integers, REPS times (a new sequence
// each time).  The result folds every sorted sequence, so the sort cannot
// be left out, and says whether each came out in order.
#pragma once

#include "workload.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace work {

inline std::string run(uint32_t reps, uint32_t n) {
  std::vector<uint32_t> v(n);
  uint64_t fold = 0;
  bool ordered = true;
  for (uint32_t r = 0; r < reps; ++r) {
    Rng rng(r + 1);
    for (uint32_t &x : v)
      x = uint32_t(rng.next() >> 32);
    std::sort(v.begin(), v.end());
    for (uint32_t i = 0; i < n; ++i) {
      fold = fold * 1000003 + v[i];
      if (i && v[i - 1] > v[i])
        ordered = false;
    }
  }
  return hex64(fold) + (ordered ? " sorted" : " NOT SORTED");
}

} // namespace work
