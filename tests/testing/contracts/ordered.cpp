// Ordered tables driven by a test against a std::map: entries set and
// erased one at a time, read back in order, backward, by range, and
// erased while a loop walks them.
#include <corvane/actions.hpp>

#include <vector>

struct Seat {
  std::string row;
  int32_t number;
};

CORVANE_TABLE(scores, int64_t, std::string);
CORVANE_TABLE(names, std::string, uint32_t);
CORVANE_TABLE(seats, Seat, bool);

void put(int64_t key, const std::string &value) { scores.set(key, value); }
void drop(int64_t key) { scores.erase(key); }

std::vector<int64_t> keys() {
  std::vector<int64_t> out;
  for (const auto &[key, value] : scores)
    out.push_back(key);
  return out;
}

std::vector<std::string> values_backward() {
  std::vector<std::string> out;
  for (auto it = scores.rbegin(); it != scores.rend(); ++it)
    out.push_back(it->second);
  return out;
}

// The keys from the first not less than `low` to the last not greater than
// `high`.
std::vector<int64_t> between(int64_t low, int64_t high) {
  std::vector<int64_t> out;
  for (auto it = scores.lower_bound(low), end = scores.upper_bound(high); it != end; ++it)
    out.push_back(it->first);
  return out;
}

// Up to `count` keys before the first key not less than `key`, nearest
// first: paging backward from a point.
std::vector<int64_t> before(int64_t key, uint32_t count) {
  std::vector<int64_t> out;
  for (auto it = scores.lower_bound(key); out.size() < count && it != scores.begin();)
    out.push_back((--it)->first);
  return out;
}

// Erases every entry whose key is odd, one way or the other: by the
// iterator erase returns, or by key and then moving on.
uint32_t drop_odd(bool by_key) {
  uint32_t dropped = 0;
  for (auto it = scores.begin(); it != scores.end();) {
    if (it->first % 2 == 0) {
      ++it;
      continue;
    }
    ++dropped;
    if (by_key) {
      scores.erase(it->first);
      ++it;
    } else {
      it = scores.erase(it);
    }
  }
  return dropped;
}

bool has(int64_t key) { return scores.find(key) != scores.end(); }
bool is_empty() { return scores.empty(); }

void name(const std::string &key, uint32_t value) { names.set(key, value); }
std::vector<std::string> all_names() {
  std::vector<std::string> out;
  for (const auto &entry : names)
    out.push_back(entry.first);
  return out;
}

void seat(const std::string &row, int32_t number) { seats.set({row, number}, true); }
std::vector<std::string> all_seats() {
  std::vector<std::string> out;
  for (const auto &[key, taken] : seats)
    out.push_back(key.row + ":" + std::to_string(key.number));
  return out;
}

CORVANE_ACTIONS(put, drop, keys, values_backward, between, before, drop_odd, has, is_empty, name,
                all_names, seat, all_seats)
