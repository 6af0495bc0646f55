//===- CoverageTest.cpp - Coverage of a contract, as the report tools see it ===//
//
// A contract built with zo++ -coverage in one step, called by ctrrun
// --coverage with inputs that take some of its branches (a call that
// aborts among them), reported by gcovr and llvm-cov gcov: the counts are
// the calls made, and a later run adds to them.
//
//===----------------------------------------------------------------------===//

#include "ContractTest.h"

#include "llvm/Support/JSON.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace zotest {
namespace {

class CoverageTest : public ContractTest {
protected:
  void SetUp() override {
    RunResult r = zo({"-coverage", "-o", "coverage.ctrx", source().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A one-step build keeps its notes where clang's would: in the current
    // directory, under the source's name.
    ASSERT_TRUE(fs::exists(dir() / "coverage.gcno"));
  }

  static fs::path source() { return contract("coverage.cpp"); }

  RunResult call(Args args, int status = 0) const {
    args.insert(args.begin(), "--coverage");
    RunResult r = runProcess(tool("ctrrun"), args, dir());
    EXPECT_EQ(r.status, status) << r.err;
    return r;
  }

  // The line of the source that carries `// mark:NAME`.
  static int line(const std::string &mark) {
    std::ifstream in(source());
    int number = 0;
    for (std::string text; std::getline(in, text);) {
      ++number;
      if (text.find("// mark:" + mark) != std::string::npos)
        return number;
    }
    ADD_FAILURE() << "no mark " << mark;
    return 0;
  }

  struct Counts {
    long long count = -1;
    std::vector<long long> branches; // sorted
  };

  // gcovr's counts for the source's lines, read through llvm-cov gcov.
  std::map<int, Counts> gcovrReport() const {
    RunResult r = runProcess(ZO_GCOVR,
                             {"--gcov-executable", std::string(ZO_LLVM_COV) + " gcov", "-r",
                              source().parent_path().string(), "--json", "-o", "report.json", "."},
                             dir());
    EXPECT_EQ(r.status, 0) << r.err;
    llvm::Expected<llvm::json::Value> json = llvm::json::parse(readFile(dir() / "report.json"));
    EXPECT_TRUE(bool(json)) << llvm::toString(json.takeError());
    std::map<int, Counts> lines;
    for (const llvm::json::Value &file : *json->getAsObject()->getArray("files")) {
      if (file.getAsObject()->getString("file") != llvm::StringRef("coverage.cpp"))
        continue;
      for (const llvm::json::Value &line : *file.getAsObject()->getArray("lines")) {
        const llvm::json::Object &fields = *line.getAsObject();
        Counts &counts = lines[int(*fields.getInteger("line_number"))];
        counts.count = *fields.getInteger("count");
        for (const llvm::json::Value &branch : *fields.getArray("branches"))
          counts.branches.push_back(*branch.getAsObject()->getInteger("count"));
        std::sort(counts.branches.begin(), counts.branches.end());
      }
    }
    return lines;
  }

  // llvm-cov gcov's annotated source: the runs and programs counted, and
  // a line's count as it prints it ("#####" for none).
  std::string llvmCovLine(int number, std::string &runs, std::string &programs) const {
    RunResult r = runProcess(ZO_LLVM_COV, {"gcov", "coverage.gcda"}, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir() / "coverage.cpp.gcov");
    std::string found;
    for (std::string text; std::getline(in, text);) {
      size_t colon = text.find(':');
      size_t second = text.find(':', colon + 1);
      if (colon == std::string::npos || second == std::string::npos)
        continue;
      std::string count = text.substr(0, colon), at = text.substr(colon + 1, second - colon - 1);
      count.erase(0, count.find_first_not_of(' '));
      at.erase(0, at.find_first_not_of(' '));
      if (at == "0" && text.compare(second + 1, 5, "Runs:") == 0)
        runs = text.substr(second + 6);
      if (at == "0" && text.compare(second + 1, 9, "Programs:") == 0)
        programs = text.substr(second + 10);
      if (at == std::to_string(number))
        found = count;
    }
    return found;
  }
};

TEST_F(CoverageTest, CountsAreTheCallsMadeAndRunsAddUp) {
  call({"--calls=2", "coverage.ctrx", "classify", R"({"value": -5})"});
  call({"--tier=native", "coverage.ctrx", "classify", R"({"value": 0})"});
  call({"coverage.ctrx", "share", R"({"amount": 13, "ways": 1})"}, 7);
  call({"coverage.ctrx", "share", R"({"amount": 10, "ways": 2})"});

  std::map<int, Counts> report = gcovrReport();
  struct Expected {
    const char *mark;
    long long count;
    std::vector<long long> branches;
  } expected[] = {
      {"first-branch", 3, {1, 2}},
      {"negative", 2, {}},
      {"zero", 1, {}},
      {"large", 0, {}},
      {"small", 0, {}},
      // The aborted call counts up to its abort.
      {"check", 2, {1, 1}},
      {"refused", 1, {}},
      {"divide", 1, {}},
      {"capped", 0, {}},
      {"shared", 1, {}},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.mark);
    const Counts &counts = report[line(e.mark)];
    EXPECT_EQ(counts.count, e.count);
    if (!e.branches.empty()) {
      EXPECT_EQ(counts.branches, e.branches);
    }
  }
  std::string runs, programs;
  EXPECT_EQ(llvmCovLine(line("negative"), runs, programs), "2");
  EXPECT_EQ(runs, "5");
  EXPECT_EQ(programs, "1");

  // A second run adds to the first; a call that traps is a run too.
  call({"coverage.ctrx", "classify", R"({"value": 500})"});
  call({"coverage.ctrx", "share", R"({"amount": 10, "ways": 0})"}, 6);
  report = gcovrReport();
  EXPECT_EQ(report[line("first-branch")].count, 4);
  EXPECT_EQ(report[line("large")].count, 1);
  EXPECT_EQ(report[line("negative")].count, 2);
  EXPECT_EQ(llvmCovLine(line("large"), runs, programs), "1");
  EXPECT_EQ(runs, "7");
  EXPECT_EQ(programs, "1");
}

// Without --coverage an instrumented contract runs as any other, and its
// counts go nowhere.
TEST_F(CoverageTest, PlainRunsIgnoreTheCounters) {
  RunResult plain = ctrrun({"coverage.ctrx", "classify", R"({"value": 7})"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "2\n");
  RunResult counted = call({"coverage.ctrx", "classify", R"({"value": 7})"});
  EXPECT_EQ(counted.out, plain.out);
  EXPECT_EQ(counted.err, plain.err);
  EXPECT_TRUE(fs::exists(dir() / "coverage.gcda"));
}

// Compiled apart, a source keeps its notes beside its object, and its
// counts go there.
TEST_F(CoverageTest, SourcesCompiledApartCountBesideTheirObjects) {
  fs::create_directory(dir() / "obj");
  RunResult r = runProcess(tool("zo++"), {"-coverage", "-c", source().string()}, dir() / "obj");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir() / "obj/coverage.gcno"));
  r = zo({"-coverage", "-o", "apart.ctrx", "obj/coverage.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  call({"apart.ctrx", "classify", R"({"value": 1})"});
  EXPECT_TRUE(fs::exists(dir() / "obj/coverage.gcda"));
  EXPECT_FALSE(fs::exists(dir() / "coverage.gcda"));
}

} // namespace
} // namespace zotest
