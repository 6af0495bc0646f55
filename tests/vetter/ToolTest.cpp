//===- ToolTest.cpp - The vetter binary: options, reports, exit codes -----===//

#include "Process.h"

#include "llvm/Support/JSON.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include <filesystem>
#include <string>

namespace zotest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The vetter binary, run without zo++, with its inputs given explicitly.
const std::string Vetter = ZO_STAGE_BIN "/vetter";
// Standard inputs for most tests: the actions fixture built at -O2, its ABI, and the vetter's
// configuration.
const std::string Module = VETTER_FIXTURES_BUILT "/actions-O2.ll";
const std::string Abi = VETTER_FIXTURES "/actions.abi";
const std::string Config = VETTER_CONFIG;

class VetterTool : public ::testing::Test {
protected:
  TempDir Dir{"vetter-tool"};
  // Unless Inputs is false, appends the standard --abi, -m and -f after the case's own options.
  // Tests that supply their own inputs, or none at all, pass false. Runs in Dir, so relative names
  // such as other.abi resolve there.
  RunResult run(Args Options, bool Inputs = true) {
    if (Inputs)
      Options.insert(Options.end(), {"--abi", Abi, "-m", Module, "-f", Config});
    return runProcess(Vetter, Options, Dir.path());
  }
};

TEST_F(VetterTool, ExitStatusSaysWhetherItRanAndWhatItFound) {
  const struct {
    Args Options;
    int Status;
  } Cases[] = {
      {{}, 0},
      {{""}, 0}, // zo++'s empty -vetterOtherOption
      {{"--fail-on=none"}, 0},
      {{"--fail-on=high"}, 2},
      {{"--detect=div-by-input", "--fail-on=high"}, 0},
      {{"--detect=div-by-input", "--fail-on=medium"}, 2},
      {{"--detect=div-by-input,stack-frame", "--exclude=stack-frame", "--fail-on=high"}, 0},
      {{"--exclude=missing-auth,unchecked-auth,arith-overflow,div-by-input,input-bound-loop,"
        "nondeterminism,stack-frame,taint-flow",
        "--fail-on=low"},
       0},
  };
  // Expected statuses: 0 when the vetter ran and no finding reached the --fail-on level, 2 when
  // one did. An empty argument, as zo++ passes, is accepted. Excluding all eight detectors leaves
  // nothing to fail on, even at low. stderr must stay empty in every case.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(::testing::PrintToString(Case.Options));
    RunResult R = run(Case.Options);
    EXPECT_EQ(R.status, Case.Status) << R.err;
    EXPECT_EQ(R.err, "");
  }
}

// An interface from another compile: what the module lacks is named, and
// the rest is analysed.
TEST_F(VetterTool, WarnsOfActionsTheModuleDoesNotDefine) {
  // Finds the first '[' after the "actions" key and inserts an invented action, with a trailing
  // comma, as the first element of that array. This relies on the key being present and followed
  // by its array.
  std::string Text = readFile(Abi);
  size_t Actions = Text.find("[", Text.find("\"actions\""));
  Text.insert(Actions + 1, "{\"name\": \"vanished\", \"params\": [], \"result\": \"void\"},");
  writeFile(Dir.path() / "other.abi", Text);
  // Inputs is false because the altered ABI must replace the standard one, not join it.
  RunResult R =
      run({"--abi", "other.abi", "-m", Module, "-f", Config, "--detect=div-by-input"}, false);
  // The run still succeeds. The warning names both the module and the ABI, and a div-by-input
  // finding shows the remaining actions were analysed.
  EXPECT_EQ(R.status, 0) << R.err;
  EXPECT_THAT(R.err, HasSubstr("warning: " + Module +
                               ": action 'vanished' of other.abi is not "
                               "defined in the module"));
  EXPECT_THAT(R.out, HasSubstr("[div-by-input]"));
}

// Each input fault must give status 1 and exactly one stderr line starting "vetter: error: ". No
// report.txt may appear, even though -o asks for one. The faulty files are an ABI whose actions
// are a number, truncated IR, and a config with an unknown key.
TEST_F(VetterTool, ErrorsAreOneLineAndWriteNothing) {
  writeFile(Dir.path() / "bad.abi", "{\"actions\": 3}");
  writeFile(Dir.path() / "bad.ll", "define void @f( {\n");
  writeFile(Dir.path() / "bad.json", "{\"stacksize\": 1}");
  const struct {
    Args Options;
    const char *Error;
  } Cases[] = {
      {{"--abi", Abi, "-f", Config}, "both --abi FILE and -m FILE are required"},
      {{"--abi", Abi, "-m", "missing.ll", "-f", Config}, "missing.ll: "},
      {{"--abi", Abi, "-m", "bad.ll", "-f", Config}, "bad.ll: 2:1: expected type"},
      {{"--abi", "bad.abi", "-m", Module, "-f", Config}, "bad.abi: "},
      {{"--abi", Abi, "-m", Module, "-f", "bad.json"}, "bad.json: key 'stacksize': unknown key"},
      {{"--abi", Abi, "-m", Module, "-f", Config, "--detect=reentrancy"},
       "unknown detector 'reentrancy'"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Error);
    Args Options = Case.Options;
    Options.insert(Options.end(), {"-o", "report.txt"});
    RunResult R = run(Options, false);
    EXPECT_EQ(R.status, 1);
    EXPECT_THAT(R.err, HasSubstr(Case.Error));
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(R.err.rfind("vetter: error: ", 0), 0u) << R.err;
    // The first newline must be the last character, so the message is exactly one line.
    EXPECT_EQ(R.err.find('\n'), R.err.size() - 1) << R.err;
    EXPECT_FALSE(fs::exists(Dir.path() / "report.txt"));
  }
}

TEST_F(VetterTool, ReportsInEachFormat) {
  // Without --format the report is text on stdout. With only div-by-input enabled, the module
  // gives one finding at actions.c:62:18.
  RunResult Text = run({"--detect=div-by-input"});
  ASSERT_EQ(Text.status, 0) << Text.err;
  EXPECT_THAT(Text.out, HasSubstr("actions.c:62:18: warning: [div-by-input] division by 'b' from "
                                  "parameter 'b' that is never checked"));
  EXPECT_THAT(Text.out, HasSubstr("1 finding reported\n"));

  for (const char *Format : {"json", "sarif"}) {
    SCOPED_TRACE(Format);
    // With -o the report goes to the file and stdout stays empty. JSON keeps its findings at the
    // top level, and SARIF keeps them under runs[0].results. Both must hold the same 11 findings
    // from all detectors.
    RunResult R = run({std::string("--format=") + Format, "-o", "report"});
    ASSERT_EQ(R.status, 0) << R.err;
    EXPECT_EQ(R.out, "");
    llvm::Expected<llvm::json::Value> Root = llvm::json::parse(readFile(Dir.path() / "report"));
    ASSERT_TRUE(bool(Root)) << llvm::toString(Root.takeError());
    const llvm::json::Object &O = *Root->getAsObject();
    const llvm::json::Array *Findings =
        std::string(Format) == "json" ? O.getArray("findings")
                                      : (*O.getArray("runs"))[0].getAsObject()->getArray("results");
    ASSERT_TRUE(Findings);
    EXPECT_EQ(Findings->size(), 11u);
  }
}

TEST_F(VetterTool, ListsDetectorsWithConfiguredSeverities) {
  // --list-detectors prints each of the eight IDs followed by two spaces and its configured
  // severity.
  RunResult R = run({"--list-detectors", "-f", Config}, false);
  ASSERT_EQ(R.status, 0) << R.err;
  for (const char *Id : {"missing-auth", "unchecked-auth", "arith-overflow", "div-by-input",
                         "input-bound-loop", "nondeterminism", "stack-frame", "taint-flow"})
    EXPECT_THAT(R.out, HasSubstr(std::string(Id) + "  severity="));

  // This config lowers stack-frame to low and disables it. The listing shows it disabled, and an
  // analysis gives no stack-frame finding even under --fail-on=low.
  writeFile(Dir.path() / "quiet.json",
            "{\"detectors\": {\"stack-frame\": {\"severity\": \"low\", \"enabled\": false}}}");
  R = run({"--list-detectors", "-f", "quiet.json"}, false);
  EXPECT_THAT(R.out, HasSubstr("stack-frame  severity=low confidence=high (disabled)"));
  R = run({"--abi", Abi, "-m", Module, "-f", "quiet.json", "--fail-on=low"}, false);
  EXPECT_THAT(R.out, ::testing::Not(HasSubstr("[stack-frame]")));
  // zo++ puts the user's options, a project's -f among them, before its own
  // -f: the first one wins.
  R = run({"-f", "quiet.json"});
  // Here quiet.json comes before run()'s standard -f, and stack-frame still stays off.
  EXPECT_EQ(R.status, 0) << R.err;
  EXPECT_THAT(R.out, ::testing::Not(HasSubstr("[stack-frame]")));
}

TEST_F(VetterTool, HelpDocumentsTheOptions) {
  RunResult R = run({"--help"}, false);
  EXPECT_EQ(R.status, 0);
  for (const char *Option :
       {"--abi", "-m", "-f", "--format", "-o", "--detect", "--exclude", "--fail-on"})
    // Each begins a line of the help, with its value.
    EXPECT_THAT(R.out, HasSubstr("\n  " + std::string(Option) + "=")) << Option;
  // --list-detectors takes no value, so a space follows it instead of '='.
  EXPECT_THAT(R.out, HasSubstr("\n  --list-detectors "));
}

} // namespace
} // namespace zotest
