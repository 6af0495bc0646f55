// An assert reachable only through a struct argument: an order whose
// quantity is above 1000 and whose kind is "limit" breaks the contract's
// own assumption.
#include <corvane/actions.hpp>

#include <cassert>
#include <cstdint>
#include <string>

struct Order {
  std::string kind;
  uint32_t quantity;
  int64_t price;
};

uint64_t place(const Order &order) {
  corvane::require_auth(corvane::caller());
  corvane::check(order.price > 0, "the price must be positive");
  if (order.kind == "limit" && order.quantity > 1000)
    assert(order.quantity <= 1000 && "limit orders are capped");
  return uint64_t(order.quantity) * uint64_t(order.price);
}

CORVANE_ACTIONS(place)
