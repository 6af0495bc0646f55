// The current owner authorizes every change, before it is made.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(settings, std::string, std::string);

namespace {

void require_owner() {
  std::string owner = settings.get("owner").value_or(corvane::self());
  if (!corvane::has_auth(owner))
    corvane::abort("only the owner may do this");
}

void store_owner(const std::string &owner) { settings.set("owner", owner); }

} // namespace

void set_owner(const std::string &owner) {
  require_owner();
  store_owner(owner);
}

void retitle(const std::string &title) {
  require_owner();
  settings.set("title", title);
}

CORVANE_ACTIONS(set_owner, retitle)
