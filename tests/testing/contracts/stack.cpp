// A trap (0) or an abort (1) three calls below the action, built with -g,
// for the call stack a result carries; any other number returns.  The markers name the lines the frames
// point at.
#include <corvane/actions.hpp>

#include <cstdint>

namespace stack {
[[gnu::noinline]] uint32_t deepest(uint32_t how) {
  if (how == 1)
    corvane::abort("gave up"); // abort
  if (how == 0) {
    volatile uint32_t *far = reinterpret_cast<volatile uint32_t *>(0x70000000);
    return *far; // trap
  }
  return how;
}

[[gnu::noinline]] uint32_t middle(uint32_t how) {
  return deepest(how) + 1; // middle
}

[[gnu::noinline]] uint32_t outer(uint32_t how) {
  return middle(how) * 3; // outer
}
} // namespace stack

uint32_t fail(uint32_t how) {
  return stack::outer(how); // action
}

CORVANE_ACTIONS(fail)
