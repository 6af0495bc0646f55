//===- SdkWire.cpp - The SDK's codec, compiled for the host ---------------===//

#include "SdkWire.h"
#include "WireTypes.hpp"

#include <corvane/actions.hpp>

#include <algorithm>
#include <limits>
#include <random>
#include <tuple>
#include <type_traits>

namespace zotest {

// Reached only after a dispatcher below matched the type name, so KnownType is always true here.
// The whole input must decode; Encoded is filled only on success and stays empty for malformed
// bytes.
template <class T> static SdkRoundTrip roundTrip(const std::string &Bytes) {
  SdkRoundTrip R;
  R.KnownType = true;
  T Value{};
  R.Decoded = corvane::wire::decode_all(Bytes, Value);
  if (R.Decoded)
    corvane::wire::encode(R.Encoded, Value);
  return R;
}

// The order the key encoding must reproduce. For scalars and strings it is the built-in operator<.
template <class T> static bool naturalLess(const T &A, const T &B) { return A < B; }
// A Point orders by x, then by label, through std::tie. For example {-1, "b"} < {0, ""}, because x
// decides first.
static bool naturalLess(const Point &A, const Point &B) {
  return std::tie(A.x, A.label) < std::tie(B.x, B.label);
}
// Elements compare with naturalLess in turn, so a proper prefix is smaller: [1] < [1, 0].
template <class T> static bool naturalLess(const std::vector<T> &A, const std::vector<T> &B) {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](const T &X, const T &Y) { return naturalLess(X, Y); });
}

// Key stays empty if the wire bytes do not decode. Wire stays empty if the key does not decode
// back. When both succeed, Wire can be compared with the input bytes.
template <class T> static SdkKey orderedKey(const std::string &Bytes) {
  SdkKey R;
  T Value{};
  R.Decoded = corvane::wire::decode_all(Bytes, Value);
  if (!R.Decoded)
    return R;
  corvane::key::encode(R.Key, Value);
  T Back{};
  if (corvane::key::decode_all(R.Key, Back))
    corvane::wire::encode(R.Wire, Back);
  return R;
}

// Returns 2 when either input fails to decode. A byte comparison only yields -1, 0 or 1, so 2
// never matches it. Values with neither side less than the other give 0.
template <class T> static int compare(const std::string &A, const std::string &B) {
  T X{}, Y{};
  if (!corvane::wire::decode_all(A, X) || !corvane::wire::decode_all(B, Y))
    return 2;
  return naturalLess(X, Y) ? -1 : naturalLess(Y, X) ? 1 : 0;
}

namespace {
using Rng = std::mt19937;

// Picks one of six candidates: each end of the range, 0, 1, -1 and one raw draw. For unsigned T,
// T(-1) equals max, so max comes up more often.
template <class T> void randomize(Rng &R, T &V) {
  if constexpr (std::is_same_v<T, bool>) {
    V = R() % 2;
  } else {
    // Both ends of the range and the values around zero.
    const T Choices[] = {
        std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1), T(-1), T(R())};
    V = Choices[R() % 6];
  }
}
// Length 0 to 3, with each byte drawn from four choices. Empty strings, shared prefixes and
// embedded zeros are therefore frequent.
void randomize(Rng &R, std::string &V) {
  const char Bytes[] = {'\0', '\1', 'a', '\xff'};
  V.assign(R() % 4, 'a');
  for (char &C : V)
    C = Bytes[R() % 4];
}
// x is only -1, 0 or 1, so ties on x are common and the label then decides.
void randomize(Rng &R, Point &V) {
  V.x = int32_t(R() % 3) - 1;
  randomize(R, V.label);
}
template <class T> void randomize(Rng &R, std::vector<T> &V) {
  V.resize(R() % 4);
  for (T &Item : V)
    randomize(R, Item);
}
// Draws up to three keys. A repeated key overwrites its entry through operator[], so the map can
// end up with fewer entries.
template <class K, class T> void randomize(Rng &R, std::map<K, T> &V) {
  V.clear();
  for (unsigned N = R() % 4; N > 0; --N) {
    K Key{};
    randomize(R, Key);
    randomize(R, V[Key]);
  }
}

// std::mt19937 is deterministic, so the same Seed and Count always produce the same encodings.
template <class T> std::vector<std::string> randomValues(unsigned Count, unsigned Seed) {
  Rng R(Seed);
  std::vector<std::string> Values;
  for (unsigned I = 0; I < Count; ++I) {
    T Value{};
    randomize(R, Value);
    Values.emplace_back();
    corvane::wire::encode(Values.back(), Value);
  }
  return Values;
}
} // namespace

// ZO_WIRE_TYPES expands ZO_RANDOM once per listed type, and the first matching text returns. An
// unknown name yields no values.
std::vector<std::string> sdkRandomValues(const std::string &Type, unsigned Count, unsigned Seed) {
#define ZO_RANDOM(id, text)                                                                        \
  if (Type == text)                                                                                \
    return randomValues<wire_types::id>(Count, Seed);
  ZO_WIRE_TYPES(ZO_RANDOM)
#undef ZO_RANDOM
  return {};
}

// An unknown type name returns a default SdkKey, with Decoded false.
SdkKey sdkOrderedKey(const std::string &Type, const std::string &Bytes) {
#define ZO_KEY(id, text)                                                                           \
  if (Type == text)                                                                                \
    return orderedKey<wire_types::id>(Bytes);
  ZO_WIRE_TYPES(ZO_KEY)
#undef ZO_KEY
  return SdkKey();
}

// An unknown type name returns 2, the same result as a decode failure.
int sdkCompare(const std::string &Type, const std::string &A, const std::string &B) {
#define ZO_COMPARE(id, text)                                                                       \
  if (Type == text)                                                                                \
    return compare<wire_types::id>(A, B);
  ZO_WIRE_TYPES(ZO_COMPARE)
#undef ZO_COMPARE
  return 2;
}

// An unknown type name returns KnownType false, which the tests report as a type missing from the
// list.
SdkRoundTrip sdkRoundTrip(const std::string &Type, const std::string &Bytes) {
#define ZO_ROUND_TRIP(id, text)                                                                    \
  if (Type == text)                                                                                \
    return roundTrip<wire_types::id>(Bytes);
  ZO_WIRE_TYPES(ZO_ROUND_TRIP)
#undef ZO_ROUND_TRIP
  return SdkRoundTrip();
}

} // namespace zotest
