//===- FuzzContractTest.cpp - ctrfuzz on contracts with seeded bugs -------===//
//
// The contracts of contracts/ are built by the staged zo++ -fuzz and fuzzed
// by the real ctrfuzz with a fixed seed and budget.  Each seeded bug is
// found, saved, and replays to the same failure with ctrfuzz -replay and
// with the ctrrun commands ctrfuzz prints; the correct contract gives no
// finding in the same budget.
//
//===----------------------------------------------------------------------===//

#include "Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace zotest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// What every fuzzing run here may spend: the seeded bugs take a few
// hundred scenarios with this seed.
const std::string Budget = "-runs=2000";
const std::string Seed = "-seed=1";
constexpr int FindingStatus = 77;

fs::path tool(const std::string &Name) { return fs::path(ZO_STAGE_BIN) / Name; }

class FuzzContractTest : public ::testing::Test {
protected:
  // Each contract is built once for the suite, as a fuzzing build or not.
  static void SetUpTestSuite() { Built = new TempDir("zo-fuzz-e2e"); }
  static void TearDownTestSuite() {
    delete Built;
    Built = nullptr;
  }

  static fs::path container(const std::string &Name, bool Fuzzing = true) {
    std::string File = Name + (Fuzzing ? "" : "-plain") + ".ctrx";
    fs::path Path = Built->path() / File;
    if (!fs::exists(Path)) {
      Args Options = {"-o", File, (fs::path(ZO_FUZZ_CONTRACTS) / (Name + ".cpp")).string()};
      if (Fuzzing)
        Options.insert(Options.begin(), "-fuzz");
      RunResult R = runProcess(tool("zo++"), Options, Built->path());
      EXPECT_EQ(R.status, 0) << R.err;
    }
    return Path;
  }

  RunResult ctrfuzz(const Args &A) const { return runProcess(tool("ctrfuzz"), A, Dir.path()); }
  RunResult ctrrun(const Args &A) const { return runProcess(tool("ctrrun"), A, Dir.path()); }

  // The lines of `Text` that begin with `Prefix`, without it.
  static std::vector<std::string> linesAfter(const std::string &Text, const std::string &Prefix) {
    std::vector<std::string> Found;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
      if (Line.rfind(Prefix, 0) == 0)
        Found.push_back(Line.substr(Prefix.size()));
    return Found;
  }

  static TempDir *Built;
  TempDir Dir{"zo-fuzz-run"};
};

TempDir *FuzzContractTest::Built = nullptr;

struct SeededBug {
  const char *Contract;
  Args Options;
  const char *Finding; // the report's words
  int ReplayStatus;    // the last ctrrun command's
  const char *ReplayOutput;
};

TEST_F(FuzzContractTest, SeededBugsAreFoundSavedAndReplayed) {
  const SeededBug Bugs[] = {
      // A trap behind a magic 64-bit value, which only the traced
      // comparison gives away.
      {"magic",
       {},
       "finding (trap) in call 1 of 1 (probe): trap in apply: integer divide by zero",
       6,
       ""},
      // A broken invariant after three calls.
      {"ledger",
       {},
       "finding (invariant) after call 3 of 3 (deposit): invariant_total_within_cap returned "
       "false",
       0,
       "false\n"},
      // An assert reachable only through a field of a struct argument.
      {"order",
       {},
       "finding (assertion) in call 1 of 1 (place): contract aborted: assertion failed",
       7,
       ""},
      // Under a limit of its own, which both replays must keep.
      {"oracles",
       {"-actions=spin", "-max-instructions=100000"},
       "finding (exhausted) in call 1 of 1 (spin): apply exceeded the limit of 100000 "
       "instructions",
       8,
       ""},
  };
  for (const SeededBug &Bug : Bugs) {
    SCOPED_TRACE(Bug.Contract);
    fs::path C = container(Bug.Contract);
    Args Options = {Seed, Budget, "-artifacts=found", C.string()};
    Options.insert(Options.begin(), Bug.Options.begin(), Bug.Options.end());
    RunResult Found = ctrfuzz(Options);
    ASSERT_EQ(Found.status, FindingStatus) << Found.err;
    EXPECT_THAT(Found.err, HasSubstr("ctrfuzz: " + std::string(Bug.Finding)));

    std::vector<std::string> Saved = linesAfter(Found.err, "ctrfuzz: scenario: ");
    ASSERT_EQ(Saved.size(), 1u) << Found.err;
    EXPECT_EQ(fs::path(Saved[0]).parent_path(), "found");
    ASSERT_TRUE(fs::exists(Dir.path() / Saved[0]));

    // The ctrfuzz command, run as printed.
    std::vector<std::string> Replay = linesAfter(Found.err, "  ctrfuzz ");
    ASSERT_EQ(Replay.size(), 1u) << Found.err;
    RunResult Replayed = runProcess(
        "/bin/sh", {"-c", "exec \"$0\" " + Replay[0], tool("ctrfuzz").string()}, Dir.path());
    EXPECT_EQ(Replayed.status, FindingStatus) << Replayed.err;
    EXPECT_THAT(Replayed.err, HasSubstr("ctrfuzz: " + std::string(Bug.Finding)));

    // The ctrrun commands, run as printed; the last shows the failure.
    std::vector<std::string> Commands = linesAfter(Found.err, "  ctrrun ");
    ASSERT_FALSE(Commands.empty()) << Found.err;
    RunResult Last;
    for (const std::string &Command : Commands)
      Last = runProcess("/bin/sh", {"-c", "exec \"$0\" " + Command, tool("ctrrun").string()},
                        Dir.path());
    EXPECT_EQ(Last.status, Bug.ReplayStatus) << Last.err;
    EXPECT_EQ(Last.out, Bug.ReplayOutput);
  }
}

TEST_F(FuzzContractTest, EachWayACallFailsIsJudged) {
  // A `check` is a rejection; every other failure is a finding.
  const std::pair<const char *, const char *> Cases[] = {
      {"out_of_bounds", "finding (trap) in call 1 of 1 (out_of_bounds): trap in apply: out of "
                        "bounds memory access"},
      {"unreachable", "finding (trap) in call 1 of 1 (unreachable): trap in apply: unreachable "
                      "executed"},
      {"overflow_stack", "finding (trap) in call 1 of 1 (overflow_stack): stack overflow"},
      {"spin", "finding (exhausted) in call 1 of 1 (spin): apply exceeded the limit of 100000 "
               "instructions"},
      {"call_abort", "finding (assertion) in call 1 of 1 (call_abort): contract aborted: abort() "
                     "called"},
      {"rejected", "no finding in 20 scenarios"},
  };
  fs::path C = container("oracles");
  for (const auto &[Action, Report] : Cases) {
    RunResult R = ctrfuzz({Seed, "-runs=20", "-max-instructions=100000",
                           "-actions=" + std::string(Action), C.string()});
    EXPECT_EQ(R.status, Action == std::string("rejected") ? 0 : FindingStatus) << R.err;
    EXPECT_THAT(R.err, HasSubstr("ctrfuzz: " + std::string(Report)));
  }
}

TEST_F(FuzzContractTest, NativeCodeFindsWhatTheInterpreterFinds) {
  // The same seed, the same calls and results on either tier: the same
  // finding after the same number of scenarios.
  fs::path C = container("ledger");
  std::map<std::string, std::string> Reports;
  for (const char *Tier : {"-tier=interp", "-tier=native"}) {
    RunResult R = ctrfuzz({Seed, Budget, Tier, "-artifacts=" + std::string(Tier + 6), C.string()});
    ASSERT_EQ(R.status, FindingStatus) << R.err;
    std::vector<std::string> Found = linesAfter(R.err, "ctrfuzz: finding ");
    std::vector<std::string> Progress = linesAfter(R.err, "#");
    ASSERT_EQ(Found.size(), 1u) << R.err;
    ASSERT_FALSE(Progress.empty()) << R.err;
    Reports[Tier] = Found[0] + " at #" + Progress.back().substr(0, Progress.back().find('\t'));
  }
  EXPECT_EQ(Reports["-tier=native"], Reports["-tier=interp"]);
}

TEST_F(FuzzContractTest, CorrectContractHasNoFindingInTheSameBudget) {
  RunResult R = ctrfuzz({Seed, Budget, container("vault").string()});
  EXPECT_EQ(R.status, 0) << R.err;
  EXPECT_THAT(R.err, HasSubstr("ctrfuzz: no finding in 2000 scenarios"));
  EXPECT_THAT(R.err, HasSubstr("#2000\tDONE\tcov: "));
  EXPECT_TRUE(fs::is_empty(Dir.path()));
}

TEST_F(FuzzContractTest, TheSameSeedMakesTheSameRun) {
  // The corpus each run keeps is named by content: the same files, the
  // same scenarios.
  fs::path C = container("vault");
  auto Corpus = [&](const std::string &Seed, const std::string &DirName) {
    RunResult R = ctrfuzz({Seed, "-runs=300", "-corpus=" + DirName, C.string()});
    EXPECT_EQ(R.status, 0) << R.err;
    std::set<std::string> Names;
    for (const auto &Entry : fs::directory_iterator(Dir.path() / DirName))
      Names.insert(Entry.path().filename().string());
    return Names;
  };
  std::set<std::string> First = Corpus("-seed=9", "a");
  EXPECT_FALSE(First.empty());
  EXPECT_EQ(Corpus("-seed=9", "b"), First);
  EXPECT_NE(Corpus("-seed=10", "c"), First);
}

TEST_F(FuzzContractTest, ACorpusIsKeptAndReadBack) {
  // The coverage of a run, as its last progress line counts it.
  auto Coverage = [](const std::string &Line) {
    return Line.substr(Line.find("cov: "), Line.find(" corp: ") - Line.find("cov: "));
  };
  fs::path C = container("vault");
  RunResult First = ctrfuzz({Seed, "-runs=300", "-corpus=corpus", C.string()});
  ASSERT_EQ(First.status, 0) << First.err;
  EXPECT_FALSE(fs::is_empty(Dir.path() / "corpus"));
  std::vector<std::string> Done = linesAfter(First.err, "#300\tDONE\t");
  ASSERT_EQ(Done.size(), 1u) << First.err;

  // The next run starts where the first ended.
  RunResult Second = ctrfuzz({"-seed=2", "-runs=1", "-corpus=corpus", C.string()});
  ASSERT_EQ(Second.status, 0) << Second.err;
  std::vector<std::string> Lines = linesAfter(Second.err, "#");
  ASSERT_FALSE(Lines.empty());
  EXPECT_THAT(Lines[0], HasSubstr("INITED"));
  EXPECT_EQ(Coverage(Lines[0]), Coverage(Done[0]));
}

TEST_F(FuzzContractTest, WithoutCountersItFuzzesBlind) {
  RunResult R = ctrfuzz({Seed, "-runs=50", container("vault", false).string()});
  EXPECT_EQ(R.status, 0) << R.err;
  EXPECT_THAT(R.err, HasSubstr("has no edge counters: fuzzing blind (build it with zo++ -fuzz)"));
}

TEST_F(FuzzContractTest, AFuzzingBuildRunsAsAnyOther) {
  // With no fuzzer listening, the instrumentation changes no result.
  const std::pair<const char *, const char *> Calls[] = {
      {"open", R"({"cap": 10})"},           {"deposit", R"({"amount": 4})"},
      {"deposit", R"({"amount": 11})"},     {"total", "{}"},
      {"invariant_total_within_cap", "{}"},
  };
  for (bool Fuzzing : {true, false}) {
    std::string Store = Fuzzing ? "fuzzing.store" : "plain.store";
    std::string Results;
    for (const auto &[Action, Args] : Calls) {
      RunResult R =
          ctrrun({"--storage=" + Store, container("ledger", Fuzzing).string(), Action, Args});
      Results += std::to_string(R.status) + ":" + R.out;
    }
    EXPECT_EQ(Results, "0:0:7:0:4\n0:true\n");
  }
}

// What a dictionary holds that cannot be used is said, and the run goes on.
TEST_F(FuzzContractTest, ADictionaryWarnsOfValuesItCannotUse) {
  std::string Dict = "\"\\xff\\xfe\"\n";
  for (int I = 0; I < 600; ++I)
    Dict += "\"w" + std::to_string(I) + "\"\n";
  writeFile(Dir.path() / "big.dict", Dict);
  RunResult R = ctrfuzz({"-seed=1", "-runs=1", "-dict=big.dict", container("ledger").string()});
  EXPECT_EQ(R.status, 0) << R.err;
  EXPECT_THAT(R.err, HasSubstr("ctrfuzz: warning: big.dict: 1 values are not UTF-8 text"));
  EXPECT_THAT(R.err, HasSubstr("ctrfuzz: warning: big.dict: only the first 512 of its 601 values "
                               "are used\n"));
}

TEST_F(FuzzContractTest, BadCommandLinesAreOneLineErrors) {
  std::string C = container("ledger").string();
  fs::path Module = Dir.path() / "bare.wasm";
  writeFile(Module, std::string("\0asm\1\0\0\0", 8));
  writeFile(Dir.path() / "bad.json", R"({"calls": [{"action": "withdraw"}]})");
  writeFile(Dir.path() / "afile", "");
  writeFile(Dir.path() / "bad.dict", "# tokens\n\"ok\"\nnope\n");
  // A struct that holds itself has no value to call with.
  ASSERT_EQ(runProcess(tool("ctrpack"), {"--extract", C, "parts"}, Dir.path()).status, 0);
  writeFile(Dir.path() / "self.abi",
            R"({"version":2,"message":"","actions":[{"name":"nest","params":[{"name":"s",)"
            R"("type":"S"}],"result":"void"}],"structs":[{"name":"S","fields":[{"name":"x",)"
            R"("type":"uint8"},{"name":"s","type":"S"}]}]})");
  RunResult Packed =
      runProcess(tool("ctrpack"), {"-o", "self.ctrx", "parts/code.wasm", "self.abi"}, Dir.path());
  ASSERT_EQ(Packed.status, 0) << Packed.err;
  const std::tuple<Args, int, const char *> Cases[] = {
      {{}, 1, "ctrfuzz: name the container to fuzz"},
      {{"-depth=0", C}, 1, "ctrfuzz: -depth must be at least 1"},
      {{"missing.ctrx"}, 2, "ctrfuzz: missing.ctrx: "},
      {{"-actions=open,burn", C}, 1, "has no action 'burn'"},
      {{"-replay=bad.json", C},
       10,
       "ctrfuzz: bad.json: call 1: the contract has no action 'withdraw'"},
      {{"-replay=none.json", C}, 2, "ctrfuzz: none.json: "},
      // Checked before the run, so that no finding is lost to it.
      {{"-artifacts=afile/out", C}, 2, "ctrfuzz: afile/out: Not a directory"},
      {{"-actions=nest", "self.ctrx"}, 1, "action 'nest' takes a struct that holds itself"},
      {{"-dict=bad.dict", C}, 1, "ctrfuzz: bad.dict:3: expected a quoted value"},
      {{"-dict=none.dict", C}, 2, "ctrfuzz: none.dict: "},
  };
  for (const auto &[A, Status, Message] : Cases) {
    RunResult R = ctrfuzz(A);
    EXPECT_EQ(R.status, Status) << R.err;
    EXPECT_THAT(R.err, HasSubstr(Message));
    EXPECT_EQ(std::count(R.err.begin(), R.err.end(), '\n'), 1) << R.err;
  }
}

} // namespace
