//===- CoverageTest.cpp - ctrrun --coverage on hand-made descriptions ------===//
//
// The contract describes one function of two counters for the data file
// its input names, adds one to the first counter and, as asked, traps.
// The names and descriptions come from the contract: ctrrun writes only
// where they may go, and a description it cannot use fails the coverage,
// never the call.
//
//===----------------------------------------------------------------------===//

#include "CtrrunTest.h"

#include "GcovData.h"

#include <thread>

namespace zotest {
namespace {

using zo::coverage::DataFile;

// "408*", and the stamp of the compile the description is of.
const char Header[] = R"("\2a\38\30\34" "\44\33\22\11")";
// The gcov notes file of that compile.
const std::string Notes("oncg*804\x44\x33\x22\x11", 12);

// A word as wat data.
std::string word(uint32_t value) {
  char text[17];
  snprintf(text, sizeof text, "\\%02x\\%02x\\%02x\\%02x", value & 0xff, (value >> 8) & 0xff,
           (value >> 16) & 0xff, value >> 24);
  return text;
}

// apply describes its counters at 2048 (the input, the data file name, at
// 0) with \p size as the description's size, counts, then runs \p tail.
// The one function's counters are \p counters words at 2200.
std::string counting(const std::string &tail = "", uint32_t size = 24, uint32_t counters = 2) {
  return contract(std::string(R"(
  (data (i32.const 2048) "\00\00\00\00" "\00\00\00\00" )") +
                  Header + R"( "\34\08\00\00" "\01\00\00\00")
  (data (i32.const 2100) "\00\00\00\00" "\07\00\00\00" "\09\00\00\00" ")" +
                  word(counters) + R"(" "\98\08\00\00")
  (func (export "apply")
    (i32.store (i32.const 2052) (call $read_input))
    (call $coverage_register (i32.const 2048) (i32.const )" +
                  std::to_string(size) + R"())
    (i64.store (i32.const 2200) (i64.add (i64.load (i32.const 2200)) (i64.const 1)))
    )" + tail + ")\n");
}

class CoverageRunTest : public CtrrunTest {
protected:
  std::string data(const std::string &name) const { return (dir() / name).string(); }
  DataFile counts(const std::string &name) const {
    llvm::Expected<DataFile> D = zo::coverage::parseDataFile(readFile(dir() / name));
    EXPECT_TRUE(bool(D)) << llvm::toString(D.takeError());
    return D ? *D : DataFile();
  }
};

TEST_F(CoverageRunTest, CallsAddUpBesideTheNotesAndUnderADirectory) {
  std::string module = wasm("counting", counting());
  writeFile(dir() / "a.gcno", Notes);
  EXPECT_EQ(diagnostics(ctrrun({"--coverage", "--calls=3", module, data("a.gcda")})), "");
  EXPECT_EQ(diagnostics(ctrrun({"--coverage", module, data("a.gcda")})), "");
  DataFile D = counts("a.gcda");
  EXPECT_EQ(D.Runs, 4u);
  ASSERT_EQ(D.Functions.size(), 1u);
  EXPECT_EQ(D.Functions[0].Counters, (std::vector<uint64_t>{4, 0}));
  EXPECT_EQ(D.Functions[0].LinenoChecksum, 7u);

  // A file of another build is replaced, and the run says so.
  DataFile Old = D;
  Old.Stamp = 1;
  writeFile(dir() / "a.gcda", zo::coverage::writeDataFile(Old));
  RunResult r = ctrrun({"--coverage", module, data("a.gcda")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("ctrrun: warning: " + data("a.gcda") +
                                          " held the counts of another build"));
  EXPECT_EQ(counts("a.gcda").Runs, 1u);

  // Under a directory, at the name's own path, without notes.
  EXPECT_EQ(diagnostics(ctrrun({"--coverage=out", module, "/src/../b.gcda"})), "");
  EXPECT_EQ(counts("out/b.gcda").Runs, 1u);
}

// A source with many functions is described in pieces, which make one file.
TEST_F(CoverageRunTest, PiecesOfADescriptionMakeOneFile) {
  // A second piece: the same file, compile and name, another function with
  // one counter, at 5.
  std::string module = wasm("pieces", counting(R"(
    (i32.store (i32.const 2304) (i32.load (i32.const 2052)))
    (i64.store (i32.const 2308) (i64.load (i32.const 2056)))
    (i32.store (i32.const 2316) (i32.const 2400))
    (i32.store (i32.const 2320) (i32.const 1))
    (i32.store (i32.const 2400) (i32.const 1))
    (i32.store (i32.const 2404) (i32.const 8))
    (i32.store (i32.const 2408) (i32.const 10))
    (i32.store (i32.const 2412) (i32.const 1))
    (i32.store (i32.const 2416) (i32.const 2500))
    (i64.store (i32.const 2500) (i64.const 5))
    (call $coverage_register (i32.const 2300) (i32.const 24)))"));
  writeFile(dir() / "a.gcno", Notes);
  EXPECT_EQ(diagnostics(ctrrun({"--coverage", "--calls=2", module, data("a.gcda")})), "");
  DataFile D = counts("a.gcda");
  EXPECT_EQ(D.Runs, 2u);
  ASSERT_EQ(D.Functions.size(), 2u);
  EXPECT_EQ(D.Functions[0].Counters, (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(D.Functions[1].Ident, 1u);
  EXPECT_EQ(D.Functions[1].Counters, (std::vector<uint64_t>{10}));
}

// Runs at the same time add up: none overwrites another's counts.
TEST_F(CoverageRunTest, ConcurrentRunsAddUp) {
  std::string module = wasm("counting", counting());
  writeFile(dir() / "a.gcno", Notes);
  std::vector<std::thread> runs;
  std::vector<RunResult> results(8);
  for (RunResult &r : results)
    runs.emplace_back([&] { r = ctrrun({"--coverage", "--calls=5", module, data("a.gcda")}); });
  for (std::thread &t : runs)
    t.join();
  for (const RunResult &r : results)
    EXPECT_EQ(r.status, 0) << r.err;
  DataFile D = counts("a.gcda");
  EXPECT_EQ(D.Runs, 40u);
  EXPECT_EQ(D.Functions[0].Counters[0], 40u);
}

// A call that traps counts up to the trap, on both tiers.
TEST_F(CoverageRunTest, TrappedCallsCount) {
  std::string module = wasm("trapping", counting("(unreachable)"));
  writeFile(dir() / "a.gcno", Notes);
  for (const char *tier : {"--tier=interp", "--tier=native"}) {
    RunResult r = ctrrun({"--coverage", tier, module, data("a.gcda")});
    EXPECT_EQ(r.status, 6) << r.err;
  }
  EXPECT_EQ(counts("a.gcda").Functions[0].Counters[0], 2u);
}

// Without --coverage the description is ignored: the call's result and
// cost are the same either way, a description that ctrrun refuses
// included.
TEST_F(CoverageRunTest, DescriptionsChangeNothingOfTheCall) {
  const std::string again = "(call $coverage_register (i32.const 2048) (i32.const 24))";
  // Read over the description but for its name's length, checked first.
  const std::string longName = "/nowhere/" + std::string(4100, 'a') + ".gcda";
  struct Case {
    uint32_t size, counters;
    std::string tail, name;
    const char *problem; // with --coverage; none: the counts are written
  } cases[] = {
      {24, 2, "", "/nowhere/a.gcda", nullptr},
      {23, 2, "", "/nowhere/a.gcda", "a description of 23 bytes, not 24"},
      {24, 0xffffffff, "", "/nowhere/a.gcda", "4294967295 items do not fit in memory"},
      {24, 8000, "", "/nowhere/a.gcda", "out of bounds memory access"},
      {24, 7000, again, "/nowhere/a.gcda",
       "more descriptions, functions and counters than the "
       "memory holds"},
      {24, 2, "", longName, "a data file name of 4114 bytes, over 4096"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.counters);
    std::string module = wasm("counting", counting(c.tail, c.size, c.counters));
    RunResult plain = ctrrun({module, c.name});
    RunResult counted = ctrrun({"--coverage=out", module, c.name});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(instructions(plain), instructions(counted));
    EXPECT_EQ(counted.status, c.problem ? 2 : 0) << counted.err;
    if (c.problem) {
      EXPECT_THAT(counted.err,
                  ::testing::HasSubstr("ctrrun: coverage: the contract's description of its "
                                       "coverage counters: " +
                                       std::string(c.problem)));
    }
  }
}

TEST_F(CoverageRunTest, BadNamesAndFilesAreOneLineErrors) {
  std::string module = wasm("counting", counting());
  writeFile(dir() / "stale.gcno", std::string("oncg*804\x01\0\0\0", 12));
  writeFile(dir() / "damaged.gcno", Notes);
  writeFile(dir() / "damaged.gcda", "not counts");
  struct Case {
    std::string coverage, name, message;
  } cases[] = {
      {"--coverage", data("missing.gcda"), "no " + data("missing.gcno") + " beside"},
      {"--coverage", data("stale.gcda"), "stale.gcno is of another compile"},
      {"--coverage", data("damaged.gcda"), "damaged.gcda: not a gcov data file"},
      {"--coverage", data("a.txt"), "a.txt: not a .gcda file name"},
      {"--coverage=out", "../../a.gcda", "../../a.gcda: climbs out of its directory"},
      {"--coverage=out", "a\nb.gcdx", "a\\x0ab.gcdx: not a .gcda file name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = ctrrun({c.coverage, module, c.name});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, ::testing::HasSubstr("ctrrun: coverage: "));
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.message));
  }
  EXPECT_EQ(readFile(dir() / "damaged.gcda"), "not counts");
  EXPECT_FALSE(fs::exists(dir() / "missing.gcda"));
  EXPECT_FALSE(fs::exists(dir() / "stale.gcda"));
  EXPECT_FALSE(fs::exists(dir() / "out"));
}

} // namespace
} // namespace zotest
