//===- Codec.cpp - Action calls between JSON and the contract encoding -----===//

#include "Codec.h"
#include "Escape.h"
#include "JsonText.h"
#include "Leb128.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>

using namespace llvm;

namespace zo::abi {

namespace {
// Values nest through vectors, maps and structs, a struct may reach itself
// through a vector, and a hostile description may make one reach itself
// directly: recursion stops here.
constexpr unsigned MaxValueDepth = 64;
// How much of a result that does not decode a message shows.
constexpr size_t ShownOutputBytes = 64;

// Every message from this file is a plain string error; callers see only the text, never a
// distinct error code.
Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// A string is laid out as its byte length in unsigned LEB128, then the bytes themselves.
// Decoder::string reads back the same layout.
void putString(std::string &Out, StringRef Text) {
  putVaruint32(Out, uint32_t(Text.size()));
  Out += Text;
}

/// The bits of an integer of \p Bits bits, sign-extended when signed and
/// with the sign bit flipped, so that unsigned order is the integers' order.
uint64_t orderKey(uint64_t Raw, unsigned Bits, bool Signed) {
  // Worked example for int8: -1 is raw 0xFF. It is sign-extended to all ones, then the flip gives
  // 0x7FFF...FF, while 0 becomes 0x8000...00, so -1 sorts below 0. Decoder::decode flips bit 63
  // back to recover the two's complement value.
  if (!Signed)
    return Raw;
  // A 64-bit raw value already fills the word, so only narrower widths need their top bit copied
  // upward; the Bits < 64 test also keeps the shift below 64.
  if (Bits < 64 && (Raw >> (Bits - 1)) & 1)
    Raw |= ~0ull << Bits;
  return Raw ^ (1ull << 63);
}

/// Map keys as their encoding orders them: bytes for strings, big-endian
/// order keys for integers and bools.
std::string sortKey(const Type &Key, StringRef Encoded, StringRef Text) {
  // String keys compare by their raw bytes, which is how both Encoder::encodeMap and
  // Decoder::decodeMap order object keys.
  if (Key.Kind == Type::String)
    return Text.str();
  // Encoded holds the key's little-endian contract bytes: one byte for a bool, Bits/8 bytes for an
  // integer.
  uint64_t Raw = 0;
  for (size_t I = 0; I < Encoded.size(); ++I)
    Raw |= uint64_t(uint8_t(Encoded[I])) << (8 * I);
  uint64_t K = Key.Kind == Type::Integer ? orderKey(Raw, Key.Bits, Key.Signed) : Raw;
  std::string Bytes;
  // Writing the key big-endian makes string comparison agree with numeric order. For example,
  // uint16 256 yields ...01 00 and 255 yields ...00 FF, so 256 sorts after 255.
  for (int Shift = 56; Shift >= 0; Shift -= 8)
    Bytes.push_back(char(K >> Shift));
  return Bytes;
}

// Worked values: int8 gives "-128 to 127" and uint8 gives "0 to 255". uint64 is special-cased
// because shifting by 64 bits is undefined.
std::string range(const Type &T) {
  if (T.Signed)
    return "-" + utostr(1ull << (T.Bits - 1)) + " to " + utostr((1ull << (T.Bits - 1)) - 1);
  return "0 to " + utostr(T.Bits == 64 ? ~0ull : (1ull << T.Bits) - 1);
}

// This supplies the text after "expected" in a type-mismatch message, telling the caller which
// JSON shape the type accepts.
std::string expectation(const Type &T) {
  switch (T.Kind) {
  case Type::Bool:
    return "bool (true or false)";
  case Type::Integer:
    return T.Name + " (an integer, or a string of decimal digits)";
  case Type::String:
    return "string";
  case Type::Vector:
    return T.Name + " (an array)";
  case Type::Map:
    return T.Name +
           (T.Key->Kind == Type::String ? " (an object)" : " (an array of [key, value] pairs)");
  case Type::Struct:
    return escaped(T.Name) + " (an object by field name)";
  case Type::Void:
    break;
  }
  return T.Name;
}

std::string jsonText(const json::Value &V) {
  std::string Text;
  raw_string_ostream(Text) << V;
  return Text;
}

/// A value as a message shows it: one short line, numbers as written.
std::string shown(const json::Value &V, const Arguments &Args) {
  // Arrays and objects are named rather than printed, which keeps a message to one short line.
  if (V.kind() == json::Value::Array)
    return "an array";
  if (V.kind() == json::Value::Object)
    return "an object";
  // JSON text has no control characters to escape.
  auto Number = Args.Numbers.find(&V);
  // Numbers are shown as their original text, taken from Args.Numbers, so a value such as 1e400
  // appears as written rather than as LLVM's parsed double.
  std::string Text = Number != Args.Numbers.end() ? Number->second : jsonText(V);
  // Longer texts are cut to 37 characters plus "...", which makes exactly 40.
  return Text.size() > 40 ? Text.substr(0, 37) + "..." : Text;
}

// The encoder appends the contract encoding of a JSON value of a given Type to Out. Each error
// names the owner and a path such as items[2].name, and integers are read from the number texts
// held in Args.
class Encoder {
public:
  /// \p Owner names what the value belongs to in messages: an action.
  Encoder(StringRef Owner, const Arguments &Args) : Owner(Owner), Args(Args) {}

  Error encode(const Type &T, const json::Value &V, const std::string &Path, unsigned Depth,
               std::string &Out) {
    // Each level of vector, map or struct nesting adds one to Depth, so a description that reaches
    // itself fails here instead of recursing without bound.
    if (Depth == MaxValueDepth)
      return error(Path, "nests deeper than " + Twine(MaxValueDepth) + " levels");
    switch (T.Kind) {
    case Type::Bool:
      if (Optional<bool> B = V.getAsBoolean()) {
        Out.push_back(*B ? 1 : 0);
        return Error::success();
      }
      return wrong(T, V, Path);
    case Type::Integer:
      return encodeInteger(T, V, Path, Out);
    case Type::String:
      if (Optional<StringRef> S = V.getAsString()) {
        // putString stores the length as a 32-bit value, so any longer string is refused here.
        if (S->size() > UINT32_MAX)
          return error(Path, "a string of more than 2^32-1 bytes");
        putString(Out, *S);
        return Error::success();
      }
      return wrong(T, V, Path);
    case Type::Vector: {
      const json::Array *Items = V.getAsArray();
      if (!Items)
        return wrong(T, V, Path);
      // A vector is encoded as its element count followed by the elements back to back, with no
      // separators.
      putVaruint32(Out, uint32_t(Items->size()));
      for (size_t I = 0; I < Items->size(); ++I)
        if (Error E = encode(*T.Element, (*Items)[I], Path + "[" + utostr(I) + "]", Depth + 1, Out))
          return E;
      return Error::success();
    }
    case Type::Map:
      return encodeMap(T, V, Path, Depth, Out);
    case Type::Struct: {
      const json::Object *O = V.getAsObject();
      if (!O)
        return wrong(T, V, Path);
      const std::vector<Field> &Fields = T.Fields->Fields;
      // Of is appended to struct messages so that the caller sees the full field list.
      std::string Of = " of " + escaped(T.Name) + " {" + fieldList(Fields) + "}";
      // Unknown fields are reported before missing ones, so a misspelt field name is shown as the
      // unexpected name.
      if (Optional<std::string> Extra = unexpected(*O, Fields))
        return error(Path, "unexpected field '" + *Extra + "'" + Of);
      // Fields are written in declaration order whatever the JSON member order is. The bytes carry
      // no field names.
      for (const Field &F : Fields) {
        const json::Value *FV = O->get(F.Name);
        if (!FV)
          return error(Path, "missing field '" + escaped(F.Name) + "' (" + F.Ty->Name + ")" + Of);
        if (Error E = encode(*F.Ty, *FV, Path + "." + escaped(F.Name), Depth + 1, Out))
          return E;
      }
      return Error::success();
    }
    case Type::Void:
      break;
    }
    // Void is accepted only as an action result, and decodeResult handles void without calling the
    // encoder.
    llvm_unreachable("void is only a result");
  }

  /// The first member of \p O, in byte order, that \p Fields does not name.
  static Optional<std::string> unexpected(const json::Object &O, const std::vector<Field> &Fields) {
    // Of all unknown members, the one smallest in byte order is reported, so the message does not
    // depend on the object's iteration order. Escaping happens only after the choice, so the
    // comparison uses raw bytes.
    Optional<std::string> First;
    for (const auto &Member : O) {
      StringRef Key = Member.first;
      if (none_of(Fields, [&](const Field &F) { return F.Name == Key; }) &&
          (!First || Key < *First))
        First = Key.str();
    }
    if (First)
      First = escaped(*First);
    return First;
  }

private:
  Error error(const std::string &Path, const Twine &Message) {
    // Messages have the shape "<owner>: argument '<path>': <message>".
    return makeError(escaped(Owner) + ": argument '" + Path + "': " + Message);
  }

  Error wrong(const Type &T, const json::Value &V, const std::string &Path) {
    return error(Path, "expected " + expectation(T) + ", got " + shown(V, Args));
  }

  Error outOfRange(const Type &T, StringRef Value, const std::string &Path) {
    return error(Path, Value + " is out of range for " + T.Name + " (" + range(T) + ")");
  }

  // An integer is read from text alone: either a JSON string or the recorded text of a JSON
  // number. The value is then checked against the type's range and written as Bits/8 little-endian
  // bytes.
  Error encodeInteger(const Type &T, const json::Value &V, const std::string &Path,
                      std::string &Out) {
    // Numbers are read from their text: LLVM's parser clamps integers
    // beyond 64 bits and rounds those with a fraction or exponent.
    std::string Text;
    if (Optional<StringRef> S = V.getAsString())
      Text = S->str();
    else if (V.kind() == json::Value::Number)
      Text = Args.Numbers.at(&V);
    else
      return wrong(T, V, Path);
    StringRef Digits = Text;
    bool Negative = Digits.consume_front("-");
    // Only an optional "-" followed by decimal digits is accepted. "+5", "1.0", "1e3", " 5" and ""
    // are reported as the wrong type, while leading zeros and "-0" pass.
    if (Digits.empty() || !all_of(Digits, isDigit))
      return wrong(T, V, Path);
    uint64_t Magnitude;
    // getAsInteger fails beyond 2^64-1, and such a value is reported with its text as written.
    if (Digits.getAsInteger(10, Magnitude))
      return outOfRange(T, escaped(Text), Path);

    // Worked example: int8 allows magnitudes up to 127 positive and 128 negative. uint8 allows up
    // to 255 positive and only 0 negative, so "-0" passes but "-1" is out of range.
    uint64_t Max =
        T.Signed ? (1ull << (T.Bits - 1)) - 1 : (T.Bits == 64 ? ~0ull : (1ull << T.Bits) - 1);
    uint64_t MaxNegative = T.Signed ? 1ull << (T.Bits - 1) : 0;
    if (Negative ? Magnitude > MaxNegative : Magnitude > Max)
      return outOfRange(T, (Negative ? "-" : "") + utostr(Magnitude), Path);
    // Unsigned negation gives two's complement. For example, -128 becomes 0xFF...80, and its low
    // byte 0x80 is what int8 writes.
    uint64_t Bits = Negative ? 0 - Magnitude : Magnitude;
    for (unsigned I = 0; I < T.Bits / 8; ++I)
      Out.push_back(char(Bits >> (8 * I)));
    return Error::success();
  }

  // Each entry's key and value are encoded into their own buffer. The entries are then sorted by
  // their keys' encoding order and checked for repeats, and only then written after the count.
  // Decoder::decodeMap accepts only strictly ascending keys, so this sort is what makes the output
  // decodable.
  Error encodeMap(const Type &T, const json::Value &V, const std::string &Path, unsigned Depth,
                  std::string &Out) {
    struct Entry {
      std::string Sort, Bytes, Shown;
    };
    std::vector<Entry> Entries;
    if (T.Key->Kind == Type::String) {
      const json::Object *O = V.getAsObject();
      if (!O)
        return wrong(T, V, Path);
      for (const auto &Member : *O) {
        Entry E;
        StringRef Key = Member.first;
        E.Sort = Key.str();
        // Shown is the key as quoted JSON, used both in paths and in the duplicate-key message.
        E.Shown = jsonText(json::Value(Key));
        putString(E.Bytes, Key);
        if (Error Err =
                encode(*T.Element, Member.second, Path + "[" + E.Shown + "]", Depth + 1, E.Bytes))
          return Err;
        Entries.push_back(std::move(E));
      }
    } else {
      const json::Array *Pairs = V.getAsArray();
      if (!Pairs)
        return wrong(T, V, Path);
      for (size_t I = 0; I < Pairs->size(); ++I) {
        std::string At = Path + "[" + utostr(I) + "]";
        const json::Array *Pair = (*Pairs)[I].getAsArray();
        // Each element of the array must itself be an array of exactly two items: the key and the
        // value.
        if (!Pair || Pair->size() != 2)
          return error(At, "expected a [key, value] pair, got " + shown((*Pairs)[I], Args));
        Entry E;
        if (Error Err = encode(*T.Key, (*Pair)[0], At + "[0]", Depth + 1, E.Bytes))
          return Err;
        E.Sort = sortKey(*T.Key, E.Bytes, "");
        E.Shown = shown((*Pair)[0], Args);
        if (Error Err = encode(*T.Element, (*Pair)[1], At + "[1]", Depth + 1, E.Bytes))
          return Err;
        Entries.push_back(std::move(E));
      }
    }
    llvm::sort(Entries, [](const Entry &L, const Entry &R) { return L.Sort < R.Sort; });
    // Sorting places equal keys side by side. For example, uint8 keys written as 1 and "01" both
    // encode to 0x01 and are rejected here.
    for (size_t I = 1; I < Entries.size(); ++I)
      if (Entries[I].Sort == Entries[I - 1].Sort)
        return error(Path, "the key " + Entries[I].Shown + " appears twice");
    putVaruint32(Out, uint32_t(Entries.size()));
    for (const Entry &E : Entries)
      Out += E.Bytes;
    return Error::success();
  }

  StringRef Owner;
  const Arguments &Args;
};

/// Reads values in the contract encoding and writes them as compact JSON.
class Decoder {
public:
  // At is the offset of the next unread byte in Data. Every error reports a byte position measured
  // from the start of Data.
  explicit Decoder(StringRef Data) : Data(Data) {}

  Error decode(const Type &T, raw_ostream &OS, unsigned Depth) {
    if (Depth == MaxValueDepth)
      return error("the value nests deeper than " + Twine(MaxValueDepth) + " levels");
    switch (T.Kind) {
    case Type::Bool: {
      Expected<StringRef> B = take(1, "bool");
      if (!B)
        return B.takeError();
      // Only 0 and 1 are valid bool bytes. At - 1 points the error at the offending byte, which
      // take has already consumed.
      if (uint8_t((*B)[0]) > 1)
        return error("bool byte 0x" + utohexstr(uint8_t((*B)[0])) + " is neither 0 nor 1", At - 1);
      OS << ((*B)[0] ? "true" : "false");
      return Error::success();
    }
    case Type::Integer: {
      Expected<StringRef> Bytes = take(T.Bits / 8, T.Name);
      if (!Bytes)
        return Bytes.takeError();
      uint64_t Raw = 0;
      for (size_t I = 0; I < Bytes->size(); ++I)
        Raw |= uint64_t(uint8_t((*Bytes)[I])) << (8 * I);
      if (T.Signed)
        OS << int64_t(orderKey(Raw, T.Bits, true) ^ (1ull << 63));
      else
        OS << Raw;
      return Error::success();
    }
    case Type::String: {
      Expected<StringRef> S = string();
      if (!S)
        return S.takeError();
      writeString(OS, *S);
      return Error::success();
    }
    case Type::Vector: {
      Expected<uint32_t> N = count();
      if (!N)
        return N.takeError();
      OS << '[';
      for (uint32_t I = 0; I < *N; ++I) {
        if (I)
          OS << ',';
        if (Error E = decode(*T.Element, OS, Depth + 1))
          return E;
      }
      OS << ']';
      return Error::success();
    }
    case Type::Map:
      return decodeMap(T, OS, Depth);
    case Type::Struct: {
      OS << '{';
      bool First = true;
      // The field names come from the type, not the data, and fields are read in declaration
      // order, mirroring the encoder.
      for (const Field &F : T.Fields->Fields) {
        if (!First)
          OS << ',';
        First = false;
        writeString(OS, F.Name);
        OS << ':';
        if (Error E = decode(*F.Ty, OS, Depth + 1))
          return E;
      }
      OS << '}';
      return Error::success();
    }
    case Type::Void:
      break;
    }
    llvm_unreachable("void has no value");
  }

  size_t left() const { return Data.size() - At; }

private:
  Error error(const Twine &Message, size_t Where) {
    return createStringError(inconvertibleErrorCode(), "byte " + Twine(Where) + ": " + Message);
  }
  Error error(const Twine &Message) { return error(Message, At); }

  Expected<StringRef> take(size_t N, const Twine &What) {
    // On failure the position is not advanced, and the message gives both the needed and the
    // remaining byte counts.
    if (left() < N)
      return error(What + " needs " + Twine(N) + " bytes, " + Twine(left()) + " left");
    StringRef Bytes = Data.substr(At, N);
    At += N;
    return Bytes;
  }

  /// Unsigned LEB128 of at most 5 bytes in its shortest form.
  Expected<uint32_t> varuint32() {
    StringRef Rest = Data.drop_front(At);
    uint32_t Value;
    // Because ShortestOnly refuses padded encodings, each count or length has exactly one byte
    // form. Errors point at the start of the number.
    if (LebError E = readVaruint32(Rest, Value, LebForm::ShortestOnly); E != LebError::None)
      return error(describe(E), At);
    // Rest has been advanced past the number, so At is recomputed from how much of Data is left.
    At = Data.size() - Rest.size();
    return Value;
  }

  /// An element count: every element takes at least one byte.
  Expected<uint32_t> count() {
    size_t Start = At;
    Expected<uint32_t> N = varuint32();
    // In this contract encoding every value takes at least one byte; Interface refuses structs
    // without fields so this holds for structs too. A count larger than the bytes left therefore
    // cannot be valid, and is refused before any loop over it is started.
    if (N && *N > left())
      return error("count " + Twine(*N) + " exceeds the " + Twine(left()) + " bytes left", Start);
    return N;
  }

  Expected<StringRef> string() {
    Expected<uint32_t> N = varuint32();
    if (!N)
      return N.takeError();
    return take(*N, "a string of " + Twine(*N) + " bytes");
  }

  // fixUTF8 repairs invalid UTF-8 so that the decoded bytes can be written as a JSON string.
  static void writeString(raw_ostream &OS, StringRef S) { OS << json::Value(json::fixUTF8(S)); }

  Error decodeMap(const Type &T, raw_ostream &OS, unsigned Depth) {
    Expected<uint32_t> N = count();
    if (!N)
      return N.takeError();
    bool Object = T.Key->Kind == Type::String;
    // String-keyed maps come out as JSON objects and all others as arrays of [key, value] pairs,
    // matching what the encoder accepts.
    OS << (Object ? '{' : '[');
    std::string Previous;
    for (uint32_t I = 0; I < *N; ++I) {
      if (I)
        OS << ',';
      size_t Start = At;
      std::string Key;
      if (Object) {
        Expected<StringRef> S = string();
        if (!S)
          return S.takeError();
        writeString(OS, *S);
        OS << ':';
        Key = sortKey(*T.Key, "", *S);
      } else {
        OS << '[';
        if (Error E = decode(*T.Key, OS, Depth + 1))
          return E;
        OS << ',';
        // After the key has been decoded, the bytes between Start and At are exactly its encoding.
        Key = sortKey(*T.Key, Data.slice(Start, At), "");
      }
      // Keys must be strictly ascending in the order the encoder writes them, so each map has a
      // single valid encoding and repeats are refused.
      if (I && Key <= Previous)
        return error(Key == Previous ? "repeated map key" : "map keys out of ascending order",
                     Start);
      Previous = std::move(Key);
      if (Error E = decode(*T.Element, OS, Depth + 1))
        return E;
      if (!Object)
        OS << ']';
    }
    OS << (Object ? '}' : ']');
    return Error::success();
  }

  StringRef Data;
  size_t At = 0;
};

} // namespace

Error parseArguments(const Action &A, StringRef Text, Arguments &Args) {
  // Nesting depth is measured on the raw text before parsing, so that deeply nested text is
  // refused before json::parse builds it.
  if (jsonDepth(Text, MaxJsonDepth) > MaxJsonDepth)
    return makeError(escaped(A.Name) + ": the arguments nest deeper than " + Twine(MaxJsonDepth) +
                     " levels");
  Expected<json::Value> V = json::parse(Text);
  if (!V)
    return makeError(escaped(A.Name) +
                     ": the arguments are not valid JSON: " + toString(V.takeError()));
  Args.Value = std::move(*V);
  // The number texts are keyed by the addresses of values inside Args.Value, which was just
  // replaced, so entries from any earlier parse are discarded.
  Args.Numbers.clear();
  if (Error E = checkJsonText(Text, Args.Value, &Args.Numbers)) {
    // A JSON parse error is reported as invalid JSON, and any other problem as a problem in the
    // arguments.
    StringRef Where =
        E.isA<json::ParseError>() ? ": the arguments are not valid JSON: " : ": in the arguments, ";
    return makeError(escaped(A.Name) + Where + toString(std::move(E)));
  }
  return Error::success();
}

Expected<std::string> encodeCall(const Action &A, const Arguments &Args) {
  // Takes is appended to the messages about the argument object as a whole, listing the parameters
  // the action expects.
  std::string Takes = "; " + escaped(A.Name) + " takes (" + fieldList(A.Params) + ")";
  const json::Object *O = Args.Value.getAsObject();
  if (!O)
    return makeError(escaped(A.Name) +
                     ": the arguments must be a JSON object by parameter "
                     "name, not " +
                     shown(Args.Value, Args) + Takes);
  if (Optional<std::string> Extra = Encoder::unexpected(*O, A.Params))
    return makeError(escaped(A.Name) + ": unexpected argument '" + *Extra + "'" + Takes);

  std::string Input;
  // The call input starts with the action name as a length-prefixed string, followed by each
  // parameter in declaration order with no count.
  putString(Input, A.Name);
  Encoder E(A.Name, Args);
  for (const Field &P : A.Params) {
    const json::Value *V = O->get(P.Name);
    if (!V)
      return makeError(escaped(A.Name) + ": missing argument '" + escaped(P.Name) + "' (" +
                       P.Ty->Name + ")" + Takes);
    // Each parameter starts at depth 0, and its escaped name is the root of the paths in error
    // messages.
    if (Error Err = E.encode(*P.Ty, *V, escaped(P.Name), 0, Input))
      return Err;
  }
  return Input;
}

Expected<std::string> decodeValue(const Type &T, StringRef Bytes) {
  std::string Text;
  raw_string_ostream OS(Text);
  Decoder D(Bytes);
  if (Error E = D.decode(T, OS, 0))
    return E;
  // The value must use up all of Bytes, so any trailing byte is an error.
  if (D.left())
    return makeError(Twine(D.left()) + " bytes left after the value");
  return Text;
}

Expected<std::string> decodeEvent(const Event &E, StringRef Data) {
  std::string Text = "[";
  raw_string_ostream OS(Text);
  Decoder D(Data);
  // Event fields lie back to back with no count. The event's declaration gives their number and
  // types, and each error is prefixed with the index of the field that failed.
  for (size_t Idx = 0; Idx < E.Fields.size(); ++Idx) {
    if (Idx)
      OS << ',';
    if (Error Err = D.decode(*E.Fields[Idx], OS, 0))
      return makeError("field " + Twine(Idx) + ": " + toString(std::move(Err)));
  }
  if (D.left())
    return makeError(Twine(D.left()) + " bytes left after the fields");
  OS << ']';
  return OS.str();
}

Expected<std::string> decodeResult(const Action &A, StringRef Output) {
  auto Decode = [&]() -> Expected<std::string> {
    // A void result must produce no output at all, which decodes to an empty string.
    if (A.Result->Kind != Type::Void)
      return decodeValue(*A.Result, Output);
    if (!Output.empty())
      return makeError("output where none was expected");
    return std::string();
  };
  Expected<std::string> Text = Decode();
  if (Text)
    return Text;

  // A failure shows at most the first 64 bytes of the output in lowercase hex, with "..." when
  // there are more, plus the total size.
  std::string Hex = toHex(Output.take_front(ShownOutputBytes), /*LowerCase=*/true);
  if (Output.size() > ShownOutputBytes)
    Hex += "...";
  return makeError("the result of " + escaped(A.Name) + " does not decode as " + A.Result->Name +
                   ": " + toString(Text.takeError()) +
                   "; the contract and its interface description disagree (output: " +
                   Twine(Output.size()) + " bytes" + (Output.empty() ? "" : ", " + Hex) + ")");
}

Expected<std::string> encodeValue(const Type &T, StringRef Json) {
  // A pseudo-action named "value" with no parameters lets parseArguments and the Encoder be
  // reused, so messages begin with "value:". Unlike encodeCall, any JSON value is accepted here,
  // not only an object.
  Action Value{"value", {}, &T};
  Arguments Args;
  if (Error E = parseArguments(Value, Json, Args))
    return E;
  std::string Bytes;
  if (Error E = Encoder(Value.Name, Args).encode(T, Args.Value, "value", 0, Bytes))
    return E;
  return Bytes;
}

} // namespace zo::abi
