// The current owner authorizes every change, before it is made; notes may
// be kept by the owner or the contract's own account.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(settings, std::string, std::string);

namespace {

// Uses the contract's own account while no owner is stored. Aborts unless that account authorized
// the call.
void require_owner() {
  std::string owner = settings.get("owner").value_or(corvane::self());
  if (!corvane::has_auth(owner))
    corvane::abort("only the owner may do this");
}

void store_owner(const std::string &owner) { settings.set("owner", owner); }

} // namespace

void set_owner(const std::string &owner) {
  // The guard runs before any write, so a refused call aborts before settings changes.
  require_owner();
  store_owner(owner);
}

void retitle(const std::string &title) {
  require_owner();
  settings.set("title", title);
}

// Either authorization is enough. renote uses this answer to decide whether to write.
bool owner_or_self() {
  return corvane::has_auth(settings.get("owner").value_or("")) ||
         corvane::has_auth(corvane::self());
}

void note(const std::string &text) {
  corvane::check(corvane::has_auth(settings.get("owner").value_or("")) ||
                     corvane::has_auth(corvane::self()),
                 "only the owner or the contract writes notes");
  settings.set("note", text);
}

void unnote() {
  if (!corvane::has_auth(settings.get("owner").value_or("")) && !corvane::has_auth(corvane::self()))
    corvane::abort("only the owner or the contract erases notes");
  settings.erase("note");
}

void renote(const std::string &text) {
  // Returns without writing instead of aborting, but the write is still reached only under one of
  // the two authorizations.
  if (!owner_or_self())
    return;
  settings.set("note", text);
}

CORVANE_ACTIONS(set_owner, retitle, note, unnote, renote)
