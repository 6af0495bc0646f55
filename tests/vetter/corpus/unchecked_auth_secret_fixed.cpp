// The authorization decides whether the note is read.
#include <corvane/actions.hpp>

#include <string>

CORVANE_TABLE(notes, std::string, std::string);

std::string read_note(const std::string &owner) {
  corvane::check(corvane::has_auth(owner), "only the owner reads the note");
  return notes.get(owner).value_or("");
}

CORVANE_ACTIONS(read_note)
