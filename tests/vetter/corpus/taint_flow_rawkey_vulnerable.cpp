// Stores a setting under a key the caller writes out in full: it can
// overwrite any table's entries.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(balances, std::string, uint64_t);

void put(const std::string &key, const std::string &value) {
  corvane::require_auth(corvane::self());
  corvane::storage_set(key, value); // expect: taint-flow
}

CORVANE_ACTIONS(put)
