//===- SdkWire.h - The SDK's codec, compiled for the host -------*- C++ -*-===//
//
// Kept in its own translation unit: the SDK is compiled as contracts are,
// without LLVM's headers around it.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_TESTS_LIB_SDKWIRE_H
#define ZO_TESTS_LIB_SDKWIRE_H

#include <string>
#include <vector>

namespace zotest {

struct SdkRoundTrip {
  bool KnownType = false;
  bool Decoded = false;
  /// The decoded value encoded again.
  std::string Encoded;
};

/// Decodes \p Bytes as the SDK type that \p Type names, as a whole, and
/// encodes the value again.
SdkRoundTrip sdkRoundTrip(const std::string &Type, const std::string &Bytes);

/// The value \p Bytes encodes, as the SDK writes it as a table key in the
/// ordered key encoding, and that key decoded and encoded on the wire again.
struct SdkKey {
  bool Decoded = false;
  std::string Key;
  std::string Wire;
};
SdkKey sdkOrderedKey(const std::string &Type, const std::string &Bytes);

/// How the values of two encodings compare as C++ compares them (fields of
/// a struct in order): -1, 0 or 1.
int sdkCompare(const std::string &Type, const std::string &A, const std::string &B);

/// The encodings of \p Count values of \p Type made from \p Seed: small
/// ranges and the bytes 0x00, 0x01 and 0xff, so that ties and prefixes
/// are common.
std::vector<std::string> sdkRandomValues(const std::string &Type, unsigned Count, unsigned Seed);

} // namespace zotest

#endif
