//===- Mutator.cpp - Making and changing scenarios ------------------------===//

#include "Mutator.h"

#include "Escape.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/JSON.h"

using namespace llvm;

namespace zo::fuzz {

// Values nest through vectors, maps and structs; past this depth vectors
// and maps are made empty, so that a type that reaches itself ends.
constexpr unsigned MaxMadeDepth = 6;
// Strings and containers the generator makes stay short: contracts branch
// on content far more often than on size.
constexpr unsigned MaxMadeItems = 4;
constexpr unsigned MaxMadeStringBytes = 24;
// Changes grow them up to this.
constexpr unsigned MaxChangedItems = 4 * MaxMadeItems;

uint64_t Random::next() {
  // splitmix64
  uint64_t Z = (State += 0x9e3779b97f4a7c15ull);
  Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ull;
  Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebull;
  return Z ^ (Z >> 31);
}

//===----------------------------------------------------------------------===//
// Dictionary
//===----------------------------------------------------------------------===//

template <typename T>
void Dictionary::add(std::vector<T> &Values, std::set<T> &Known, size_t &Added, size_t Kept, T V) {
  if (!Known.insert(V).second)
    return;
  if (Values.size() < Capacity) {
    Values.push_back(std::move(V));
    return;
  }
  T &Slot = Values[Kept + Added++ % (Capacity - Kept)];
  Known.erase(Slot);
  Slot = std::move(V);
}

void Dictionary::addInteger(uint64_t V) {
  // 0 and 1 are among the boundaries the generator tries anyway.
  if (V > 1)
    add(Integers, KnownIntegers, IntegersAdded, KeptIntegers, V);
}

void Dictionary::addString(std::string S) {
  // Strings reach the codec as JSON text, which holds UTF-8 only.
  if (!S.empty() && json::isUTF8(S))
    add(Strings, KnownStrings, StringsAdded, KeptStrings, std::move(S));
}

void Dictionary::keep(ArrayRef<std::string> Entries) {
  for (const std::string &E : Entries.take_front(MaxKept)) {
    addString(E);
    StringRef Text(E);
    bool Negative = Text.consume_front("-");
    bool Hex = Text.consume_front_insensitive("0x");
    uint64_t V;
    bool Plain = Hex || Text.size() == 1 || !Text.startswith("0");
    if (Plain && all_of(Text, Hex ? isHexDigit : isDigit) && !Text.getAsInteger(Hex ? 16 : 10, V))
      addInteger(Negative ? 0 - V : V);
  }
  KeptIntegers = Integers.size();
  KeptStrings = Strings.size();
}

Expected<std::vector<std::string>> readDictionary(StringRef Text, StringRef Name) {
  std::vector<std::string> Entries;
  SmallVector<StringRef, 64> Lines;
  Text.split(Lines, '\n');
  for (size_t N = 0; N < Lines.size(); ++N) {
    auto Bad = [&](const Twine &Why) {
      return createStringError(inconvertibleErrorCode(),
                               escaped(Name) + ":" + Twine(N + 1) + ": " + Why);
    };
    StringRef Line = Lines[N].trim();
    if (Line.empty() || Line.startswith("#"))
      continue;
    size_t Quote = Line.find('"');
    if (Quote == StringRef::npos)
      return Bad("expected a quoted value");
    StringRef Before = Line.take_front(Quote);
    if (!Before.empty() && (!Before.endswith("=") || !all_of(Before.drop_back(), [](char C) {
          return isAlnum(C) || C == '_' || C == '-' || C == '@';
        })))
      return Bad("expected `\"value\"` or `name=\"value\"`");
    std::string Value;
    size_t At = Quote + 1;
    for (; At < Line.size() && Line[At] != '"'; ++At) {
      if (Line[At] != '\\') {
        Value += Line[At];
        continue;
      }
      if (++At == Line.size())
        return Bad("the value ends in the middle of an escape");
      if (Line[At] == '\\' || Line[At] == '"') {
        Value += Line[At];
        continue;
      }
      if (Line[At] != 'x' || At + 2 >= Line.size() || !isHexDigit(Line[At + 1]) ||
          !isHexDigit(Line[At + 2]))
        return Bad("bad escape: use \\\\, \\\" or \\xNN");
      Value += char(hexFromNibbles(Line[At + 1], Line[At + 2]));
      At += 2;
    }
    if (At >= Line.size())
      return Bad("the value has no closing quote");
    if (At + 1 != Line.size())
      return Bad("unexpected text after the value");
    if (Value.empty())
      return Bad("the value is empty");
    Entries.push_back(std::move(Value));
  }
  return Entries;
}

void Dictionary::learn(const CallTrace &Trace) {
  for (const CallTrace::Comparison &C : Trace.Comparisons) {
    addInteger(C.A);
    // The other operand of a comparison with a constant is the input.
    if (!C.Constant)
      addInteger(C.B);
  }
  if (Trace.Compared)
    for (const auto &[A, B] : *Trace.Compared) {
      addString(A);
      addString(B);
    }
}

//===----------------------------------------------------------------------===//
// Values
//===----------------------------------------------------------------------===//

/// One of \p Values, not empty.  A dictionary file's values, the first
/// \p Kept, are a few among many learned: half the time, one of them.
template <typename T>
static const T &pickFavouringKept(Random &Rng, const std::vector<T> &Values, size_t Kept) {
  return Kept && Rng.oneIn(2) ? Values[Rng.below(Kept)] : Rng.pick(Values);
}

uint64_t Mutator::makeInteger(const abi::Type &T) {
  uint64_t Max = T.Bits >= 64 ? ~0ull : (1ull << T.Bits) - 1;
  uint64_t SignBit = 1ull << (T.Bits - 1);
  switch (Rng.below(6)) {
  case 0: { // a boundary
    const uint64_t Boundaries[] = {0,       1,           2,           Max,     Max - 1,
                                   SignBit, SignBit - 1, SignBit + 1, Max >> 1};
    return truncated(T, Boundaries[Rng.below(std::size(Boundaries))]);
  }
  case 1: // small, either sign
    return truncated(T, Rng.oneIn(4) ? 0 - Rng.below(17) : Rng.below(17));
  case 2:
  case 3: { // a value the contract compared with, or next to one
    if (Dict.integers().empty())
      return truncated(T, Rng.below(1001));
    uint64_t V = pickFavouringKept(Rng, Dict.integers(), Dict.keptIntegers());
    const int64_t Nudge[] = {0, 0, 0, 1, -1};
    return truncated(T, V + uint64_t(Nudge[Rng.below(std::size(Nudge))]));
  }
  case 4: // a power of two
    return truncated(T, 1ull << Rng.below(T.Bits));
  default:
    return truncated(T, Rng.next());
  }
}

std::string Mutator::makeString() {
  switch (Rng.below(5)) {
  case 0:
  case 1:
    return Rng.pick(Options.Accounts);
  case 2:
    if (!Dict.strings().empty())
      return pickFavouringKept(Rng, Dict.strings(), Dict.keptStrings());
    [[fallthrough]];
  case 3:
    return Rng.oneIn(3) ? std::string() : std::string(1, char('a' + Rng.below(26)));
  default: {
    std::string S(1 + Rng.below(MaxMadeStringBytes), ' ');
    for (char &C : S)
      C = char(' ' + Rng.below(95));
    return S;
  }
  }
}

void Mutator::dropRepeatedKeys(ArgValue &Map) {
  std::vector<ArgValue> Kept;
  for (size_t I = 0; I + 1 < Map.Items.size(); I += 2) {
    bool Repeated = false;
    for (size_t J = 0; J < Kept.size() && !Repeated; J += 2)
      Repeated = Kept[J] == Map.Items[I];
    if (Repeated)
      continue;
    Kept.push_back(std::move(Map.Items[I]));
    Kept.push_back(std::move(Map.Items[I + 1]));
  }
  Map.Items = std::move(Kept);
}

ArgValue Mutator::make(const abi::Type &T, unsigned Depth) {
  ArgValue V;
  switch (T.Kind) {
  case abi::Type::Bool:
    V.Bits = Rng.below(2);
    break;
  case abi::Type::Integer:
    V.Bits = makeInteger(T);
    break;
  case abi::Type::String:
    V.Text = makeString();
    break;
  case abi::Type::Vector:
    if (Depth < MaxMadeDepth)
      for (uint64_t N = Rng.below(MaxMadeItems + 1); N > 0; --N)
        V.Items.push_back(make(*T.Element, Depth + 1));
    break;
  case abi::Type::Map:
    if (Depth < MaxMadeDepth)
      for (uint64_t N = Rng.below(MaxMadeItems + 1); N > 0; --N) {
        V.Items.push_back(make(*T.Key, Depth + 1));
        V.Items.push_back(make(*T.Element, Depth + 1));
      }
    dropRepeatedKeys(V);
    break;
  case abi::Type::Struct:
    for (const abi::Field &F : T.Fields->Fields)
      V.Items.push_back(make(*F.Ty, Depth + 1));
    break;
  case abi::Type::Void:
    break;
  }
  return V;
}

void Mutator::change(const abi::Type &T, ArgValue &V, unsigned Depth) {
  if (Rng.oneIn(8)) {
    V = make(T, Depth);
    return;
  }
  switch (T.Kind) {
  case abi::Type::Bool:
    V.Bits ^= 1;
    return;
  case abi::Type::Integer:
    switch (Rng.below(4)) {
    case 0:
      V.Bits = truncated(T, V.Bits + 1 + Rng.below(16));
      return;
    case 1:
      V.Bits = truncated(T, V.Bits - 1 - Rng.below(16));
      return;
    case 2:
      V.Bits = truncated(T, V.Bits ^ (1ull << Rng.below(T.Bits)));
      return;
    default:
      V.Bits = makeInteger(T);
      return;
    }
  case abi::Type::String:
    switch (Rng.below(3)) {
    case 0:
      if (V.Text.size() < 2 * MaxMadeStringBytes) {
        V.Text.insert(V.Text.begin() + Rng.below(V.Text.size() + 1), char(' ' + Rng.below(95)));
        return;
      }
      [[fallthrough]];
    case 1:
      if (!V.Text.empty()) {
        V.Text.erase(Rng.below(V.Text.size()), 1);
        return;
      }
      [[fallthrough]];
    default:
      V.Text = makeString();
      return;
    }
  case abi::Type::Vector:
  case abi::Type::Map: {
    bool IsMap = T.Kind == abi::Type::Map;
    size_t Step = IsMap ? 2 : 1;
    size_t Count = V.Items.size() / Step;
    uint64_t Choice = Rng.below(3);
    if (Choice == 0 && Depth < MaxMadeDepth && Count < MaxChangedItems) { // add
      size_t At = Rng.below(Count + 1) * Step;
      if (IsMap)
        V.Items.insert(V.Items.begin() + At, make(*T.Element, Depth + 1));
      V.Items.insert(V.Items.begin() + At, make(IsMap ? *T.Key : *T.Element, Depth + 1));
    } else if (Choice == 1 && Count > 0) { // remove
      size_t At = Rng.below(Count) * Step;
      V.Items.erase(V.Items.begin() + At, V.Items.begin() + At + Step);
    } else if (Count > 0) { // change one: a map's value, or its key now and then
      size_t At = Rng.below(Count) * Step;
      if (IsMap && !Rng.oneIn(4))
        change(*T.Element, V.Items[At + 1], Depth + 1);
      else
        change(IsMap ? *T.Key : *T.Element, V.Items[At], Depth + 1);
    }
    if (IsMap)
      dropRepeatedKeys(V);
    return;
  }
  case abi::Type::Struct: {
    if (V.Items.empty())
      return;
    size_t At = Rng.below(V.Items.size());
    change(*T.Fields->Fields[At].Ty, V.Items[At], Depth + 1);
    return;
  }
  case abi::Type::Void:
    return;
  }
}

//===----------------------------------------------------------------------===//
// Calls and scenarios
//===----------------------------------------------------------------------===//

// Mostly the caller's own authorization, as a wallet signs; now and then
// another's as well, or only another's.
void Mutator::pickCallers(ScenarioCall &C) {
  C.Caller = Rng.pick(Options.Accounts);
  const std::string &Other = Rng.pick(Options.Accounts);
  switch (Rng.below(10)) {
  case 0:
    C.Authorizations = {Other};
    break;
  case 1:
    C.Authorizations = {C.Caller};
    if (Other != C.Caller)
      C.Authorizations.push_back(Other);
    break;
  default:
    C.Authorizations = {C.Caller};
  }
}

void Mutator::finish(ScenarioCall &C) {
  for (int Attempt = 0; Attempt < 8; ++Attempt) {
    if (Error E = encodeInput(C))
      consumeError(std::move(E));
    else
      return;
    C = makeCall();
  }
  // Every type has values the codec takes; only an action whose type
  // nests too deep for it ends here, and it is called with what was made.
}

ScenarioCall Mutator::makeCall() {
  ScenarioCall C;
  C.Action = Rng.pick(Options.Actions);
  pickCallers(C);
  for (const abi::Field &P : C.Action->Params)
    C.Args.push_back(make(*P.Ty, 0));
  return C;
}

Scenario Mutator::generate() {
  Scenario S;
  for (uint64_t N = 1 + Rng.below(Options.Depth); N > 0; --N) {
    S.Calls.push_back(makeCall());
    finish(S.Calls.back());
  }
  return S;
}

Scenario Mutator::mutate(const Scenario &S, const Scenario &Other) {
  if (S.Calls.empty())
    return generate();
  Scenario M = S;
  std::vector<ScenarioCall> &Calls = M.Calls;
  for (uint64_t Changes = 1 + Rng.below(3); Changes > 0; --Changes) {
    size_t At = Rng.below(Calls.size());
    switch (Rng.below(8)) {
    case 0:
    case 1:
    case 2: { // an argument
      ScenarioCall &C = Calls[At];
      if (C.Args.empty()) {
        pickCallers(C);
        break;
      }
      size_t Arg = Rng.below(C.Args.size());
      change(*C.Action->Params[Arg].Ty, C.Args[Arg], 0);
      finish(C);
      break;
    }
    case 3: // who calls
      pickCallers(Calls[At]);
      break;
    case 4: // a new call
      if (Calls.size() < Options.Depth) {
        Calls.insert(Calls.begin() + Rng.below(Calls.size() + 1), makeCall());
        for (ScenarioCall &C : Calls)
          if (C.Input.empty())
            finish(C);
      }
      break;
    case 5: // one call fewer, or the same call again
      if (Calls.size() > 1 && Rng.oneIn(2))
        Calls.erase(Calls.begin() + At);
      else if (Calls.size() < Options.Depth)
        Calls.insert(Calls.begin() + At, Calls[At]);
      break;
    case 6: // two calls swap
      std::swap(Calls[At], Calls[Rng.below(Calls.size())]);
      break;
    default: { // the beginning of this one, the end of the other
      if (Other.Calls.empty())
        break;
      size_t Keep = 1 + Rng.below(Calls.size());
      Calls.resize(Keep);
      for (size_t From = Rng.below(Other.Calls.size());
           From < Other.Calls.size() && Calls.size() < Options.Depth; ++From)
        Calls.push_back(Other.Calls[From]);
      break;
    }
    }
  }
  return M;
}

} // namespace zo::fuzz
