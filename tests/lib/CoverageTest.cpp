//===- CoverageTest.cpp - gcov data files and where a run's counts go -----===//

#include "AtomicFile.h"
#include "Collector.h"
#include "GcovData.h"
#include "Process.h"

#include "llvm/Support/Endian.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace zo::coverage;
namespace fs = std::filesystem;

constexpr uint32_t Version = 0x3430382a; // "408*", what clang 14 writes
// The compile stamp that the notes and data files share in these tests; a different stamp marks
// another compile.
constexpr uint32_t Stamp = 0x11223344;

// One run of two functions. The first has three counters, one of them 2^40 to exercise values
// above 32 bits; the second has none. First varies the first counter so that sums can be checked.
DataFile sample(uint64_t First = 3) {
  DataFile D;
  D.Version = Version;
  D.Stamp = Stamp;
  D.Runs = 1;
  D.Functions = {{0, 7, 9, {First, 0, 1ull << 40}}, {1, 8, 10, {}}};
  return D;
}

// Each word is written as four little-endian bytes, in the order given.
std::string words(std::initializer_list<uint32_t> Words) {
  std::string Bytes;
  for (uint32_t W : Words) {
    char B[4];
    llvm::support::endian::write32le(B, W);
    Bytes.append(B, 4);
  }
  return Bytes;
}

// Only a notes file's header, enough for notesStamp to find its stamp.
std::string notes(uint32_t NotesStamp) { return words({0x67636e6f, Version, NotesStamp}); }

TEST(GcovData, WrittenFilesReadBackAndAddUp) {
  DataFile Sum = cantFail(parseDataFile(writeDataFile(sample())));
  EXPECT_EQ(writeDataFile(Sum), writeDataFile(sample()));
  // A false Error is success. Adding sample(4) to sample(3) gives runs 1 + 1 = 2 and counters 3 +
  // 4 = 7, 0 + 0 and 2^40 + 2^40 = 2ull << 40.
  ASSERT_FALSE(bool(addCounts(Sum, sample(4))));
  EXPECT_EQ(Sum.Runs, 2u);
  EXPECT_EQ(Sum.Functions[0].Counters, (std::vector<uint64_t>{7, 0, 2ull << 40}));
  EXPECT_EQ(cantFail(notesStamp(notes(Stamp))), Stamp);
}

// gcov reads the runs from the summary its version has: a program summary
// before gcc 9's format, an object summary after.
TEST(GcovData, RunsAreInTheSummaryOfTheVersion) {
  // Each case pairs a file version with the summary record expected at the very end of the written
  // file, carrying the run count where that version's gcov reads it.
  const std::pair<uint32_t, std::string> Cases[] = {
      {Version, words({0xa3000000, 3, 0, 0, 2})},
      {0x4230312a, words({0xa1000000, 8, 2, 0xffffffff})}, // "B01*", gcc 12's
  };
  for (const auto &[FileVersion, Summary] : Cases) {
    DataFile D = sample();
    D.Version = FileVersion;
    D.Runs = 2;
    std::string Bytes = writeDataFile(D);
    EXPECT_EQ(Bytes.substr(Bytes.size() - Summary.size()), Summary);
    EXPECT_EQ(cantFail(parseDataFile(Bytes)).Runs, 2u);
  }
}

// These differ from sample in counter count, a function's checksum, function count or stamp.
// addCounts must fail and leave Into exactly as it was, compared through its written bytes, so a
// refused add changes nothing.
TEST(GcovData, CountsOfAnotherShapeAreNotAdded) {
  DataFile Other = sample();
  Other.Functions[0].Counters.pop_back();
  DataFile Checksum = sample();
  Checksum.Functions[1].CfgChecksum = 11;
  DataFile Fewer = sample();
  Fewer.Functions.pop_back();
  DataFile Compile = sample();
  Compile.Stamp = 1;
  for (const DataFile &From : {Other, Checksum, Fewer, Compile}) {
    DataFile Into = sample();
    EXPECT_TRUE(bool(llvm::errorToBool(addCounts(Into, From))));
    EXPECT_EQ(writeDataFile(Into), writeDataFile(sample()));
  }
}

TEST(GcovData, DamagedFilesAreRefusedWithTheirPlace) {
  std::string Good = writeDataFile(sample());
  // Errors are matched by substring. A trailing single byte or an empty file leaves a partial
  // word, while cuts inside records report that a record runs past the end.
  const std::pair<std::string, const char *> Cases[] = {
      {"", "the file ends inside a word"},
      {notes(Stamp), "not a gcov data file"},
      {Good.substr(0, Good.size() - 2), "runs past the end"},
      {Good + "\x01", "the file ends inside a word"},
      {Good.substr(0, 30), "runs past the end"},
      {words({0x67636461, Version, Stamp, 0x01a10000, 0}), "arc counts before any function"},
      {words({0x67636461, Version, Stamp, 0x01000000, 3, 0, 7, 9, 0x01a10000, 1, 5}),
       "malformed arc counts"},
      {words({0x67636461, Version, Stamp, 0x01000000, 1, 0}), "too short"},
      {words({0x67636461, Version, Stamp, 0xa3000000, 2, 0, 0}), "without its run count"},
  };
  for (const auto &[Bytes, Problem] : Cases) {
    llvm::Expected<DataFile> D = parseDataFile(Bytes);
    ASSERT_FALSE(bool(D)) << Problem;
    EXPECT_NE(llvm::toString(D.takeError()).find(Problem), std::string::npos) << Problem;
  }
}

TEST(Collector, DataFileNamesStayWhereTheyPoint) {
  // Dot segments are resolved, and ".." at the root stays at the root. A relative path that climbs
  // above where it starts is refused, as are a name not ending in .gcda, a bare ".gcda" and an
  // empty path.
  const std::pair<const char *, const char *> Cases[] = {
      {"/src/a.gcda", "/src/a.gcda"},
      {"/src/./b/../a.gcda", "/src/a.gcda"},
      {"/../../etc/a.gcda", "/etc/a.gcda"},
      {"obj/a.gcda", "obj/a.gcda"},
      {"obj/../../a.gcda", nullptr},
      {"../a.gcda", nullptr},
      {"/src/a.gcno", nullptr},
      {"/src/.gcda", nullptr},
      {"", nullptr},
  };
  for (const auto &[Path, Clean] : Cases) {
    llvm::Expected<std::string> Got = normalizedDataPath(Path);
    if (!Clean) {
      EXPECT_FALSE(bool(Got)) << Path;
      llvm::consumeError(Got.takeError());
      continue;
    }
    ASSERT_TRUE(bool(Got)) << Path << ": " << llvm::toString(Got.takeError());
    EXPECT_EQ(*Got, Clean);
  }
  // Under a directory the whole path, absolute or relative, is placed beneath it; with no
  // directory the path stands as it is.
  EXPECT_EQ(dataFileTarget("/src/a.gcda", "out"), "out/src/a.gcda");
  EXPECT_EQ(dataFileTarget("obj/a.gcda", "out"), "out/obj/a.gcda");
  EXPECT_EQ(dataFileTarget("/src/a.gcda", ""), "/src/a.gcda");
}

// Each test gets its own temporary directory. Replacements counts the data files replaced across
// collect calls; it is mutable so that the const collect can add to it.
class CollectorFiles : public ::testing::Test {
protected:
  std::string path(const std::string &Name) const { return (Tmp.path() / Name).string(); }
  // Collects one call of sample() for NAME.gcda and writes it.
  llvm::Error collect(const std::string &Name, const std::string &Dir = "") const {
    Collector C;
    C.add(path(Name + ".gcda"), sample());
    std::vector<std::string> Replaced;
    llvm::Error E = C.write(Dir, Replaced);
    // Added before the error is returned, so the count holds whether or not the write failed.
    Replacements += Replaced.size();
    return E;
  }
  zotest::TempDir Tmp{"coverage-test"};
  mutable size_t Replacements = 0;
};

// With a notes file of the same stamp beside it, a second collect adds to the first: runs 1 + 1
// and first counter 3 + 3.
TEST_F(CollectorFiles, DataGoesBesideItsNotesAndAddsUp) {
  zotest::writeFile(path("a.gcno"), notes(Stamp));
  ASSERT_FALSE(bool(collect("a")));
  ASSERT_FALSE(bool(collect("a")));
  DataFile D = cantFail(parseDataFile(zotest::readFile(path("a.gcda"))));
  EXPECT_EQ(D.Runs, 2u);
  EXPECT_EQ(D.Functions[0].Counters[0], 6u);
}

TEST_F(CollectorFiles, DirectorySpeltTwoWaysIsLockedOnce) {
  // link points at the temporary directory itself, so "link/b.gcda" and "a.gcda" lie in one real
  // directory reached through two paths; the write of both must still succeed.
  fs::create_directory_symlink(Tmp.path(), path("link"));
  Collector C;
  for (const char *Name : {"a", "link/b"}) {
    zotest::writeFile(path(std::string(Name) + ".gcno"), notes(Stamp));
    C.add(path(std::string(Name) + ".gcda"), sample());
  }
  std::vector<std::string> Replaced;
  ASSERT_FALSE(bool(C.write("", Replaced)));
  EXPECT_TRUE(fs::exists(path("a.gcda")) && fs::exists(path("b.gcda")));
}

TEST_F(CollectorFiles, FileOfAnotherBuildIsReplaced) {
  zotest::writeFile(path("a.gcno"), notes(Stamp));
  // Each old file is of another build: another stamp, a moved line checksum, another counter
  // count, fewer functions, or gcc 12's header. Each is replaced by the new counts rather than
  // added to, and each replacement is reported, five in all.
  DataFile Stamped = sample(), LinesMoved = sample(), Counters = sample(), Fewer = sample();
  Stamped.Stamp = 5;
  LinesMoved.Functions[0].LinenoChecksum = 70;
  Counters.Functions[1].Counters = {1};
  Fewer.Functions.pop_back();
  // gcc 12's, whose header has a checksum after the stamp.
  std::string Gcc = words({0x67636461, 0x4232322a, 5, 0x31c95634, 0xa1000000, 8, 1, 1});
  for (const std::string &Old : {writeDataFile(Stamped), writeDataFile(LinesMoved),
                                 writeDataFile(Counters), writeDataFile(Fewer), Gcc}) {
    zotest::writeFile(path("a.gcda"), Old);
    ASSERT_FALSE(bool(collect("a")));
    EXPECT_EQ(zotest::readFile(path("a.gcda")), writeDataFile(sample()));
  }
  EXPECT_EQ(Replacements, 5u);
}

TEST_F(CollectorFiles, NothingIsWrittenWhereItDoesNotBelong) {
  // No notes file, notes of another stamp, or an unreadable existing data file each refuse the
  // write. The message is one line, and a damaged file is left byte for byte as it was.
  struct Case {
    const char *Notes;   // the notes file beside the data file, if any
    const char *Damaged; // what the data file holds already, if anything
    const char *Problem;
  } Cases[] = {
      {nullptr, nullptr, "beside"},
      {"another", nullptr, "is of another compile than the contract"},
      {"same", "gcda?", "not a gcov data file"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Problem);
    fs::remove(path("a.gcno"));
    fs::remove(path("a.gcda"));
    if (C.Notes)
      zotest::writeFile(path("a.gcno"), notes(std::string(C.Notes) == "same" ? Stamp : 1));
    if (C.Damaged)
      zotest::writeFile(path("a.gcda"), C.Damaged);
    std::string Message = llvm::toString(collect("a"));
    EXPECT_NE(Message.find(C.Problem), std::string::npos) << Message;
    EXPECT_EQ(Message.find('\n'), std::string::npos);
    EXPECT_EQ(fs::exists(path("a.gcda")), bool(C.Damaged));
    if (C.Damaged) {
      EXPECT_EQ(zotest::readFile(path("a.gcda")), C.Damaged);
    }
  }
}

// A file that cannot be written (here, b's is over the file-size limit)
// leaves every file as it was, with no temporary file behind.
TEST_F(CollectorFiles, AFailedWriteLeavesEveryFileAsItWas) {
  for (const char *Name : {"a.gcno", "b.gcno"})
    zotest::writeFile(path(Name), notes(Stamp));
  ASSERT_FALSE(bool(collect("a")));
  std::string Before = zotest::readFile(path("a.gcda"));
  Collector C;
  C.add(path("a.gcda"), sample());
  DataFile Large = sample();
  // 4096 counters make b's file larger than the 4096-byte size limit set below, while a's stays
  // under it.
  Large.Functions[1].Counters.assign(4096, 1);
  C.add(path("b.gcda"), Large);

  rlimit Unlimited, Limited;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Unlimited), 0);
  Limited = Unlimited;
  Limited.rlim_cur = 4096;
  // SIGXFSZ is ignored so that passing the limit fails the write with "File too large" instead of
  // killing the test process. The limit and the handler are restored before the checks.
  auto Handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);
  std::vector<std::string> Replaced;
  std::string Message = llvm::toString(C.write("", Replaced));
  setrlimit(RLIMIT_FSIZE, &Unlimited);
  signal(SIGXFSZ, Handler);

  EXPECT_NE(Message.find(path("b.gcda") + ": File too large"), std::string::npos) << Message;
  // a's own write would fit under the limit, yet a.gcda keeps its earlier counts: a failure on one
  // file leaves every file unchanged.
  EXPECT_EQ(zotest::readFile(path("a.gcda")), Before);
  EXPECT_FALSE(fs::exists(path("b.gcda")));
  for (const fs::directory_entry &Entry : fs::directory_iterator(Tmp.path()))
    EXPECT_EQ(Entry.path().filename().string().find(zo::TemporaryPrefix), std::string::npos);
}

TEST_F(CollectorFiles, UnderADirectoryNoNotesAreNeeded) {
  // With an output directory, no notes file is needed, and the data goes to the directory followed
  // by the full absolute path.
  ASSERT_FALSE(bool(collect("a", path("out"))));
  EXPECT_TRUE(fs::exists(path("out") + path("a.gcda")));
}

TEST(Collector, CallsThatDisagreeAreReported) {
  Collector C;
  C.add("/src/a.gcda", sample());
  DataFile Other = sample();
  Other.Functions.pop_back();
  // The second add is of another shape for the same path; the disagreement surfaces as an error
  // from write.
  C.add("/src/a.gcda", Other);
  std::vector<std::string> Replaced;
  std::string Message = llvm::toString(C.write("", Replaced));
  EXPECT_NE(Message.find("the calls disagree"), std::string::npos) << Message;
}

} // namespace
