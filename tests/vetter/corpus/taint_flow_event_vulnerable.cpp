// Emits an event under any name the caller picks, forging others' events.
#include <corvane/actions.hpp>

#include <string>

void notify(const std::string &name, const std::string &text) {
  corvane::require_auth(corvane::caller());
  corvane::emit(name, text); // expect: taint-flow
}

CORVANE_ACTIONS(notify)
