// A trap or an abort three calls below apply, as the input says, for the
// backtrace ctrrun prints.  The markers name the lines the frames point at.
#include <corvane/contract.hpp>

namespace fixture {
[[gnu::noinline]] int deepest(const char *how) {
  if (how[0] == 'a')
    corvane::abort("gave up"); // abort
  volatile int *far = reinterpret_cast<volatile int *>(0x70000000);
  return *far; // trap
}

[[gnu::noinline]] int middle(const char *how) {
  return deepest(how) + 1; // middle
}

[[gnu::noinline]] int outer(const char *how) {
  return middle(how) * 3; // outer
}
// Alike to the byte: a polish that merged them would show one's frame
// under the other's name.
[[gnu::noinline]] int twin_a(const char *how) {
  volatile int *far = reinterpret_cast<volatile int *>(0x70000000 + how[0]);
  return *far;
}

[[gnu::noinline]] int twin_b(const char *how) {
  volatile int *far = reinterpret_cast<volatile int *>(0x70000000 + how[0]);
  return *far;
}
} // namespace fixture

extern "C" void apply() {
  std::string how = corvane::input();
  if (how == "twin a" || how == "twin b") {
    int (*twin)(const char *) = how == "twin a" ? fixture::twin_a : fixture::twin_b;
    corvane::check(twin(how.c_str()) != 7, "unlikely");
    return;
  }
  corvane::check(fixture::outer(how.c_str()) != 7, "unlikely"); // apply
}
