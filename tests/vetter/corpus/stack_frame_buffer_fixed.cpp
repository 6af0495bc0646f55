// Hashes the input from a heap buffer.
#include <corvane/actions.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

std::string digest(const std::string &data) {
  // The 16384-byte buffer lives on the heap through std::vector. The frame keeps only out's 32
  // bytes and a few locals, and the copy is capped at the buffer's size.
  std::vector<char> buffer(16384);
  size_t size = data.size() < buffer.size() ? data.size() : buffer.size();
  std::memcpy(buffer.data(), data.data(), size);
  char out[32];
  corvane_sha256(buffer.data(), static_cast<uint32_t>(size), out);
  return std::string(out, sizeof out);
}

CORVANE_ACTIONS(digest)
