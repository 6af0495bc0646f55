// Hashes the input in a 16 KiB local buffer: more than the stack holds.
#include <corvane/actions.hpp>

#include <cstdint>
#include <cstring>
#include <string>

std::string digest(const std::string &data) {
  char buffer[16384]; // expect: stack-frame
  size_t size = data.size() < sizeof buffer ? data.size() : sizeof buffer;
  std::memcpy(buffer, data.data(), size);
  char out[32];
  corvane_sha256(buffer, static_cast<uint32_t>(size), out);
  return std::string(out, sizeof out);
}

CORVANE_ACTIONS(digest)
