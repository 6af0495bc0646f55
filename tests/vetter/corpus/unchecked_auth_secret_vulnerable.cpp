// The authorization is asked for, and then ignored.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(notes, std::string, std::string);

std::string read_note(const std::string &owner) {
  corvane::has_auth(owner); // expect: unchecked-auth
  return notes.get(owner).value_or("");
}

CORVANE_ACTIONS(read_note)
