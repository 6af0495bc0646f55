//===- Config.cpp - Reading the flow configuration ------------------------===//

#include "Config.h"

#include "JsonText.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/JSON.h"

using namespace llvm;

namespace zo::vetter {

const char *severityName(Severity S) {
  switch (S) {
  case Severity::Low:
    return "low";
  case Severity::Medium:
    return "medium";
  case Severity::High:
    return "high";
  }
  return "high";
}

bool parseSeverity(StringRef Text, Severity &S) {
  for (Severity Each : {Severity::Low, Severity::Medium, Severity::High})
    if (Text == severityName(Each)) {
      S = Each;
      return true;
    }
  return false;
}

bool nameMatches(StringRef Name, StringRef Listed) {
  return Name == Listed || (Name.size() > Listed.size() + 2 && Name.startswith(Listed) &&
                            Name.substr(Listed.size()).startswith("::"));
}

bool nameListed(StringRef Name, const std::vector<std::string> &List) {
  return any_of(List, [&](const std::string &Listed) { return nameMatches(Name, Listed); });
}

namespace {

Error keyError(const Twine &Key, const Twine &Problem) {
  return createStringError(inconvertibleErrorCode(), "key '" + Key + "': " + Problem);
}

// Reads the members of one object, each at most once, and refuses the
// members it was not asked for.
class ObjectReader {
public:
  ObjectReader(const json::Object &O, std::string Path) : O(O), Path(std::move(Path)) {}

  std::string key(StringRef Name) const {
    return Path.empty() ? Name.str() : Path + "." + Name.str();
  }

  const json::Value *take(StringRef Name) {
    Seen.push_back(Name.str());
    return O.get(Name);
  }

  Error string(StringRef Name, std::string &Out) {
    const json::Value *V = take(Name);
    if (!V)
      return Error::success();
    Optional<StringRef> S = V->getAsString();
    if (!S || S->empty())
      return keyError(key(Name), "expected a non-empty string");
    Out = S->str();
    return Error::success();
  }

  Error strings(StringRef Name, std::vector<std::string> &Out) {
    const json::Value *V = take(Name);
    if (!V)
      return Error::success();
    const json::Array *A = V->getAsArray();
    if (!A)
      return keyError(key(Name), "expected an array of names");
    Out.clear();
    for (const json::Value &Item : *A) {
      Optional<StringRef> S = Item.getAsString();
      if (!S || S->empty())
        return keyError(key(Name), "expected an array of non-empty strings");
      Out.push_back(S->str());
    }
    return Error::success();
  }

  Error positive(StringRef Name, uint64_t &Out) {
    const json::Value *V = take(Name);
    if (!V)
      return Error::success();
    Optional<int64_t> N = V->getAsInteger();
    if (!N || *N <= 0)
      return keyError(key(Name), "expected a positive integer");
    Out = uint64_t(*N);
    return Error::success();
  }

  Error object(StringRef Name, const json::Object *&Out) {
    const json::Value *V = take(Name);
    Out = nullptr;
    if (!V)
      return Error::success();
    Out = V->getAsObject();
    if (!Out)
      return keyError(key(Name), "expected an object");
    return Error::success();
  }

  Error sources(StringRef Name, unsigned &Out) {
    std::vector<std::string> Names;
    const json::Value *Present = O.get(Name);
    if (Error E = strings(Name, Names))
      return E;
    if (!Present)
      return Error::success();
    Out = 0;
    for (const std::string &Each : Names) {
      if (Each == "parameters")
        Out |= SourceParameters;
      else if (Each == "input")
        Out |= SourceInput;
      else if (Each == "storage")
        Out |= SourceStorage;
      else
        return keyError(key(Name),
                        "unknown source '" + Each + "' (expected parameters, input or storage)");
    }
    return Error::success();
  }

  /// Refuses members that were not read.
  Error finish() const {
    for (const auto &Member : O)
      if (!is_contained(Seen, Member.first.str()))
        return keyError(key(Member.first), "unknown key");
    return Error::success();
  }

private:
  const json::Object &O;
  std::string Path;
  std::vector<std::string> Seen;
};

Error readFunctions(const json::Object &O, Config &C) {
  ObjectReader R(O, "functions");
  struct {
    const char *Key;
    std::vector<std::string> &List;
  } Lists[] = {{"authChecks", C.AuthChecks},
               {"authQueries", C.AuthQueries},
               {"guards", C.Guards},
               {"storageWrites", C.StorageWrites},
               {"storageReads", C.StorageReads},
               {"inputs", C.Inputs},
               {"outputs", C.Outputs},
               {"events", C.Events},
               {"nondeterministic", C.Nondeterministic}};
  for (auto &L : Lists)
    if (Error E = R.strings(L.Key, L.List))
      return E;
  return R.finish();
}

Error readTaint(const json::Object &O, Config &C) {
  ObjectReader R(O, "taint");
  if (Error E = R.sources("sources", C.TaintSources))
    return E;
  if (Error E = R.strings("sanitizers", C.Sanitizers))
    return E;
  if (Error E = R.strings("sanitizingCallers", C.SanitizingCallers))
    return E;
  const json::Value *Sinks = R.take("sinks");
  if (Sinks) {
    const json::Array *A = Sinks->getAsArray();
    if (!A)
      return keyError("taint.sinks", "expected an array of objects");
    C.Sinks.clear();
    for (size_t I = 0; I < A->size(); ++I) {
      std::string Path = "taint.sinks[" + std::to_string(I) + "]";
      const json::Object *SinkObject = (*A)[I].getAsObject();
      if (!SinkObject)
        return keyError(Path, "expected an object");
      ObjectReader S(*SinkObject, Path);
      TaintSink Sink;
      uint64_t Argument = 0;
      const json::Value *ArgumentValue = SinkObject->get("argument");
      if (ArgumentValue) {
        Optional<int64_t> N = ArgumentValue->getAsInteger();
        if (!N || *N < 0 || *N > 15)
          return keyError(S.key("argument"), "expected an argument index from 0 to 15");
        Argument = uint64_t(*N);
      }
      S.take("argument");
      if (Error E = S.string("function", Sink.Function))
        return E;
      if (Error E = S.string("what", Sink.What))
        return E;
      if (Error E = S.sources("sources", Sink.Sources))
        return E;
      if (Error E = S.finish())
        return E;
      if (Sink.Function.empty())
        return keyError(S.key("function"), "missing");
      Sink.Argument = unsigned(Argument);
      if (Sink.What.empty())
        Sink.What = "argument " + std::to_string(Argument) + " of '" + Sink.Function + "'";
      C.Sinks.push_back(std::move(Sink));
    }
  }
  return R.finish();
}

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
    if (Error E = R.string("severity", Level))
      return E;
    if (!Level.empty()) {
      Severity S;
      if (!parseSeverity(Level, S))
        return keyError(R.key("severity"), "expected low, medium or high");
      C.SeverityOverrides[Id] = S;
    }
    if (const json::Value *On = R.take("enabled")) {
      Optional<bool> B = On->getAsBoolean();
      if (!B)
        return keyError(R.key("enabled"), "expected true or false");
      C.Enabled[Id] = *B;
    }
    if (Error E = R.finish())
      return E;
  }
  return Error::success();
}

} // namespace

Expected<Config> parseConfig(StringRef Text, const std::vector<std::string> &KnownDetectors) {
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
  ObjectReader R(*O, "");
  uint64_t Version = 1;
  if (Error E = R.positive("version", Version))
    return E;
  if (Version != 1)
    return keyError("version", "unsupported version " + Twine(Version) + "; vetter reads 1");
  if (Error E = R.positive("stackSize", C.StackSize))
    return E;
  if (Error E = R.strings("libraryPaths", C.LibraryPaths))
    return E;
  if (Error E = R.string("actionRunner", C.ActionRunner))
    return E;
  if (Error E = R.string("tableClass", C.TableClass))
    return E;
  const json::Object *Section;
  if (Error E = R.object("functions", Section))
    return E;
  if (Section)
    if (Error E = readFunctions(*Section, C))
      return E;
  if (Error E = R.object("taint", Section))
    return E;
  if (Section)
    if (Error E = readTaint(*Section, C))
      return E;
  if (Error E = R.object("detectors", Section))
    return E;
  if (Section)
    if (Error E = readDetectors(*Section, KnownDetectors, C))
      return E;
  if (Error E = R.finish())
    return E;
  return C;
}

} // namespace zo::vetter
