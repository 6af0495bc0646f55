// Helpers answer whether the admin or the owner authorized the call; their
// callers drop the answers.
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

__attribute__((noinline)) bool is_owner() {
  return corvane::has_auth(settings.get("owner").value_or(""));
}

uint64_t rate() {
  is_owner(); // expect: unchecked-auth
  return settings.get("rate").value_or("").size();
}

CORVANE_ACTIONS(fee, rate)
