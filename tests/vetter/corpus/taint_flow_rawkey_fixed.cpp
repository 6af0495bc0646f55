// Stores a setting in its own table: its keys cannot reach another's.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(balances, std::string, uint64_t);
CORVANE_TABLE(settings, std::string, std::string);

void put(const std::string &key, const std::string &value) {
  corvane::require_auth(corvane::self());
  settings.set(key, value);
}

CORVANE_ACTIONS(put)
