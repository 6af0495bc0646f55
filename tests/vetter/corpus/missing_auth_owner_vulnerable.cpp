// The owner is replaced by a helper; the action checks nothing first, and
// the guard in 'retitle' comes after the write.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(settings, std::string, std::string);

namespace {

void store_owner(const std::string &owner) {
  settings.set("owner", owner); // expect: missing-auth
}

} // namespace

void set_owner(const std::string &owner) { store_owner(owner); }

void retitle(const std::string &title) {
  settings.set("title", title); // expect: missing-auth
  std::string owner = settings.get("owner").value_or("");
  if (!corvane::has_auth(owner))
    corvane::abort("only the owner renames");
}

CORVANE_ACTIONS(set_owner, retitle)
