// Typed events beside an untyped one; and raw data under a declared name,
// which no contract built with the SDK writes.
#include <corvane/actions.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

struct Move {
  int32_t dx;
  std::string why;
};

CORVANE_EVENT(transferred, std::string, std::string, uint64_t);
CORVANE_EVENT(moved, Move, std::vector<int8_t>, std::map<std::string, bool>);
CORVANE_EVENT(reset);

CORVANE_TABLE(balances, std::string, uint64_t);

void transfer(const std::string &from, const std::string &to, uint64_t amount) {
  balances.set(to, amount);
  transferred.emit(from, to, amount);
  corvane::emit("note", "paid\n" + to);
}

void move(int32_t dx) {
  moved.emit(Move{dx, "step \"1\""}, std::vector<int8_t>{-1, 2}, std::map<std::string, bool>{{"ok", true}});
  reset.emit();
}

void forge(const std::string &data) { corvane::emit("transferred", data); }

} // namespace

CORVANE_ACTIONS(transfer, move, forge)
