//===- Scenario.cpp - Sequences of action calls, as a fuzzer makes them ---===//

#include "Scenario.h"
#include "Codec.h"
#include "Escape.h"
#include "JsonText.h"

#include "llvm/ADT/StringExtras.h"

using namespace llvm;

namespace zo::fuzz {

static Error scenarioError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// All three fields are compared whatever the type, so fields a type does not use must stay at
// their defaults for equal values to compare equal.
bool operator==(const ArgValue &A, const ArgValue &B) {
  return A.Bits == B.Bits && A.Text == B.Text && A.Items == B.Items;
}

// Widths of 64 and above pass through, which avoids a shift by 64. Example: an 8-bit type turns
// 0x1FF into 0xFF.
uint64_t truncated(const abi::Type &T, uint64_t Bits) {
  return T.Bits >= 64 ? Bits : Bits & ((1ull << T.Bits) - 1);
}

int64_t signedValue(const abi::Type &T, uint64_t Bits) {
  // When the top bit of the width is set, every bit above it is filled. Example: 8 bits, 0xFF
  // becomes -1, while 0x7F stays 127.
  if (T.Bits < 64 && (Bits >> (T.Bits - 1)) & 1)
    Bits |= ~0ull << T.Bits;
  return int64_t(Bits);
}

json::Value toJson(const abi::Type &T, const ArgValue &V) {
  switch (T.Kind) {
  case abi::Type::Bool:
    return V.Bits != 0;
  case abi::Type::Integer:
    if (T.Signed)
      return signedValue(T, V.Bits);
    return truncated(T, V.Bits);
  case abi::Type::String:
    return V.Text;
  case abi::Type::Vector: {
    json::Array Items;
    for (const ArgValue &Item : V.Items)
      Items.push_back(toJson(*T.Element, Item));
    return Items;
  }
  case abi::Type::Map: {
    // Maps with string keys become a JSON object keyed by text; any other key type becomes an
    // array of [key, value] pairs. The loop stops at the last whole pair, so an odd trailing item
    // is dropped.
    bool ByName = T.Key->Kind == abi::Type::String;
    json::Object Named;
    json::Array Pairs;
    for (size_t I = 0; I + 1 < V.Items.size(); I += 2) {
      if (ByName)
        Named[V.Items[I].Text] = toJson(*T.Element, V.Items[I + 1]);
      else
        Pairs.push_back(
            json::Array{toJson(*T.Key, V.Items[I]), toJson(*T.Element, V.Items[I + 1])});
    }
    if (ByName)
      return Named;
    return Pairs;
  }
  case abi::Type::Struct: {
    json::Object Fields;
    // Stops at whichever of fields or items runs out first.
    for (size_t I = 0; I < T.Fields->Fields.size() && I < V.Items.size(); ++I)
      Fields[T.Fields->Fields[I].Name] = toJson(*T.Fields->Fields[I].Ty, V.Items[I]);
    return Fields;
  }
  case abi::Type::Void:
    break;
  }
  llvm_unreachable("void is only a result");
}

json::Object argumentsJson(const ScenarioCall &C) {
  json::Object Args;
  // Expects one ArgValue per parameter, in parameter order, as ScenarioCall documents.
  for (size_t I = 0; I < C.Action->Params.size(); ++I)
    Args[C.Action->Params[I].Name] = toJson(*C.Action->Params[I].Ty, C.Args[I]);
  return Args;
}

static std::string jsonText(json::Value V) {
  std::string Text;
  // Written compactly, on one line, as the codec and a shell argument take it.
  raw_string_ostream(Text) << V;
  return Text;
}

// The input that calls \p A with the arguments \p ArgsText, which the
// codec judges and words the errors of; \p Args as it read them.
static Expected<std::string> encodeArguments(const abi::Action &A, StringRef ArgsText,
                                             abi::Arguments &Args) {
  if (Error E = abi::parseArguments(A, ArgsText, Args))
    return E;
  return abi::encodeCall(A, Args);
}

Error encodeInput(ScenarioCall &C) {
  abi::Arguments Args;
  // The arguments go through JSON text so that the codec alone judges and encodes them, by the
  // same path readCall uses for a file. The parsed Args are thrown away.
  Expected<std::string> Input = encodeArguments(*C.Action, jsonText(argumentsJson(C)), Args);
  if (!Input)
    return Input.takeError();
  C.Input = std::move(*Input);
  return Error::success();
}

std::string writeScenario(const Scenario &S, StringRef Finding) {
  json::Array Calls;
  for (const ScenarioCall &C : S.Calls) {
    json::Array Auth;
    for (const std::string &A : C.Authorizations)
      Auth.push_back(A);
    Calls.push_back(json::Object{{"caller", C.Caller},
                                 {"auth", std::move(Auth)},
                                 {"action", C.Action->Name},
                                 {"args", argumentsJson(C)}});
  }
  json::Object File{{"calls", std::move(Calls)}};
  // The "finding" member is written only when there is one; the file is indented by two spaces and
  // ends in a newline.
  if (!Finding.empty())
    File["finding"] = Finding;
  std::string Text;
  raw_string_ostream OS(Text);
  OS << formatv("{0:2}", json::Value(std::move(File))) << '\n';
  return OS.str();
}

/// \p J, valid for \p T as the codec found, as an argument value;
/// integers are read from their text in \p Numbers, as the codec reads them.
static ArgValue fromJson(const abi::Type &T, const json::Value &J, const NumberTexts &Numbers) {
  // Assumes the codec already accepted J for T, so missing parts fall back to defaults rather than
  // errors.
  ArgValue V;
  switch (T.Kind) {
  case abi::Type::Bool:
    V.Bits = J.getAsBoolean().getValueOr(false);
    break;
  case abi::Type::Integer: {
    // Numbers is keyed by the address of the parsed value, so the exact digits survive even where
    // the parser kept only a double. A string value is used when no number text is recorded.
    auto Number = Numbers.find(&J);
    StringRef Digits =
        Number != Numbers.end() ? StringRef(Number->second) : J.getAsString().getValueOr("");
    bool Negative = Digits.consume_front("-");
    Digits.getAsInteger(10, V.Bits);
    // Negation is done in unsigned arithmetic and then cut to width. Example: int8 "-1" reads as
    // 1, becomes 0xFFFFFFFFFFFFFFFF, then 0xFF.
    V.Bits = truncated(T, Negative ? 0 - V.Bits : V.Bits);
    break;
  }
  case abi::Type::String:
    V.Text = J.getAsString().getValueOr("").str();
    break;
  case abi::Type::Vector:
    if (const json::Array *Items = J.getAsArray())
      for (const json::Value &Item : *Items)
        V.Items.push_back(fromJson(*T.Element, Item, Numbers));
    break;
  case abi::Type::Map:
    // Keys from an object come in the object's iteration order, not the text's, which the "any
    // order" of ArgValue maps allows.
    if (const json::Object *Named = J.getAsObject())
      for (const auto &[Key, Item] : *Named) {
        ArgValue K;
        K.Text = Key.str();
        V.Items.push_back(std::move(K));
        V.Items.push_back(fromJson(*T.Element, Item, Numbers));
      }
    else if (const json::Array *Pairs = J.getAsArray())
      for (const json::Value &Pair : *Pairs) {
        const json::Array &KV = *Pair.getAsArray();
        V.Items.push_back(fromJson(*T.Key, KV[0], Numbers));
        V.Items.push_back(fromJson(*T.Element, KV[1], Numbers));
      }
    break;
  case abi::Type::Struct:
    // Fields are taken in declaration order and looked up by name, so the order in the text does
    // not matter.
    if (const json::Object *Fields = J.getAsObject())
      for (const abi::Field &F : T.Fields->Fields)
        V.Items.push_back(fromJson(*F.Ty, *Fields->get(F.Name), Numbers));
    break;
  case abi::Type::Void:
    break;
  }
  return V;
}

// One element that is not a string rejects the whole list. An empty array is accepted and means no
// authorizations.
static Expected<std::vector<std::string>> readNames(const json::Value &J, StringRef What) {
  const json::Array *Names = J.getAsArray();
  if (!Names)
    return scenarioError(What + " must be an array of account names");
  std::vector<std::string> Result;
  for (const json::Value &Name : *Names) {
    Optional<StringRef> Text = Name.getAsString();
    if (!Text)
      return scenarioError(What + " must be an array of account names");
    Result.push_back(Text->str());
  }
  return Result;
}

/// \p J as JSON text, each number as its text in \p Numbers: LLVM's
/// parser keeps integers beyond 64 bits, or wider than int64 and signed,
/// only as doubles.
static void writeExactly(raw_ostream &OS, const json::Value &J, const NumberTexts &Numbers) {
  // It must walk the very tree whose value addresses key Numbers, or no number would be found and
  // doubles would be written instead.
  if (const json::Array *Items = J.getAsArray()) {
    OS << '[';
    for (size_t I = 0; I < Items->size(); ++I) {
      OS << (I ? "," : "");
      writeExactly(OS, (*Items)[I], Numbers);
    }
    OS << ']';
  } else if (const json::Object *Members = J.getAsObject()) {
    OS << '{';
    bool First = true;
    for (const auto &[Key, Member] : *Members) {
      OS << (First ? "" : ",") << json::Value(Key) << ':';
      First = false;
      writeExactly(OS, Member, Numbers);
    }
    OS << '}';
  } else if (auto Number = Numbers.find(&J); Number != Numbers.end()) {
    OS << Number->second;
  } else {
    OS << J;
  }
}

static Expected<ScenarioCall> readCall(const json::Value &J, const abi::Interface &I,
                                       const NumberTexts &Numbers) {
  // Defaults: the caller is "alice", and with no "auth" the caller alone authorizes. An explicit
  // empty "auth" stays empty.
  const json::Object *O = J.getAsObject();
  if (!O)
    return scenarioError("not an object");
  ScenarioCall C;
  Optional<StringRef> Action = O->getString("action");
  if (!Action)
    return scenarioError("no \"action\" string");
  C.Action = I.find(*Action);
  if (!C.Action)
    return scenarioError("the contract has no action '" + escaped(*Action) + "'");
  if (const json::Value *Caller = O->get("caller")) {
    if (!Caller->getAsString())
      return scenarioError("\"caller\" must be an account name");
    C.Caller = Caller->getAsString()->str();
  } else {
    C.Caller = "alice";
  }
  if (const json::Value *Auth = O->get("auth")) {
    Expected<std::vector<std::string>> Names = readNames(*Auth, "\"auth\"");
    if (!Names)
      return Names.takeError();
    C.Authorizations = std::move(*Names);
  } else {
    C.Authorizations = {C.Caller};
  }
  // Absent args are read as an empty object, which the codec accepts only for an action without
  // parameters.
  std::string ArgsText = "{}";
  if (const json::Value *Args = O->get("args")) {
    ArgsText.clear();
    raw_string_ostream OS(ArgsText);
    writeExactly(OS, *Args, Numbers);
  }
  abi::Arguments Args;
  Expected<std::string> Input = encodeArguments(*C.Action, ArgsText, Args);
  if (!Input)
    return Input.takeError();
  // ArgValues are built from the codec's own parse and number texts (Args.Numbers), not the
  // file's, so they match exactly what was encoded.
  const json::Object &Named = *Args.Value.getAsObject();
  for (const abi::Field &P : C.Action->Params)
    C.Args.push_back(fromJson(*P.Ty, *Named.get(P.Name), Args.Numbers));
  C.Input = std::move(*Input);
  return C;
}

Expected<Scenario> readScenario(StringRef Text, const abi::Interface &I) {
  // Depth is checked on the raw text before parsing, so deeply nested input is refused before the
  // recursive parser sees it.
  if (jsonDepth(Text, MaxJsonDepth) > MaxJsonDepth)
    return scenarioError("the JSON nests deeper than " + Twine(MaxJsonDepth) + " levels");
  Expected<json::Value> Parsed = json::parse(Text);
  if (!Parsed)
    return Parsed.takeError();
  NumberTexts Numbers;
  if (Error E = checkJsonText(Text, *Parsed, &Numbers))
    return E;
  const json::Object *File = Parsed->getAsObject();
  const json::Array *Calls = File ? File->getArray("calls") : nullptr;
  if (!Calls)
    return scenarioError("not a scenario: expected an object with a \"calls\" array");
  Scenario S;
  for (size_t N = 0; N < Calls->size(); ++N) {
    Expected<ScenarioCall> C = readCall((*Calls)[N], I, Numbers);
    if (!C)
      return scenarioError("call " + Twine(N + 1) + ": " + toString(C.takeError()));
    S.Calls.push_back(std::move(*C));
  }
  return S;
}

std::string shellQuoted(StringRef Word) {
  // An empty word is never plain, so it becomes ''. Inside quotes, each single quote closes the
  // quoting, adds an escaped quote and reopens: it's becomes 'it'\''s'.
  bool Plain = !Word.empty() && all_of(Word, [](char C) {
    return isAlnum(C) || StringRef("-_./=,:@%+").contains(C);
  });
  if (Plain)
    return Word.str();
  std::string Quoted = "'";
  for (char C : Word) {
    if (C == '\'')
      Quoted += "'\\''";
    else
      Quoted += C;
  }
  return Quoted + "'";
}

void writeReplayCommands(raw_ostream &OS, const Scenario &S, StringRef Container,
                         uint64_t MaxInstructions, StringRef Store, StringRef Indent) {
  // Deleting the store first makes the replay start empty, as run does.
  OS << Indent << "rm -f " << shellQuoted(Store) << '\n';
  for (const ScenarioCall &C : S.Calls) {
    OS << Indent << "ctrrun --storage=" << shellQuoted(Store)
       << " --max-instructions=" << MaxInstructions << " --caller=" << shellQuoted(C.Caller);
    for (const std::string &A : C.Authorizations)
      OS << " --auth=" << shellQuoted(A);
    // An empty authorization list is spelled out as --no-auth, since no --auth flags at all would
    // not say so.
    if (C.Authorizations.empty())
      OS << " --no-auth";
    OS << ' ' << shellQuoted(Container) << ' ' << shellQuoted(C.Action->Name);
    // The arguments are passed only for actions that take parameters, as one quoted JSON word.
    if (!C.Action->Params.empty())
      OS << ' ' << shellQuoted(jsonText(argumentsJson(C)));
    OS << '\n';
  }
}

} // namespace zo::fuzz
