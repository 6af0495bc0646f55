// A helper answers whether the admin authorized the call; its caller drops
// the answer.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(settings, std::string, std::string);

namespace {

bool is_admin() {
  return corvane::has_auth(settings.get("admin").value_or("")); // expect: unchecked-auth
}

} // namespace

uint64_t fee() {
  is_admin();
  return settings.get("fee").value_or("").size();
}

CORVANE_ACTIONS(fee)
