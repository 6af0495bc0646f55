//===- Keys.cpp - Table keys in the ordered key encoding -------------------===//

#include "Keys.h"
#include "Codec.h"
#include "Leb128.h"

using namespace llvm;

namespace zo::abi {

namespace {
// Converts one table key between the wire encoding and the ordered key encoding by walking the
// key's type recursively. orderedKey first runs the wire decoder over the input, then toOrdered
// rewrites it. wireKey runs toWire, which itself enforces the ordered encoding's rules, then
// rejects leftover bytes. tableKey and keyOfEntry add or strip the table's name-and-colon prefix,
// and convert only when the interface uses ordered keys (version 2 on). A Bytes cursor is shared
// by the recursive calls, each read consuming from its front.
constexpr unsigned MaxKeyDepth = 64;

Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

/// Reads bytes in order; every read fails when they run out.
class Bytes {
public:
  explicit Bytes(StringRef Data) : Data(Data) {}
  bool empty() const { return Data.empty(); }
  size_t size() const { return Data.size(); }

  // Fails without moving the cursor when fewer than N bytes remain, so a truncated key surfaces as
  // an error at whatever level is reading.
  Expected<StringRef> take(size_t N) {
    if (Data.size() < N)
      return makeError("the key ends early");
    StringRef Taken = Data.take_front(N);
    Data = Data.drop_front(N);
    return Taken;
  }
  Expected<uint8_t> byte() {
    Expected<StringRef> B = take(1);
    if (!B)
      return B.takeError();
    return uint8_t((*B)[0]);
  }
  // Only the shortest LEB128 form is accepted, so each length or count has a single spelling.
  Expected<uint32_t> varuint32() {
    uint32_t Value;
    if (LebError E = readVaruint32(Data, Value, LebForm::ShortestOnly); E != LebError::None)
      return makeError(describe(E));
    return Value;
  }

private:
  StringRef Data;
};

// For signed types this is the top bit of the width, which the callers XOR in. For int8, -1 (0xff)
// becomes 0x7f and 0 becomes 0x80, so negatives sort below non-negatives when the bytes are
// compared. Unsigned types get 0 and pass unchanged.
uint64_t signBit(const Type &T) { return T.Signed ? 1ull << (T.Bits - 1) : 0; }

/// Wire encoding to ordered keys; the input has been checked to decode.
Error toOrdered(const Type &T, Bytes &In, std::string &Out, unsigned Depth) {
  // Bounds the recursion over nested vectors, maps and structs.
  if (Depth == MaxKeyDepth)
    return makeError("the key nests too deep");
  switch (T.Kind) {
  case Type::Bool: {
    Expected<uint8_t> B = In.byte();
    if (!B)
      return B.takeError();
    Out.push_back(char(*B));
    return Error::success();
  }
  case Type::Integer: {
    Expected<StringRef> Raw = In.take(T.Bits / 8);
    if (!Raw)
      return Raw.takeError();
    // The wire integer is little-endian; it is rewritten most significant byte first. For example,
    // uint16 0x0102 goes from wire bytes 02 01 to ordered bytes 01 02, so byte order matches
    // numeric order.
    uint64_t V = 0;
    for (size_t I = 0; I < Raw->size(); ++I)
      V |= uint64_t(uint8_t((*Raw)[I])) << (8 * I);
    V ^= signBit(T);
    for (unsigned I = T.Bits / 8; I-- > 0;)
      Out.push_back(char(V >> (8 * I)));
    return Error::success();
  }
  case Type::String: {
    Expected<uint32_t> N = In.varuint32();
    if (!N)
      return N.takeError();
    Expected<StringRef> Text = In.take(*N);
    if (!Text)
      return Text.takeError();
    // A zero byte inside the text becomes 00 ff, and the string ends in 00 01. Thus "a" gives 61
    // 00 01, which sorts before "ab" (61 62 00 01), because 00 is below any other byte.
    for (char C : *Text) {
      Out.push_back(C);
      if (C == '\0')
        Out.push_back('\xff');
    }
    Out += StringRef("\0\1", 2);
    return Error::success();
  }
  case Type::Vector:
  case Type::Map: {
    Expected<uint32_t> N = In.varuint32();
    if (!N)
      return N.takeError();
    // Each element is preceded by 01 and the list is closed by 00. An empty vector is just 00, and
    // a list that is a prefix of another sorts first.
    for (uint32_t I = 0; I < *N; ++I) {
      Out.push_back('\1');
      if (T.Kind == Type::Map)
        if (Error E = toOrdered(*T.Key, In, Out, Depth + 1))
          return E;
      if (Error E = toOrdered(*T.Element, In, Out, Depth + 1))
        return E;
    }
    Out.push_back('\0');
    return Error::success();
  }
  // Fields are concatenated with no markers, so structs order by their first field, then by the
  // next.
  case Type::Struct:
    for (const Field &F : T.Fields->Fields)
      if (Error E = toOrdered(*F.Ty, In, Out, Depth + 1))
        return E;
    return Error::success();
  case Type::Void:
    break;
  }
  // Only Void reaches here.
  return makeError("void is not a key type");
}

/// Ordered keys to the wire encoding, checking the ordered encoding's
/// rules: one form for each value, map keys strictly ascending.
Error toWire(const Type &T, Bytes &In, std::string &Out, unsigned Depth) {
  if (Depth == MaxKeyDepth)
    return makeError("the key nests too deep");
  switch (T.Kind) {
  case Type::Bool: {
    Expected<uint8_t> B = In.byte();
    if (!B)
      return B.takeError();
    // Rejecting other byte values keeps one form for each value.
    if (*B > 1)
      return makeError("a bool byte is neither 0 nor 1");
    Out.push_back(char(*B));
    return Error::success();
  }
  case Type::Integer: {
    Expected<StringRef> Raw = In.take(T.Bits / 8);
    if (!Raw)
      return Raw.takeError();
    uint64_t V = 0;
    // The reverse of toOrdered: read big-endian, XOR the sign bit back, and write little-endian.
    for (char C : *Raw)
      V = (V << 8) | uint8_t(C);
    V ^= signBit(T);
    for (unsigned I = 0; I < T.Bits / 8; ++I)
      Out.push_back(char(V >> (8 * I)));
    return Error::success();
  }
  case Type::String: {
    std::string Text;
    // Undoes the escaping. 00 01 ends the string, 00 ff is a zero byte in the text, and anything
    // else after 00 is rejected.
    for (;;) {
      Expected<uint8_t> B = In.byte();
      if (!B)
        return B.takeError();
      if (*B != 0) {
        Text.push_back(char(*B));
        continue;
      }
      Expected<uint8_t> Next = In.byte();
      if (!Next)
        return Next.takeError();
      if (*Next == 1)
        break;
      if (*Next != 0xff)
        return makeError("a string holds 0x00 followed by neither 0x01 nor 0xff");
      Text.push_back('\0');
    }
    if (Text.size() > UINT32_MAX)
      return makeError("a string of more than 2^32-1 bytes");
    putVaruint32(Out, uint32_t(Text.size()));
    Out += Text;
    return Error::success();
  }
  case Type::Vector:
  case Type::Map: {
    // The elements are gathered in Items, because the wire form puts the count first and the count
    // is known only after the closing 00.
    std::string Items, PreviousKey;
    uint32_t Count = 0;
    for (;;) {
      Expected<uint8_t> Marker = In.byte();
      if (!Marker)
        return Marker.takeError();
      if (*Marker == 0)
        break;
      if (*Marker != 1)
        return makeError("an element marker is neither 0x00 nor 0x01");
      if (T.Kind == Type::Map) {
        // Rest is a copy of the cursor taken before the key. The Before - In.size() bytes the key
        // consumed are its ordered form, and comparing them with the previous key rejects both
        // duplicates and descending keys.
        size_t Before = In.size();
        Bytes Rest = In;
        if (Error E = toWire(*T.Key, In, Items, Depth + 1))
          return E;
        // Ordered keys compare as their bytes.
        std::string Key = cantFail(Rest.take(Before - In.size())).str();
        if (Count && Key <= PreviousKey)
          return makeError("map keys are not strictly ascending");
        PreviousKey = std::move(Key);
      }
      if (Error E = toWire(*T.Element, In, Items, Depth + 1))
        return E;
      ++Count;
    }
    putVaruint32(Out, Count);
    Out += Items;
    return Error::success();
  }
  case Type::Struct:
    for (const Field &F : T.Fields->Fields)
      if (Error E = toWire(*F.Ty, In, Out, Depth + 1))
        return E;
    return Error::success();
  case Type::Void:
    break;
  }
  return makeError("void is not a key type");
}
} // namespace

Expected<std::string> orderedKey(const Type &T, StringRef Wire) {
  // The decoder holds the wire encoding's rules.
  if (Expected<std::string> Checked = decodeValue(T, Wire); !Checked)
    return Checked.takeError();
  Bytes In(Wire);
  std::string Out;
  if (Error E = toOrdered(T, In, Out, 0))
    return E;
  return Out;
}

// Any bytes after the one value make the key invalid.
Expected<std::string> wireKey(const Type &T, StringRef Key) {
  Bytes In(Key);
  std::string Out;
  if (Error E = toWire(T, In, Out, 0))
    return E;
  if (!In.empty())
    return makeError(Twine(In.size()) + " bytes left after the key");
  return Out;
}

std::string tablePrefix(const Table &Tbl) { return Tbl.Name + ":"; }

// Version 1 stored the wire bytes unchanged after the prefix.
Expected<std::string> tableKey(const Interface &Iface, const Table &Tbl, StringRef Wire) {
  if (!Iface.orderedKeys())
    return tablePrefix(Tbl) + Wire.str();
  Expected<std::string> Key = orderedKey(*Tbl.Key, Wire);
  if (!Key)
    return Key.takeError();
  return tablePrefix(Tbl) + *Key;
}

Expected<std::string> keyOfEntry(const Interface &Iface, const Table &Tbl, StringRef StorageKey) {
  // Only the prefix's length is dropped; the bytes themselves are not compared.
  StringRef Key = StorageKey.drop_front(tablePrefix(Tbl).size());
  if (!Iface.orderedKeys())
    return Key.str();
  return wireKey(*Tbl.Key, Key);
}

} // namespace zo::abi
