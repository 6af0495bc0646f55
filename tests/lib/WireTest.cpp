//===- WireTest.cpp - The host codec and the SDK's, against one table -----===//
//
// Every vector of tests/wire/vectors.txt is checked against the runner's
// codec here, and against the SDK's codec compiled natively in
// SdkWire.cpp; the end-to-end tests check it inside a contract.
//
//===----------------------------------------------------------------------===//

#include "Codec.h"
#include "Interface.h"
#include "Keys.h"
#include "SdkWire.h"
#include "Vectors.h"

#include "llvm/ADT/StringExtras.h"

#include <gtest/gtest.h>

namespace {

using namespace zo::abi;
using zotest::WireVector;

std::vector<WireVector> vectors() { return zotest::readWireVectors(ZO_WIRE_VECTORS); }

/// An interface that knows the vectors' struct.
Interface pointInterface() {
  Interface I;
  zo::abi::StructType *Point = *I.addStruct("Point");
  Point->Fields = {{"x", *I.parseType("int32")}, {"label", *I.parseType("string")}};
  return I;
}

TEST(WireVectors, HostCodec) {
  Interface I = pointInterface();
  for (const WireVector &V : vectors()) {
    SCOPED_TRACE("vectors.txt:" + std::to_string(V.Line) + ": " + V.Type);
    auto T = I.parseType(V.Type);
    ASSERT_TRUE(bool(T)) << llvm::toString(T.takeError());
    auto Decoded = decodeValue(**T, V.Bytes);
    if (V.malformed()) {
      EXPECT_FALSE(bool(Decoded)) << "decoded " << (Decoded ? *Decoded : "");
      llvm::consumeError(Decoded.takeError());
      continue;
    }
    ASSERT_TRUE(bool(Decoded)) << llvm::toString(Decoded.takeError());
    EXPECT_EQ(*Decoded, V.Json);
    auto Encoded = encodeValue(**T, V.Json);
    ASSERT_TRUE(bool(Encoded)) << llvm::toString(Encoded.takeError());
    EXPECT_EQ(llvm::toHex(*Encoded, true), llvm::toHex(V.Bytes, true));
  }
}

TEST(WireVectors, SdkCodecCompiledNatively) {
  size_t Known = 0;
  for (const WireVector &V : vectors()) {
    SCOPED_TRACE("vectors.txt:" + std::to_string(V.Line) + ": " + V.Type);
    zotest::SdkRoundTrip R = zotest::sdkRoundTrip(V.Type, V.Bytes);
    ASSERT_TRUE(R.KnownType) << "add the type to WireTypes.hpp";
    ++Known;
    EXPECT_EQ(R.Decoded, !V.malformed());
    if (R.Decoded) {
      EXPECT_EQ(llvm::toHex(R.Encoded, true), llvm::toHex(V.Bytes, true));
    }
  }
  EXPECT_GT(Known, 30u);
}

// Every value of the vectors as a table key: the host writes the key the
// SDK writes, both read it back, and the keys' bytes order as the values
// do, for every pair of values of a type.
TEST(WireVectors, OrderedKeysAreTheSdksAndOrderAsTheValues) {
  Interface I = pointInterface();
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> ByType;
  for (const WireVector &V : vectors()) {
    if (V.malformed())
      continue;
    SCOPED_TRACE("vectors.txt:" + std::to_string(V.Line) + ": " + V.Type);
    const Type &T = **I.parseType(V.Type);
    zotest::SdkKey Sdk = zotest::sdkOrderedKey(V.Type, V.Bytes);
    ASSERT_TRUE(Sdk.Decoded);
    EXPECT_EQ(llvm::toHex(Sdk.Wire, true), llvm::toHex(V.Bytes, true));
    auto Key = orderedKey(T, V.Bytes);
    ASSERT_TRUE(bool(Key)) << llvm::toString(Key.takeError());
    EXPECT_EQ(llvm::toHex(*Key, true), llvm::toHex(Sdk.Key, true));
    auto Wire = wireKey(T, *Key);
    ASSERT_TRUE(bool(Wire)) << llvm::toString(Wire.takeError());
    EXPECT_EQ(llvm::toHex(*Wire, true), llvm::toHex(V.Bytes, true));
    // A key with a byte more or less is no key.
    for (const std::string &Damaged : {*Key + '\0', Key->substr(0, Key->size() - 1)}) {
      auto Refused = wireKey(T, Damaged);
      EXPECT_FALSE(bool(Refused)) << llvm::toHex(Damaged, true);
      llvm::consumeError(Refused.takeError());
    }
    ByType[V.Type].emplace_back(V.Bytes, *Key);
  }
  // And values made at random, of every type.
  for (auto &[TypeName, Values] : ByType)
    for (const std::string &Bytes : zotest::sdkRandomValues(TypeName, 40, 11)) {
      auto Key = orderedKey(**I.parseType(TypeName), Bytes);
      ASSERT_TRUE(bool(Key)) << llvm::toString(Key.takeError());
      EXPECT_EQ(llvm::toHex(*Key, true),
                llvm::toHex(zotest::sdkOrderedKey(TypeName, Bytes).Key, true));
      Values.emplace_back(Bytes, *Key);
    }
  size_t Pairs = 0;
  for (const auto &[TypeName, Values] : ByType)
    for (const auto &[WireA, KeyA] : Values)
      for (const auto &[WireB, KeyB] : Values) {
        int Natural = zotest::sdkCompare(TypeName, WireA, WireB);
        int Bytes = KeyA < KeyB ? -1 : KeyB < KeyA ? 1 : 0;
        EXPECT_EQ(Bytes, Natural) << TypeName << ": " << llvm::toHex(WireA, true) << " and "
                                  << llvm::toHex(WireB, true);
        ++Pairs;
      }
  EXPECT_GT(Pairs, 20000u);
}

TEST(WireVectors, HostOrdersMapKeysAsTheSdkDoes) {
  // The host sorts what a caller writes in any order; the SDK then reads
  // the same bytes a contract would have written.
  Interface I = pointInterface();
  auto Encoded = encodeValue(**I.parseType("map<int32,bool>"), "[[2,false],[-1,true]]");
  ASSERT_TRUE(bool(Encoded));
  EXPECT_EQ(llvm::toHex(*Encoded, true), "02ffffffff010200000000");
  EXPECT_TRUE(zotest::sdkRoundTrip("map<int32,bool>", *Encoded).Decoded);
  auto Repeated = encodeValue(**I.parseType("map<string,bool>"), R"({"a": true, "a": false})");
  EXPECT_FALSE(bool(Repeated));
  llvm::consumeError(Repeated.takeError());
}

} // namespace
