// The admin's authorization guards what only the admin may read.
#include <corvane/actions.hpp>

#include <cstdint>
#include <string>

CORVANE_TABLE(settings, std::string, std::string);

namespace {

bool is_admin() { return corvane::has_auth(settings.get("admin").value_or("")); }

} // namespace

uint64_t fee() {
  corvane::check(is_admin(), "only the admin reads the fee");
  return settings.get("fee").value_or("").size();
}

CORVANE_ACTIONS(fee)
