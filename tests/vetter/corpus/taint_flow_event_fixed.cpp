// Emits the one event the contract declares.
#include <corvane/actions.hpp>

#include <string>

CORVANE_EVENT(notified, std::string, std::string);

void notify(const std::string &name, const std::string &text) {
  corvane::require_auth(corvane::caller());
  notified.emit(name, text);
}

CORVANE_ACTIONS(notify)
