//===- Config.cpp - Reading the flow configuration ------------------------===//

#include "Config.h"

#include "Escape.h"
#include "JsonText.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/JSON.h"

using namespace llvm;

namespace zo::vetter {

// Indexes the table by the enum's underlying value, so the names must stay in the order Low,
// Medium, High; parseSeverity matches against these same spellings.
const char *severityName(Severity S) {
  static const char *const Names[] = {"low", "medium", "high"};
  return Names[static_cast<unsigned>(S)];
}

// Tries each severity's name in turn. The match is exact and case-sensitive, so "High" is refused.
// On failure S is left untouched.
bool parseSeverity(StringRef Text, Severity &S) {
  for (Severity Each : {Severity::Low, Severity::Medium, Severity::High})
    if (Text == severityName(Each)) {
      S = Each;
      return true;
    }
  return false;
}

// With Listed "corvane::table", the names "corvane::table" and "corvane::table::set" match.
// "corvane::tablex" does not, because "::" must follow the prefix. "corvane::table::" does not
// either: its 16 characters are not more than 14 + 2, so something must come after the separator.
bool nameMatches(StringRef Name, StringRef Listed) {
  return Name == Listed || (Name.size() > Listed.size() + 2 && Name.startswith(Listed) &&
                            Name.substr(Listed.size()).startswith("::"));
}

// True when any entry of List matches Name; an empty list matches nothing.
bool nameListed(StringRef Name, const std::vector<std::string> &List) {
  return any_of(List, [&](const std::string &Listed) { return nameMatches(Name, Listed); });
}

namespace {

// Keys and names come from the file: escaped, they cannot break the line.
Error keyError(const Twine &Key, const Twine &Problem) {
  // Both the dotted key and the problem text go through escaped, because problem texts may quote
  // values taken from the file, such as an unknown source name.
  return createStringError(inconvertibleErrorCode(),
                           "key '" + escaped(Key.str()) + "': " + escaped(Problem.str()));
}

// Reads the members of one object, each at most once, and refuses the
// members it was not asked for. The first error sticks: later reads do
// nothing, and finish() returns it.
class ObjectReader {
public:
  // O is held by reference, so the JSON object must outlive the reader. Path is the dotted prefix
  // of every key the reader reports, and it is empty at the top level.
  ObjectReader(const json::Object &O, std::string Path) : O(O), Path(std::move(Path)) {}

  // With Path "taint.sinks[0]" and Name "what", this gives "taint.sinks[0].what"; with an empty
  // Path it gives just "what".
  std::string key(StringRef Name) const {
    return Path.empty() ? Name.str() : Path + "." + Name.str();
  }

  // Records the name as seen whether or not the member exists, so finish accepts it. It returns
  // null when the member is absent or an error has already been kept, so every typed reader then
  // leaves its output at the Config default.
  const json::Value *take(StringRef Name) {
    Seen.push_back(Name.str());
    return Failed ? nullptr : O.get(Name);
  }

  // Only the first problem is kept, so the reported key is the earliest wrong one in the order the
  // members are read.
  void fail(StringRef Name, const Twine &Problem) {
    if (!Failed)
      Failed = keyError(key(Name), Problem);
  }

  // An absent member leaves Out as it was. A member that is present but not a string, or is an
  // empty string, fails.
  void string(StringRef Name, std::string &Out) {
    if (const json::Value *V = take(Name)) {
      Optional<StringRef> S = V->getAsString();
      if (!S || S->empty())
        return fail(Name, "expected a non-empty string");
      Out = S->str();
    }
  }

  // Out is cleared only once the value is known to be an array, so a listed key replaces the
  // default list rather than extending it. A bad item stops the loop with an error.
  void strings(StringRef Name, std::vector<std::string> &Out) {
    const json::Value *V = take(Name);
    if (!V)
      return;
    const json::Array *A = V->getAsArray();
    if (!A)
      return fail(Name, "expected an array of names");
    Out.clear();
    for (const json::Value &Item : *A) {
      Optional<StringRef> S = Item.getAsString();
      if (!S || S->empty())
        return fail(Name, "expected an array of non-empty strings");
      Out.push_back(S->str());
    }
  }

  // The value must be a JSON integer from Least to Most. For example, "version" is read with Least
  // = Most = 1, so a value of 2 or "1" fails with Expected as the message.
  void integer(StringRef Name, uint64_t &Out, uint64_t Least, uint64_t Most,
               const Twine &Expected) {
    if (const json::Value *V = take(Name)) {
      Optional<int64_t> N = V->getAsInteger();
      if (!N || *N < int64_t(Least) || uint64_t(*N) > Most)
        return fail(Name, Expected);
      Out = uint64_t(*N);
    }
  }

  // Returns the nested object only when it is present, is an object, and no error has been kept;
  // otherwise it returns null, and the caller skips that section.
  const json::Object *object(StringRef Name) {
    const json::Value *V = take(Name);
    if (V && !V->getAsObject())
      fail(Name, "expected an object");
    return V && !Failed ? V->getAsObject() : nullptr;
  }

  // Presence is tested before strings runs, because strings leaves Names empty both for an absent
  // key and for []. An absent key must keep the default of all three kinds, while [] sets Out to
  // 0. For example, ["input", "storage"] gives 2 | 4 = 6.
  void sources(StringRef Name, unsigned &Out) {
    std::vector<std::string> Names;
    bool Present = O.get(Name);
    strings(Name, Names);
    if (!Present || Failed)
      return;
    // Reset before the OR loop so the listed kinds replace the default instead of adding to it.
    Out = 0;
    for (const std::string &Each : Names) {
      if (Each == "parameters")
        Out |= SourceParameters;
      else if (Each == "input")
        Out |= SourceInput;
      else if (Each == "storage")
        Out |= SourceStorage;
      else
        return fail(Name, "unknown source '" + Each + "' (expected parameters, input or storage)");
    }
  }

  /// The first error, or one for a member that was not read.
  Error finish() {
    // A kept error wins. Otherwise the first member that no take call named is reported as
    // unknown, under its full dotted key.
    if (Failed)
      return std::move(Failed);
    for (const auto &Member : O)
      if (!is_contained(Seen, Member.first.str()))
        return keyError(key(Member.first), "unknown key");
    return Error::success();
  }

private:
  const json::Object &O;
  std::string Path;
  std::vector<std::string> Seen;
  Error Failed = Error::success();
};

// Each list replaces the Config's list only when its key is present; finish then rejects any other
// key inside "functions".
Error readFunctions(const json::Object &O, Config &C) {
  ObjectReader R(O, "functions");
  R.strings("authChecks", C.AuthChecks);
  R.strings("authQueries", C.AuthQueries);
  R.strings("guards", C.Guards);
  R.strings("storageWrites", C.StorageWrites);
  R.strings("storageReads", C.StorageReads);
  R.strings("inputs", C.Inputs);
  R.strings("outputs", C.Outputs);
  R.strings("events", C.Events);
  R.strings("nondeterministic", C.Nondeterministic);
  return R.finish();
}

// Argument defaults to 0 and must lie from 0 to 15. "function" is required: its check runs after
// the reads, and fail keeps any earlier error instead. When "what" is missing, a name is built,
// e.g. argument 2 of corvane::table::set gives "argument 2 of 'corvane::table::set'".
Error readSink(const json::Object &O, std::string Path, TaintSink &Sink) {
  ObjectReader R(O, std::move(Path));
  uint64_t Argument = 0;
  R.integer("argument", Argument, 0, 15, "expected an argument index from 0 to 15");
  R.string("function", Sink.Function);
  R.string("what", Sink.What);
  R.sources("sources", Sink.Sources);
  if (Sink.Function.empty())
    R.fail("function", "missing");
  Sink.Argument = unsigned(Argument);
  if (Sink.What.empty())
    Sink.What = "argument " + std::to_string(Argument) + " of '" + Sink.Function + "'";
  return R.finish();
}

Error readTaint(const json::Object &O, Config &C) {
  ObjectReader R(O, "taint");
  R.sources("sources", C.TaintSources);
  R.strings("sanitizers", C.Sanitizers);
  R.strings("sanitizingCallers", C.SanitizingCallers);
  // Taken through the reader so finish counts "sinks" as seen, but the array is read here. A given
  // list replaces the existing sinks, and the first bad element returns an error naming its index,
  // such as "taint.sinks[1]".
  if (const json::Value *Sinks = R.take("sinks")) {
    const json::Array *A = Sinks->getAsArray();
    if (!A)
      return keyError("taint.sinks", "expected an array of objects");
    C.Sinks.clear();
    for (size_t I = 0; I < A->size(); ++I) {
      std::string Path = "taint.sinks[" + std::to_string(I) + "]";
      const json::Object *SinkObject = (*A)[I].getAsObject();
      if (!SinkObject)
        return keyError(Path, "expected an object");
      C.Sinks.emplace_back();
      if (Error E = readSink(*SinkObject, Path, C.Sinks.back()))
        return E;
    }
  }
  return R.finish();
}

// Each member's key must be one of Known, and its value must be an object holding at most
// "severity" and "enabled". The first error found stops the whole section.
Error readDetectors(const json::Object &O, const std::vector<std::string> &Known, Config &C) {
  for (const auto &Member : O) {
    std::string Id = Member.first.str();
    std::string Path = "detectors." + Id;
    if (!is_contained(Known, Id))
      return keyError(Path, "unknown detector");
    const json::Object *Settings = Member.second.getAsObject();
    if (!Settings)
      return keyError(Path, "expected an object");
    ObjectReader R(*Settings, Path);
    std::string Level;
    R.string("severity", Level);
    Severity S;
    // Level is empty only when "severity" was absent or already failed, since string refuses empty
    // values. So only a present but unrecognised name reaches this fail.
    if (!Level.empty() && !parseSeverity(Level, S))
      R.fail("severity", "expected low, medium or high");
    else if (!Level.empty())
      C.SeverityOverrides[Id] = S;
    // getAsBoolean yields no value for non-booleans, so both true and false pass the check, and
    // false is stored as false.
    if (const json::Value *On = R.take("enabled")) {
      if (!On->getAsBoolean())
        R.fail("enabled", "expected true or false");
      else
        C.Enabled[Id] = *On->getAsBoolean();
    }
    if (Error E = R.finish())
      return E;
  }
  return Error::success();
}

} // namespace

Expected<Config> parseConfig(StringRef Text, const std::vector<std::string> &KnownDetectors) {
  // The text is refused before parsing whenever jsonDepth reports more than MaxJsonDepth.
  if (jsonDepth(Text, MaxJsonDepth) > MaxJsonDepth)
    return createStringError(inconvertibleErrorCode(), "it nests too deeply");
  Expected<json::Value> Root = json::parse(Text);
  if (!Root)
    return createStringError(inconvertibleErrorCode(), "not JSON: " + toString(Root.takeError()));
  if (Error E = checkJsonText(Text, *Root))
    return E;
  const json::Object *O = Root->getAsObject();
  if (!O)
    return createStringError(inconvertibleErrorCode(), "expected a JSON object");

  Config C;
  // An empty path makes top-level keys appear bare in messages.
  ObjectReader R(*O, "");
  // Defaulting to 1 lets an absent "version" through, while the range 1 to 1 refuses any other
  // number.
  uint64_t Version = 1;
  R.integer("version", Version, 1, 1, "unsupported version; vetter reads version 1");
  R.integer("stackSize", C.StackSize, 1, UINT32_MAX, "expected a positive integer");
  R.strings("libraryPaths", C.LibraryPaths);
  R.string("actionRunner", C.ActionRunner);
  R.string("tableClass", C.TableClass);
  // The three sections are only fetched here; their contents are read after finish, so an unknown
  // or ill-typed top-level key is reported before any error inside a section.
  const json::Object *Functions = R.object("functions");
  const json::Object *Taint = R.object("taint");
  const json::Object *Detectors = R.object("detectors");
  if (Error E = R.finish())
    return E;
  // Sections are read in the order functions, taint, detectors, and the first failing section's
  // error is returned.
  if (Functions)
    if (Error E = readFunctions(*Functions, C))
      return E;
  if (Taint)
    if (Error E = readTaint(*Taint, C))
      return E;
  if (Detectors)
    if (Error E = readDetectors(*Detectors, KnownDetectors, C))
      return E;
  return C;
}

} // namespace zo::vetter
