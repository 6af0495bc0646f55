//===- PollActionsTest.cpp - A real contract's actions called by name -----===//
//
// The poll example, built by the staged zo++ into a container whose
// description the ifacewriter plug-in wrote, called through ctrrun with JSON
// arguments: the SDK's decoding and encoding against ctrrun's.
//
//===----------------------------------------------------------------------===//

#include "Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace zotest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Fixture for the suite: the example is compiled once into a temporary directory that every test
// shares, and each ctrrun run uses that directory as its working directory, so relative names such
// as poll.ctrx and poll.json resolve there.
class PollActionsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TempDir>("ctrrun-poll");
    // Only the result is recorded here. SetUp asserts on it, so each test fails with the
    // compiler's stderr rather than the suite setup stopping.
    Build =
        runProcess(fs::path(ZO_STAGE_BIN) / "zo++",
                   {"-o", "poll.ctrx", fs::path(ZO_EXAMPLES) / "actions/poll.cpp"}, Dir->path());
  }
  // Releases the shared TempDir after the suite's last test.
  static void TearDownTestSuite() { Dir.reset(); }

  void SetUp() override {
    ASSERT_EQ(Build.status, 0) << Build.err;
    // Removing the storage file gives each test empty storage, so the first poll a test opens gets
    // id 1 again.
    fs::remove(Dir->path() / "poll.json");
  }

  // One call; storage persists across the calls of a test.
  static RunResult call(const std::string &caller, Args words) {
    // The options come before the container name, so the action name and its JSON argument from
    // words follow poll.ctrx.
    words.insert(words.begin(), {"--storage=poll.json", "--caller=" + caller, "poll.ctrx"});
    return runProcess(CTRRUN_PATH, words, Dir->path());
  }

  static std::string storage() {
    // Dumps the storage file as text, so a test can compare storage before and after calls that
    // must not change it.
    RunResult r = runProcess(CTRRUN_PATH, {"--dump-storage=poll.json"}, Dir->path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static std::unique_ptr<TempDir> Dir;
  static RunResult Build;
};

std::unique_ptr<TempDir> PollActionsTest::Dir;
RunResult PollActionsTest::Build;

TEST_F(PollActionsTest, ActionsByNameWithJson) {
  // The first poll opened gets id 1, which is printed as the action's uint32 result.
  RunResult r = call("alice", {"open", R"({"question": "Lunch?", "choices": ["pizza", "sushi"]})"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_THAT(r.err, HasSubstr("event open: 1 Lunch?"));
  // The object's keys in the other order still decode, and the second poll gets id 2.
  EXPECT_EQ(call("carol", {"open", R"({"choices": ["yes", "no"], "question": "Tea?"})"}).out,
            "2\n");

  for (const char *voter : {"bob", "carol"}) {
    r = call(voter, {"vote", R"({"poll": 1, "choice": 1})"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A poll id given as the JSON string "1" is also accepted for the uint32 argument.
  ASSERT_EQ(call("alice", {"vote", R"({"poll": "1", "choice": 0})"}).status, 0);

  struct Case {
    Args words;
    std::string out;
  } cases[] = {
      {{"voted", R"({"poll": 1, "voter": "bob"})"}, "true\n"},
      {{"voted", R"({"poll": 2, "voter": "bob"})"}, "false\n"},
      {{"tally", R"({"poll": 1})"}, "{\"pizza\":1,\"sushi\":2}\n"},
      {{"show", R"({"poll": 2})"},
       R"({"question":"Tea?","choices":["yes","no"],"votes":[0,0],"opener":"carol"})"
       "\n"},
      {{"--calls=2", "tally", R"({"poll": 2})"}, "{\"no\":0,\"yes\":0}\n{\"no\":0,\"yes\":0}\n"},
  };
  // The votes so far are bob and carol on choice 1 (sushi) and alice on choice 0 (pizza), which
  // gives the tally above. The map result lists keys sorted, "no" before "yes", not in choice
  // order. --calls=2 runs the action twice and prints each result.
  for (const Case &c : cases) {
    // Labels a failure with the case's JSON argument.
    SCOPED_TRACE(c.words.back());
    Args words = c.words;
    r = call("x", words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }

  // The contract's own refusals keep their status; storage stays.
  std::string before = storage();
  // alice already voted in poll 1 earlier in this test, so the contract aborts and ctrrun exits
  // with status 7.
  r = call("alice", {"vote", R"({"poll": 1, "choice": 1})"});
  EXPECT_EQ(r.status, 7);
  EXPECT_THAT(r.err, HasSubstr("ctrrun: contract aborted: alice has voted in poll 1\n"));
  // 256 does not fit choice's uint8, so ctrrun's own argument decoding refuses it with status 10,
  // and the storage comparison below shows nothing was written.
  r = call("dave", {"vote", R"({"poll": 1, "choice": 256})"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, "ctrrun: vote: argument 'choice': 256 is out of range for uint8 (0 to 255)\n");
  EXPECT_EQ(storage(), before);
}

TEST_F(PollActionsTest, DescribeShowsWhatIfacewriterWrote) {
  // --describe needs no caller or storage option; it prints the description the container carries.
  RunResult r = runProcess(CTRRUN_PATH, {"--describe", "poll.ctrx"}, Dir->path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "action open(question: string, choices: vector<string>) -> uint32\n"
                   "action vote(poll: uint32, choice: uint8) -> void\n"
                   "action voted(poll: uint32, voter: string) -> bool\n"
                   "action tally(poll: uint32) -> map<string,uint64>\n"
                   "action show(poll: uint32) -> Poll\n"
                   "struct Ballot {poll: uint32, voter: string}\n"
                   "struct Poll {question: string, choices: vector<string>, votes: vector<uint64>, "
                   "opener: string}\n"
                   "table ballots: Ballot -> uint8\n"
                   "table counters: string -> uint32\n"
                   "table polls: uint32 -> Poll\n");
}

} // namespace
} // namespace zotest
