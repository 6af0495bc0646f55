//===- CorpusTest.cpp - Real contracts through zo++ -vetter ---------------===//
//
// Each contract of the corpus marks the lines where a finding is expected
// with "// expect: ID"; the fixed contracts mark none. The examples must
// give no finding.
//
//===----------------------------------------------------------------------===//

#include "Process.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/JSON.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace zotest {
namespace {

namespace fs = std::filesystem;
using Expectations = std::set<std::pair<std::string, unsigned>>;

const std::string Zo = ZO_STAGE_BIN "/zo++";

Expectations expected(const fs::path &Source) {
  Expectations Found;
  std::istringstream Lines(readFile(Source));
  // The capture runs to the end of the line; the spaces around each ID are removed later by
  // trim().
  std::regex Expect(R"(//\s*expect:\s*(.*)$)");
  std::string Line;
  for (unsigned Number = 1; std::getline(Lines, Line); ++Number) {
    std::smatch Match;
    if (!std::regex_search(Line, Match, Expect))
      continue;
    std::string Listed = Match[1].str();
    llvm::SmallVector<llvm::StringRef, 2> Ids;
    // Several IDs on one line are separated by commas, so one line can expect more than one
    // finding.
    llvm::StringRef(Listed).split(Ids, ',');
    for (llvm::StringRef Id : Ids)
      Found.insert({Id.trim().str(), Number});
  }
  return Found;
}

// Runs zo++ -vetter on a copy of \p Source and returns what the JSON report
// says, with zo++'s status.
std::pair<Expectations, int> vet(const fs::path &Source, const Args &Options = {}) {
  // Each run gets a fresh directory, so a report.json left by an earlier contract can't be read as
  // this one's.
  TempDir Dir("vetter-corpus");
  fs::copy_file(Source, Dir.path() / Source.filename());
  Args Command = Options;
  // The report options travel as a single -vetterOtherOption value. The report is written relative
  // to Dir, the run's working directory.
  Command.insert(Command.end(), {"-vetter", "-vetterOtherOption=--format=json -o report.json",
                                 Source.filename().string()});
  RunResult R = runProcess(Zo, Command, Dir.path());
  Expectations Found;
  // With no report there is nothing to compare. The test fails and shows zo++'s output, and the
  // status is still returned so the caller's checks report as well.
  if (!fs::exists(Dir.path() / "report.json")) {
    ADD_FAILURE() << R.out << R.err;
    return {Found, R.status};
  }
  llvm::Expected<llvm::json::Value> Root = llvm::json::parse(readFile(Dir.path() / "report.json"));
  if (!Root) {
    ADD_FAILURE() << llvm::toString(Root.takeError());
    return {Found, R.status};
  }
  // Expects a top-level object with a "findings" array whose entries each give "detector" and
  // "location.line". These pairs form the set compared with expected().
  for (const llvm::json::Value &F : *Root->getAsObject()->getArray("findings")) {
    const llvm::json::Object &O = *F.getAsObject();
    Found.insert(
        {O.getString("detector")->str(), unsigned(*O.getObject("location")->getInteger("line"))});
  }
  return {Found, R.status};
}

// The parameter is one extra zo++ option: the optimisation level named in
// INSTANTIATE_TEST_SUITE_P.
class VetterCorpus : public ::testing::TestWithParam<const char *> {};

TEST_P(VetterCorpus, FindsWhatEachContractMarks) {
  // Vets every .cpp in the corpus directory in one test, and SCOPED_TRACE names the file in any
  // failure. Status 0 is expected because no --fail-on is given; FailOnGatesTheBuild shows
  // findings changing the status only under that option.
  for (const auto &Entry : fs::directory_iterator(VETTER_CORPUS)) {
    if (Entry.path().extension() != ".cpp")
      continue;
    SCOPED_TRACE(Entry.path().filename().string());
    auto [Found, Status] = vet(Entry.path(), {GetParam()});
    EXPECT_EQ(Status, 0);
    // Set equality: each finding must match both the detector and the exact line, and an extra or
    // missing finding fails the test.
    EXPECT_EQ(Found, expected(Entry.path()));
  }
}

// The analysis compile keeps the build's optimisation level; the answers
// do not depend on it.
INSTANTIATE_TEST_SUITE_P(Levels, VetterCorpus, ::testing::Values("-O3", "-O0"));

// Runs every shipped example at both levels. The -I lets the project example find its headers
// under project/include.
TEST(VetterExamples, ShippedExamplesHaveNoFindings) {
  for (const char *Level : {"-O3", "-O0"})
    for (const char *Example : {"token/token.cpp", "escrow/escrow.cpp", "actions/poll.cpp",
                                "hello/hello.cpp", "project/src/registry.cpp"}) {
      SCOPED_TRACE(std::string(Example) + " " + Level);
      auto [Found, Status] =
          vet(fs::path(ZO_EXAMPLES) / Example, {Level, "-I", ZO_EXAMPLES "/project/include"});
      EXPECT_EQ(Status, 0);
      EXPECT_EQ(Found, Expectations());
    }
}

// The div-by-input contract passes at high but fails at medium, so its findings rank below high
// and at or above medium. The missing-auth contract fails at high, while its fixed version passes.
TEST(VetterExamples, FailOnGatesTheBuild) {
  const struct {
    const char *Contract, *Level;
    int Status;
  } Cases[] = {
      {"missing_auth_deposit_vulnerable.cpp", "--fail-on=high", 255},
      {"missing_auth_deposit_fixed.cpp", "--fail-on=high", 0},
      {"div_by_input_split_vulnerable.cpp", "--fail-on=high", 0},
      {"div_by_input_split_vulnerable.cpp", "--fail-on=medium", 255},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Contract) + " " + Case.Level);
    // Runs zo++ directly rather than through vet(), since only the exit status matters here.
    TempDir Dir("vetter-gate");
    fs::copy_file(fs::path(VETTER_CORPUS) / Case.Contract, Dir.path() / Case.Contract);
    RunResult R =
        runProcess(Zo, {"-vetter", std::string("-vetterOtherOption=") + Case.Level, Case.Contract},
                   Dir.path());
    EXPECT_EQ(R.status, Case.Status) << R.out << R.err;
  }
}

} // namespace
} // namespace zotest
