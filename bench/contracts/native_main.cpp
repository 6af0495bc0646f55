// One workload as a native program, the reference: built with
// -DWORKLOAD='"sha256.hpp"' (or sort.hpp, map.hpp), it prints what the
// contract's run action prints (its result as a JSON string and a newline).
//   usage: PROGRAM REPS N
#include WORKLOAD

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  std::string out = work::run(uint32_t(std::strtoul(argv[1], nullptr, 10)),
                              uint32_t(std::strtoul(argv[2], nullptr, 10)));
  std::printf("\"%s\"\n", out.c_str());
  return 0;
}
