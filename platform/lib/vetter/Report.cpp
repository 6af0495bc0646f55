//===- Report.cpp - Findings and the reports that carry them --------------===//

#include "Report.h"

#include "Files.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/Path.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

using namespace llvm;

namespace zo::vetter {

const std::vector<DetectorInfo> &detectors() {
  // The list is built once, on first use. Its order is the order of listings and of SARIF rules,
  // so a result's ruleIndex is a position in this list.
  static const std::vector<DetectorInfo> List = {
      {"missing-auth", Severity::High, Confidence::Medium,
       "An action writes storage on a path where no authorization check comes first.",
       "Call corvane::require_auth for the account whose data the action changes before "
       "writing, or guard the write with corvane::has_auth."},
      {"unchecked-auth", Severity::High, Confidence::High,
       "The result of has_auth is computed but guards nothing.",
       "Branch on the result, pass it to corvane::check, or call corvane::require_auth."},
      {"arith-overflow", Severity::High, Confidence::Medium,
       "Integer addition, subtraction or multiplication of values from parameters or storage "
       "reaches storage, output or an event with no comparison that rules out wrap-around.",
       "Check the operands first, e.g. check(have >= amount) before have - amount, or "
       "check(a + b >= a) for a sum."},
      {"div-by-input", Severity::Medium, Confidence::High,
       "Division or remainder by a value from parameters or storage that is never checked; "
       "a zero divisor traps, so any caller can make the action fail.",
       "Check the divisor, e.g. check(d != 0, ...), before dividing."},
      {"input-bound-loop", Severity::Medium, Confidence::Medium,
       "A loop runs as many times as a parameter or an input-sized container says, with no "
       "bound checked before it.",
       "Check the count against a fixed limit before the loop, e.g. check(n <= 100, ...)."},
      {"nondeterminism", Severity::Medium, Confidence::High,
       "An action reaches floating point or a function whose result is not the same on every "
       "node (clocks, randomness, files).",
       "Use integer or fixed-point arithmetic, and the block's height and time from the SDK."},
      {"stack-frame", Severity::High, Confidence::High,
       "A function's stack frame is larger than the contract's stack; calling it traps with "
       "an out-of-bounds access.",
       "Keep large buffers in std::vector or std::string, which live on the heap."},
      {"taint-flow", Severity::High, Confidence::Medium,
       "Data from parameters, input or storage reaches a sensitive argument, such as a raw "
       "storage key or an event name, without a sanitizer.",
       "Go through corvane::table and typed events, or validate the value with a "
       "configured sanitizer first."},
  };
  return List;
}

// The search is linear and gives null for an unknown id. A returned pointer points into the static
// list and stays valid for the rest of the run.
const DetectorInfo *findDetector(StringRef Id) {
  for (const DetectorInfo &D : detectors())
    if (Id == D.Id)
      return &D;
  return nullptr;
}

std::vector<std::string> detectorIds() {
  std::vector<std::string> Ids;
  for (const DetectorInfo &D : detectors())
    Ids.push_back(D.Id);
  return Ids;
}

Severity effectiveSeverity(const DetectorInfo &D, const Config &C) {
  auto Found = C.SeverityOverrides.find(D.Id);
  // A configured override replaces the detector's default severity; otherwise Level is used.
  return Found == C.SeverityOverrides.end() ? D.Level : Found->second;
}

std::string SourceLocation::path() const {
  // A relative File is joined onto Directory, so "/src" and "a/b.cpp" give "/src/a/b.cpp". An
  // absolute File, or an empty Directory, returns File unchanged.
  if (Directory.empty() || sys::path::is_absolute(File))
    return File;
  SmallString<256> Joined(Directory);
  sys::path::append(Joined, File);
  return std::string(Joined.str());
}

static auto sortKey(const Finding &F) {
  // std::tie builds a tuple of references, which compares lexicographically: file, line, column,
  // detector, action, then message.
  return std::tie(F.Where.File, F.Where.Line, F.Where.Column, F.Detector, F.Action, F.Message);
}

void sortAndUnique(std::vector<Finding> &Findings) {
  // The sort key puts findings with the same place, detector and action next to each other, which
  // std::unique needs since it only compares neighbours. The key also sorts by message and
  // SamePlace ignores it. As a result, of several such findings only the one with the smallest
  // message survives.
  std::stable_sort(Findings.begin(), Findings.end(),
                   [](const Finding &A, const Finding &B) { return sortKey(A) < sortKey(B); });
  auto SamePlace = [](const Finding &A, const Finding &B) {
    return A.Detector == B.Detector && A.Action == B.Action && A.Where.File == B.Where.File &&
           A.Where.Line == B.Where.Line && A.Where.Column == B.Where.Column;
  };
  Findings.erase(std::unique(Findings.begin(), Findings.end(), SamePlace), Findings.end());
}

namespace {

// The lines of the sources that findings point into, each read once.
class SourceLines {
public:
  // Files are keyed by their joined path and each is read at most once. An unreadable file caches
  // an empty list, so it is not retried and all its lines read as empty. Lines are 1-based, and 0
  // or a line past the end gives an empty StringRef. The unique_ptr keeps each vector in place as
  // the map grows, so returned references stay valid while Sources lives.
  StringRef line(const SourceLocation &L, unsigned Line) {
    auto &Lines = Files[L.path()];
    if (!Lines) {
      Lines = std::make_unique<std::vector<std::string>>();
      if (auto Buffer = readRegularFile(L.path())) {
        SmallVector<StringRef, 0> Split;
        (*Buffer)->getBuffer().split(Split, '\n');
        for (StringRef Each : Split)
          Lines->push_back(Each.str());
      } else {
        consumeError(Buffer.takeError());
      }
    }
    return Line >= 1 && Line <= Lines->size() ? StringRef((*Lines)[Line - 1]) : StringRef();
  }

private:
  std::map<std::string, std::unique_ptr<std::vector<std::string>>> Files;
};

// A line is silenced by a marker such as "vetter: ignore[div-by-input, taint-flow]". The ids are
// separated by commas, trimmed, and matched against the detector or "all". A marker with no
// closing ']' ends the search with false.
bool silences(StringRef Line, StringRef Detector) {
  constexpr StringRef Marker = "vetter: ignore[";
  // Searching again from At + 1 moves past the marker just found, so each occurrence is examined
  // once.
  for (size_t At = Line.find(Marker); At != StringRef::npos; At = Line.find(Marker, At + 1)) {
    StringRef Rest = Line.substr(At + Marker.size());
    size_t Close = Rest.find(']');
    if (Close == StringRef::npos)
      return false;
    SmallVector<StringRef, 4> Ids;
    Rest.take_front(Close).split(Ids, ',');
    for (StringRef Id : Ids)
      if (Id.trim() == Detector || Id.trim() == "all")
        return true;
  }
  return false;
}

} // namespace

void dropSilenced(std::vector<Finding> &Findings) {
  SourceLines Sources;
  auto SilencedAt = [&](const SourceLocation &L, StringRef Detector) {
    return L.Line && (silences(Sources.line(L, L.Line), Detector) ||
                      silences(Sources.line(L, L.Line - 1), Detector));
  };
  // A finding is dropped if its own location, any of its AlsoSilencedAt locations, or any note
  // location has a matching marker on that line or the line above it. Each location is read in its
  // own file.
  erase_if(Findings, [&](const Finding &F) {
    if (SilencedAt(F.Where, F.Detector))
      return true;
    return any_of(F.AlsoSilencedAt,
                  [&](const SourceLocation &L) { return SilencedAt(L, F.Detector); }) ||
           any_of(F.Notes, [&](const Note &N) { return SilencedAt(N.Where, F.Detector); });
  });
}

// The output is "file:line:column:". The column is omitted when it is 0, and both numbers when the
// line is 0. For example, {a.cpp, 12, 0} prints "a.cpp:12:".
static void writeLocation(raw_ostream &OS, const SourceLocation &L) {
  OS << (L.File.empty() ? "<unknown>" : L.File) << ':';
  if (!L.Line)
    return;
  OS << L.Line << ':';
  if (L.Column)
    OS << L.Column << ':';
}

void writeText(raw_ostream &OS, const std::vector<Finding> &Findings) {
  for (const Finding &F : Findings) {
    writeLocation(OS, F.Where);
    OS << " warning: [" << F.Detector << "] " << F.Message << '\n';
    for (const Note &N : F.Notes) {
      writeLocation(OS, N.Where);
      OS << " note: " << N.Message << '\n';
    }
  }
  // The summary appears only when something was reported, and exactly one finding is worded in the
  // singular.
  if (!Findings.empty())
    OS << Findings.size() << (Findings.size() == 1 ? " finding" : " findings") << " reported\n";
}

static json::Object locationJson(const SourceLocation &L) {
  return json::Object{{"file", L.File}, {"line", L.Line}, {"column", L.Column}};
}

void writeJson(raw_ostream &OS, const std::vector<Finding> &Findings, StringRef ModulePath) {
  json::Array List;
  // All three counters are seeded with zero, so the summary lists high, medium and low even when
  // there are no findings.
  std::map<std::string, unsigned> Counts = {{"high", 0}, {"medium", 0}, {"low", 0}};
  for (const Finding &F : Findings) {
    json::Array Notes;
    for (const Note &N : F.Notes)
      Notes.push_back(json::Object{{"message", N.Message}, {"location", locationJson(N.Where)}});
    List.push_back(json::Object{{"detector", F.Detector},
                                {"severity", severityName(F.Level)},
                                {"confidence", confidenceName(F.Trust)},
                                {"message", F.Message},
                                {"action", F.Action},
                                {"function", F.Function},
                                {"location", locationJson(F.Where)},
                                {"notes", std::move(Notes)}});
    ++Counts[severityName(F.Level)];
  }
  json::Object Summary;
  for (const auto &Count : Counts)
    Summary[Count.first] = Count.second;
  json::Value Root = json::Object{{"version", 1},
                                  {"tool", "vetter"},
                                  {"module", ModulePath},
                                  {"findings", std::move(List)},
                                  {"summary", std::move(Summary)}};
  // The "{0:2}" format pretty-prints the JSON with an indent of two spaces.
  OS << formatv("{0:2}", Root) << '\n';
}

// SARIF's levels for low, medium and high.
static const char *sarifLevel(Severity S) {
  static const char *const Levels[] = {"note", "warning", "error"};
  // The index is the Severity's underlying value, so the array is read in the order of that enum.
  return Levels[static_cast<unsigned>(S)];
}

// A path as a URI reference: bytes other than unreserved ones and '/'
// percent-encoded, so that "m#a.cpp" is not read as "m" with a fragment.
static std::string uriReference(StringRef Path) {
  std::string Out;
  // Reading bytes as unsigned char keeps bytes of 0x80 and above from sign-extending, so each
  // yields exactly two hex digits. For example, '#' (0x23) becomes "%23" and a space becomes
  // "%20".
  for (unsigned char Byte : Path) {
    if (isAlnum(Byte) || StringRef("-._~/").contains(Byte))
      Out += char(Byte);
    else
      Out += {'%', hexdigit(Byte >> 4), hexdigit(Byte & 15)};
  }
  return Out;
}

static json::Object sarifLocation(const SourceLocation &L) {
  // Only File is used, not the joined path, so a relative file stays relative and is resolved
  // against SRCROOT.
  json::Object Artifact{{"uri", uriReference(L.File)}};
  // A relative path is relative to the sources' root, which the consumer
  // knows (code-scanning services map SRCROOT to the checkout).
  if (!sys::path::is_absolute(L.File))
    Artifact["uriBaseId"] = "SRCROOT";
  json::Object Physical{{"artifactLocation", std::move(Artifact)}};
  // Without a line there is no region to name; SARIF's lines start at 1.
  if (L.Line) {
    json::Object Region{{"startLine", L.Line}};
    if (L.Column)
      Region["startColumn"] = L.Column;
    Physical["region"] = std::move(Region);
  }
  return json::Object{{"physicalLocation", std::move(Physical)}};
}

void writeSarif(raw_ostream &OS, const std::vector<Finding> &Findings, const Config &C) {
  json::Array Rules;
  // Rules follow the order of detectors(), which is what makes each result's ruleIndex point at
  // its rule. A rule's default level reflects severity overrides, while each result carries its
  // own Level.
  for (const DetectorInfo &D : detectors())
    Rules.push_back(json::Object{
        {"id", D.Id},
        {"name", D.Id},
        {"shortDescription", json::Object{{"text", D.Description}}},
        {"help", json::Object{{"text", D.Recommendation}}},
        {"defaultConfiguration", json::Object{{"level", sarifLevel(effectiveSeverity(D, C))}}},
        {"properties",
         json::Object{{"precision", confidenceName(D.Trust)}, {"tags", json::Array{"security"}}}}});
  json::Array Results;
  for (const Finding &F : Findings) {
    // Every finding comes from a known detector.
    unsigned RuleIndex = findDetector(F.Detector) - detectors().data();
    json::Array Related;
    for (size_t I = 0; I < F.Notes.size(); ++I) {
      json::Object Location = sarifLocation(F.Notes[I].Where);
      // Each related location's id is the index of its note within the finding.
      Location["id"] = int64_t(I);
      Location["message"] = json::Object{{"text", F.Notes[I].Message}};
      Related.push_back(std::move(Location));
    }
    json::Object Result{{"ruleId", F.Detector},
                        {"ruleIndex", RuleIndex},
                        {"level", sarifLevel(F.Level)},
                        {"message", json::Object{{"text", F.Message}}},
                        {"locations", json::Array{sarifLocation(F.Where)}}};
    if (!Related.empty())
      Result["relatedLocations"] = std::move(Related);
    Results.push_back(std::move(Result));
  }
  json::Value Root = json::Object{
      {"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
      {"version", "2.1.0"},
      {"runs", json::Array{json::Object{
                   {"tool", json::Object{{"driver", json::Object{{"name", "vetter"},
                                                                 {"version", "1.0"},
                                                                 {"rules", std::move(Rules)}}}}},
                   {"results", std::move(Results)}}}}};
  OS << formatv("{0:2}", Root) << '\n';
}

void writeDetectorList(raw_ostream &OS, const Config &C) {
  for (const DetectorInfo &D : detectors()) {
    auto On = C.Enabled.find(D.Id);
    // A detector absent from Enabled counts as on; only an explicit false marks it disabled.
    bool Enabled = On == C.Enabled.end() || On->second;
    OS << D.Id << "  severity=" << severityName(effectiveSeverity(D, C))
       << " confidence=" << confidenceName(D.Trust) << (Enabled ? "" : " (disabled)") << '\n'
       << "    " << D.Description << '\n'
       << "    fix: " << D.Recommendation << '\n';
  }
}

} // namespace zo::vetter
