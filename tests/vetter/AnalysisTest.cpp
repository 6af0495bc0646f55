//===- AnalysisTest.cpp - vetter's library, in process --------------------===//

#include "Analyzer.h"
#include "Config.h"
#include "IRFacts.h"
#include "Report.h"

#include "Files.h"
#include "Process.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include <set>
#include <string>
#include <utility>

using namespace llvm;
using namespace zo::vetter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Reads the file named by VETTER_CONFIG and parses it against the ids of every known detector.
// Failures are recorded with EXPECT rather than ASSERT, so the calling test keeps running and
// reports its own checks too. Each caller gets its own Config value.
Config shippedConfig() {
  auto Text = zo::readRegularFile(VETTER_CONFIG);
  EXPECT_TRUE(bool(Text));
  Expected<Config> C = parseConfig((*Text)->getBuffer(), detectorIds());
  EXPECT_TRUE(bool(C)) << toString(C.takeError());
  return *C;
}

// Pins the shipped configuration to the SDK's names: an 8192-byte stack limit, the authorization
// check and query functions, the table setter as a sanitizing caller, and at least one sink.
TEST(VetterConfig, ShippedConfigurationNamesTheSdk) {
  Config C = shippedConfig();
  EXPECT_EQ(C.StackSize, 8192u);
  EXPECT_TRUE(nameListed("corvane::require_auth", C.AuthChecks));
  EXPECT_TRUE(nameListed("corvane_has_auth", C.AuthQueries));
  EXPECT_TRUE(nameListed("corvane::table::set", C.SanitizingCallers));
  EXPECT_FALSE(C.Sinks.empty());
}

// Each case pairs a rejected configuration with a substring of its error. Errors name the dotted
// key path, with array positions in brackets, as in taint.sinks[0].function. For the duplicated
// key, only the key's name is required in the message.
TEST(VetterConfig, BadConfigurationsNameTheKey) {
  const struct {
    const char *Text, *Error;
  } Cases[] = {
      {"[]", "expected a JSON object"},
      {"{\"version\": 2}", "key 'version': unsupported version"},
      {"{\"stackSize\": 0}", "key 'stackSize': expected a positive integer"},
      {"{\"stackSize\": 1, \"stackSize\": 2}", "stackSize"},
      {"{\"stacksize\": 8192}", "key 'stacksize': unknown key"},
      {"{\"functions\": {\"guards\": \"check\"}}", "key 'functions.guards': expected an array"},
      {"{\"functions\": {\"guard\": []}}", "key 'functions.guard': unknown key"},
      {"{\"taint\": {\"sinks\": [{\"argument\": 0}]}}", "key 'taint.sinks[0].function': missing"},
      {"{\"taint\": {\"sinks\": [{\"function\": \"f\", \"argument\": 99}]}}",
       "key 'taint.sinks[0].argument'"},
      {"{\"taint\": {\"sources\": [\"network\"]}}",
       "key 'taint.sources': unknown source 'network'"},
      {"{\"detectors\": {\"reentrancy\": {}}}", "key 'detectors.reentrancy': unknown detector"},
      {"{\"detectors\": {\"stack-frame\": {\"severity\": \"urgent\"}}}",
       "key 'detectors.stack-frame.severity': expected low, medium or high"},
      {"{\"detectors\": {\"stack-frame\": {\"enabled\": 1}}}",
       "key 'detectors.stack-frame.enabled': expected true or false"},
  };
  // ASSERT_FALSE stops before takeError is called on a configuration that was wrongly accepted.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Expected<Config> C = parseConfig(Case.Text, detectorIds());
    ASSERT_FALSE(bool(C));
    EXPECT_THAT(toString(C.takeError()), HasSubstr(Case.Error));
  }
}

// qualifiedName demangles a symbol to its namespace-qualified name without parameter or template
// lists, so the table setter becomes corvane::table::set. A plain C symbol passes through
// unchanged, and an anonymous namespace is spelled "(anonymous namespace)".
TEST(VetterNames, QualifiedNamesDropParametersAndTemplates) {
  const std::pair<const char *, const char *> Cases[] = {
      {"corvane_has_auth", "corvane_has_auth"},
      {"_ZN7corvane12require_authENSt3__217basic_string_viewIcNS0_11char_traitsIcEEEE",
       "corvane::require_auth"},
      {"_ZNK7corvane5tableINSt3__212basic_stringIcNS1_11char_traitsIcEENS1_9allocatorIcEEEEyE3setER"
       "KS7_RKy",
       "corvane::table::set"},
      {"_ZN12_GLOBAL__N_16creditERKNSt3__212basic_stringIcNS0_11char_traitsIcEENS0_"
       "9allocatorIcEEEEy",
       "(anonymous namespace)::credit"},
  };
  for (const auto &[Symbol, Name] : Cases)
    EXPECT_EQ(qualifiedName(Symbol), Name) << Symbol;
  // nameMatches accepts a name equal to the pattern or nested under it at a "::" boundary.
  // "tables::set" does not fall under "table", and a shorter name never matches a longer pattern.
  EXPECT_TRUE(nameMatches("corvane::table::set", "corvane::table"));
  EXPECT_FALSE(nameMatches("corvane::tables::set", "corvane::table"));
  EXPECT_FALSE(nameMatches("corvane::table", "corvane::table::set"));
}

// Builds a minimal finding at column 3 with message "m"; tests overwrite only the fields they
// check. Column 3 is why the expected text reads "file:3:3:".
Finding findingAt(const std::string &File, unsigned Line, const char *Detector) {
  Finding F;
  F.Detector = Detector;
  F.Where = {File, "", Line, 3};
  F.Message = "m";
  return F;
}

TEST(VetterReport, IgnoreCommentsSilenceTheirDetectorOnTheirLines) {
  zotest::TempDir Dir("vetter-silence");
  std::string Source = (Dir.path() / "c.cpp").string();
  zotest::writeFile(Source, "a(); // vetter: ignore[missing-auth]\n"
                            "// vetter: ignore[div-by-input, taint-flow]\n"
                            "b();\n"
                            "c(); // vetter: ignore[all]\n"
                            "d(); // vetter: ignore[missing-auth\n");
  const struct {
    unsigned Line;
    const char *Detector;
    bool Silenced;
  } Cases[] = {
      {1, "missing-auth", true}, {1, "arith-overflow", false}, {2, "missing-auth", true},
      {3, "taint-flow", true},   {3, "div-by-input", true},    {3, "missing-auth", false},
      {4, "stack-frame", true},  {5, "missing-auth", true},    {6, "missing-auth", false},
  };
  // Each case starts from a one-element vector, because dropSilenced removes silenced findings in
  // place; an empty vector afterwards means silenced.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Line) + " " + Case.Detector);
    std::vector<Finding> Findings = {findingAt(Source, Case.Line, Case.Detector)};
    dropSilenced(Findings);
    EXPECT_EQ(Findings.empty(), Case.Silenced);
  }
  // A comment on a line of the path silences the finding too.
  Finding Deep = findingAt((Dir.path() / "elsewhere.cpp").string(), 9, "missing-auth");
  Deep.Notes.push_back({{Source, "", 1, 1}, "calls"});
  std::vector<Finding> Findings = {Deep};
  dropSilenced(Findings);
  EXPECT_TRUE(Findings.empty());
}

// The two a.cpp:9 "y" findings collapse into one, and the rest are ordered by file and then by
// line, so b.cpp:1 comes last.
TEST(VetterReport, FindingsAreSortedAndUnique) {
  std::vector<Finding> Findings = {findingAt("b.cpp", 1, "x"), findingAt("a.cpp", 9, "y"),
                                   findingAt("a.cpp", 2, "z"), findingAt("a.cpp", 9, "y")};
  sortAndUnique(Findings);
  std::vector<std::pair<std::string, unsigned>> Order;
  for (const Finding &F : Findings)
    Order.push_back({F.Where.File, F.Where.Line});
  EXPECT_THAT(Order, ElementsAre(std::make_pair("a.cpp", 2u), std::make_pair("a.cpp", 9u),
                                 std::make_pair("b.cpp", 1u)));
}

// SARIF names files by URI references; a location without a line has no
// region there and no line number in text.
TEST(VetterReport, LocationsAreUriReferencesAndUnknownLinesAreLeftOut) {
  // '#', ' ' and '%' are percent-encoded in the URI but kept as-is in the text. The absolute path
  // keeps its leading '/' and gets no uriBaseId, while relative paths are based on SRCROOT.
  const struct {
    const char *File;
    unsigned Line;
    const char *Uri;
    const char *Text;
  } Cases[] = {
      {"src/token.cpp", 3, "src/token.cpp", "src/token.cpp:3:3: warning:"},
      {"m#a b.cpp", 3, "m%23a%20b.cpp", "m#a b.cpp:3:3: warning:"},
      {"/abs/x%.cpp", 0, "/abs/x%25.cpp", "/abs/x%.cpp: warning:"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.File);
    Finding F = findingAt(Case.File, Case.Line, "missing-auth");
    // The line-less case also clears the column, so the text output has "file: warning:" with
    // neither number.
    if (!Case.Line)
      F.Where.Column = 0;
    std::string Diagnostics;
    raw_string_ostream TextOS(Diagnostics);
    writeText(TextOS, {F});
    EXPECT_THAT(TextOS.str(), ::testing::StartsWith(Case.Text));
    std::string Text;
    raw_string_ostream OS(Text);
    writeSarif(OS, {F}, Config());
    Expected<json::Value> Root = json::parse(OS.str());
    ASSERT_TRUE(bool(Root)) << toString(Root.takeError());
    // Walks runs[0].results[0].locations[0].physicalLocation; a single finding gives exactly one
    // of each.
    const json::Object &Physical =
        *(*(*(*Root->getAsObject()->getArray("runs"))[0].getAsObject()->getArray("results"))[0]
               .getAsObject()
               ->getArray("locations"))[0]
             .getAsObject()
             ->getObject("physicalLocation");
    EXPECT_EQ(Physical.getObject("artifactLocation")->getString("uri").getValueOr(""), Case.Uri);
    EXPECT_EQ(Physical.getObject("artifactLocation")->getString("uriBaseId").getValueOr(""),
              Case.Uri[0] == '/' ? "" : "SRCROOT");
    EXPECT_EQ(Physical.get("region") != nullptr, Case.Line != 0);
  }
}

// Two findings shared by the report tests. The first is a High missing-auth finding with one note.
// The second is a Medium finding whose column is 0, which exercises the line-only location forms.
std::vector<Finding> sampleFindings() {
  Finding F = findingAt("token.cpp", 14, "missing-auth");
  F.Level = Severity::High;
  F.Action = "deposit";
  F.Message = "action 'deposit' writes table 'balances' without checking authorization";
  F.Notes.push_back({{"token.cpp", "", 20, 5}, "action 'deposit' calls 'credit' here"});
  Finding Low = findingAt("token.cpp", 30, "input-bound-loop");
  Low.Level = Severity::Medium;
  Low.Where.Column = 0;
  return {F, Low};
}

// Each note follows its finding as a "note:" line. The closing count is 2 because notes are not
// counted as findings.
TEST(VetterReport, TextReadsLikeCompilerDiagnostics) {
  std::string Text;
  raw_string_ostream OS(Text);
  writeText(OS, sampleFindings());
  EXPECT_EQ(OS.str(), "token.cpp:14:3: warning: [missing-auth] action 'deposit' writes table "
                      "'balances' without checking authorization\n"
                      "token.cpp:20:5: note: action 'deposit' calls 'credit' here\n"
                      "token.cpp:30: warning: [input-bound-loop] m\n"
                      "2 findings reported\n");
}

// The summary counts findings per severity: one high and one medium here.
TEST(VetterReport, JsonHasTheDocumentedShape) {
  std::string Text;
  raw_string_ostream OS(Text);
  writeJson(OS, sampleFindings(), "token.ll");
  Expected<json::Value> Root = json::parse(OS.str());
  ASSERT_TRUE(bool(Root)) << toString(Root.takeError());
  const json::Object &O = *Root->getAsObject();
  EXPECT_EQ(O.getInteger("version").getValueOr(-1), 1);
  EXPECT_EQ(O.getString("module").getValueOr(""), "token.ll");
  const json::Array &Findings = *O.getArray("findings");
  ASSERT_EQ(Findings.size(), 2u);
  const json::Object &First = *Findings[0].getAsObject();
  EXPECT_EQ(First.getString("detector").getValueOr(""), "missing-auth");
  EXPECT_EQ(First.getString("severity").getValueOr(""), "high");
  EXPECT_EQ(First.getString("confidence").getValueOr(""), "medium");
  EXPECT_EQ(First.getString("action").getValueOr(""), "deposit");
  EXPECT_EQ(First.getObject("location")->getInteger("line").getValueOr(-1), 14);
  EXPECT_EQ((*First.getArray("notes"))[0].getAsObject()->getString("message").getValueOr(""),
            "action 'deposit' calls 'credit' here");
  EXPECT_EQ(O.getObject("summary")->getInteger("high").getValueOr(-1), 1);
  EXPECT_EQ(O.getObject("summary")->getInteger("medium").getValueOr(-1), 1);
}

// Overriding stack-frame to Low changes that rule's default level to "note". The findings map High
// to "error" and Medium to "warning".
TEST(VetterReport, SarifCarriesRulesLevelsAndLocations) {
  std::string Text;
  raw_string_ostream OS(Text);
  Config C;
  C.SeverityOverrides["stack-frame"] = Severity::Low;
  writeSarif(OS, sampleFindings(), C);
  Expected<json::Value> Root = json::parse(OS.str());
  ASSERT_TRUE(bool(Root)) << toString(Root.takeError());
  const json::Object &O = *Root->getAsObject();
  EXPECT_EQ(O.getString("version").getValueOr(""), "2.1.0");
  const json::Object &Run = *(*O.getArray("runs"))[0].getAsObject();
  const json::Object &Driver = *Run.getObject("tool")->getObject("driver");
  const json::Array &Rules = *Driver.getArray("rules");
  // One rule is listed for every known detector, whether or not it produced a finding.
  ASSERT_EQ(Rules.size(), detectors().size());
  // A rule's default level is its severity after the configuration's.
  for (const json::Value &Rule : Rules) {
    const json::Object &R = *Rule.getAsObject();
    if (R.getString("id").getValueOr("") == "stack-frame") {
      EXPECT_EQ(R.getObject("defaultConfiguration")->getString("level").getValueOr(""), "note");
    }
  }
  const json::Array &Results = *Run.getArray("results");
  ASSERT_EQ(Results.size(), 2u);
  const json::Object &First = *Results[0].getAsObject();
  EXPECT_EQ(First.getString("ruleId").getValueOr(""), "missing-auth");
  EXPECT_EQ(First.getString("level").getValueOr(""), "error");
  // ruleIndex must point back at the rule with the same id in the driver's rules array.
  int64_t Index = First.getInteger("ruleIndex").getValueOr(-1);
  EXPECT_EQ(Rules[size_t(Index)].getAsObject()->getString("id").getValueOr(""), "missing-auth");
  const json::Object &Region = *(*First.getArray("locations"))[0]
                                    .getAsObject()
                                    ->getObject("physicalLocation")
                                    ->getObject("region");
  EXPECT_EQ(Region.getInteger("startLine").getValueOr(-1), 14);
  EXPECT_EQ(Region.getInteger("startColumn").getValueOr(-1), 3);
  // The first finding's one note becomes its one related location.
  EXPECT_EQ(First.getArray("relatedLocations")->size(), 1u);
  // SARIF columns start at 1: an unknown column is left out.
  const json::Object &Second = *Results[1].getAsObject();
  EXPECT_EQ(Second.getString("level").getValueOr(""), "warning");
  EXPECT_FALSE((*Second.getArray("locations"))[0]
                   .getAsObject()
                   ->getObject("physicalLocation")
                   ->getObject("region")
                   ->get("startColumn"));
}

// The fixture's actions, each with what the detectors should say of it.
std::set<std::pair<std::string, std::string>> analyseFixture(const char *Path) {
  // Findings are collected as (detector, action) pairs, falling back to the function name when a
  // finding has no action. The set collapses repeated findings of one detector in one place.
  LLVMContext Context;
  auto M = loadModule(Path, Context);
  EXPECT_TRUE(bool(M)) << toString(M.takeError());
  // Called before analysis on both fixtures, so the O0 and O2 builds can be held to the same
  // expectations.
  optimizeIfUnoptimized(**M);
  auto AbiText = zo::readRegularFile(VETTER_FIXTURES "/actions.abi");
  Expected<zo::abi::Interface> Interface = zo::abi::readInterface((*AbiText)->getBuffer());
  EXPECT_TRUE(bool(Interface));
  std::vector<std::string> Ids = detectorIds();
  std::set<std::pair<std::string, std::string>> Found;
  for (const Finding &F : analyze(**M, *Interface, shippedConfig(), {Ids.begin(), Ids.end()}))
    Found.insert({F.Detector, F.Action.empty() ? F.Function : F.Action});
  return Found;
}

// The same expected set must come out of both the unoptimized and the optimized build of the
// fixture.
TEST(VetterAnalysis, DetectorsAtBothOptimisationLevels) {
  const std::set<std::pair<std::string, std::string>> Expected = {
      {"missing-auth", "unguarded"},    {"missing-auth", "logged_only"},
      {"missing-auth", "checked_late"}, {"unchecked-auth", "ignored"},
      {"arith-overflow", "sum"},        {"div-by-input", "quotient"},
      {"input-bound-loop", "fill"},     {"nondeterminism", "scaled"},
      {"nondeterminism", "lucky"},      {"taint-flow", "raw_key"},
      {"stack-frame", "big_frame"},
  };
  for (const char *Path :
       {VETTER_FIXTURES_BUILT "/actions-O0.ll", VETTER_FIXTURES_BUILT "/actions-O2.ll"}) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(analyseFixture(Path), Expected);
  }
}

// Slots live only between lifetime markers share the frame, as the code
// generator's stack colouring lays them out.
TEST(VetterAnalysis, StackFramesCountSlotsThatCanBeLiveTogether) {
  // With the shipped 8192-byte limit: two 6000-byte slots that both have lifetime starts are not
  // reported. With no markers they count together (12000) and are reported. When only one is
  // marked, the unmarked one is live throughout and the pair is still reported. A single 9000-byte
  // slot exceeds the limit alone.
  const struct {
    const char *Body;
    bool Reported;
  } Cases[] = {
      {"%a = alloca i8, i32 6000\n"
       "%b = alloca [6000 x i8]\n"
       "call void @llvm.lifetime.start.p0i8(i64 6000, i8* %a)\n"
       "%p = bitcast [6000 x i8]* %b to i8*\n"
       "call void @llvm.lifetime.start.p0i8(i64 6000, i8* %p)\n",
       false},
      {"%a = alloca i8, i32 6000\n"
       "%b = alloca i8, i32 6000\n",
       true},
      {"%a = alloca i8, i32 6000\n"
       "%b = alloca i8, i32 6000\n"
       "call void @llvm.lifetime.start.p0i8(i64 6000, i8* %a)\n",
       true},
      {"%a = alloca i8, i32 9000\n"
       "call void @llvm.lifetime.start.p0i8(i64 9000, i8* %a)\n",
       true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Body);
    // Wraps each body in a function that declares the lifetime intrinsic and appends the missing
    // terminator.
    std::string Text = std::string("declare void @llvm.lifetime.start.p0i8(i64, i8*)\n") +
                       "define void @frame() {\n" + Case.Body + "ret void\n}\n";
    LLVMContext Context;
    SMDiagnostic Error;
    std::unique_ptr<Module> M = parseAssemblyString(Text, Error, Context);
    ASSERT_TRUE(M) << Error.getMessage().str();
    // Runs only the stack-frame detector, with an empty interface, so no other finding can make
    // Found non-empty.
    std::vector<Finding> Found = analyze(*M, {}, shippedConfig(), {"stack-frame"});
    EXPECT_EQ(!Found.empty(), Case.Reported);
  }
}

TEST(VetterAnalysis, BadModulesAreRefusedWithTheLine) {
  zotest::TempDir Dir("vetter-ir");
  const std::pair<const char *, const char *> Cases[] = {
      {"define void @f( {\n", "2:1: expected type"},
      {"define i32 @f() {\n  ret void\n}\n", "2:"},
      {"define void @f() {\n  %x = add i32 %x, 1\n  ret void\n}\n", "invalid IR: "},
  };
  for (const auto &[Text, Error] : Cases) {
    // Each case overwrites the same file in the shared temporary directory before it is loaded.
    std::string Path = (Dir.path() / "bad.ll").string();
    zotest::writeFile(Path, Text);
    LLVMContext Context;
    auto M = loadModule(Path, Context);
    ASSERT_FALSE(bool(M));
    EXPECT_THAT(toString(M.takeError()), HasSubstr(Error));
  }
}

} // namespace
