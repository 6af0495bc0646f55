//===- EventsTest.cpp - Typed events through ctrrun -----------------------===//
//
// contracts/events.cpp emits declared events and an undeclared one; ctrrun
// prints the declared ones decoded, and a container of description version
// 1, which declares no events, prints them all as bytes, at the same cost.
//
//===----------------------------------------------------------------------===//

#include "ContractTest.h"

#include "llvm/Support/JSON.h"

#include <sstream>

namespace zotest {
namespace {

using ::testing::HasSubstr;

class EventsTest : public ContractTest {
protected:
  void SetUp() override {
    build("events.cpp", "events.ctrx", {"-contract-message", "Typed events"});
  }

  // The event lines of a call's diagnostics, and its instruction count.
  static std::pair<std::string, std::string> eventsOf(const RunResult &r) {
    std::istringstream in(r.err);
    std::string line, events, instructions;
    while (std::getline(in, line)) {
      if (line.rfind("event ", 0) == 0)
        events += line + "\n";
      if (line.rfind("instructions: ", 0) == 0)
        instructions = line;
    }
    return {events, instructions};
  }

  // The same module in a container whose description is version 1.
  void packVersionOne() {
    RunResult r = runProcess(tool("ctrpack"), {"--extract", "events.ctrx", "parts"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    llvm::Expected<llvm::json::Value> abi =
        llvm::json::parse(readFile(dir() / "parts/interface.abi"));
    ASSERT_TRUE(bool(abi)) << llvm::toString(abi.takeError());
    llvm::json::Object &o = *abi->getAsObject();
    ASSERT_TRUE(o.erase("events"));
    o["version"] = 1;
    std::string text;
    llvm::raw_string_ostream os(text);
    os << *abi;
    writeFile(dir() / "old.abi", os.str());
    r = runProcess(tool("ctrpack"), {"-o", "old.ctrx", "parts/code.wasm", "old.abi"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(EventsTest, DeclaredEventsPrintAsJsonAndOthersAsBefore) {
  ASSERT_NO_FATAL_FAILURE(packVersionOne());
  const struct {
    std::string action, arguments, typed, old;
  } cases[] = {
      {"transfer", R"({"from": "alice", "to": "bob", "amount": "18446744073709551615"})",
       "event transferred: [\"alice\",\"bob\",18446744073709551615]\n"
       "event note: paid\\x0abob\n",
       // Bytes of 0x80 and above are written as they are.
       "event transferred: \\x05alice\\x03bob\xff\xff\xff\xff\xff\xff\xff\xff\n"
       "event note: paid\\x0abob\n"},
      {"move", R"({"dx": -3})",
       "event moved: [{\"dx\":-3,\"why\":\"step \\\"1\\\"\"},[-1,2],{\"ok\":true}]\n"
       "event reset: []\n",
       "event moved: \xfd\xff\xff\xff\\x08step \"1\"\\x02\xff\\x02\\x01\\x02ok\\x01\n"
       "event reset: \n"},
      // Bytes of the declared form decode, whoever encoded them.
      {"forge", R"({"data": "\u0001a\u0000\u0007\u0000\u0000\u0000\u0000\u0000\u0000\u0000"})",
       "event transferred: [\"a\",\"\",7]\n",
       "event transferred: \\x01a\\x00\\x07\\x00\\x00\\x00\\x00\\x00\\x00\\x00\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    RunResult typed = ctrrun({"events.ctrx", c.action, c.arguments});
    ASSERT_EQ(typed.status, 0) << typed.err;
    RunResult old = ctrrun({"old.ctrx", c.action, c.arguments});
    ASSERT_EQ(old.status, 0) << old.err;
    auto [typedEvents, typedCount] = eventsOf(typed);
    auto [oldEvents, oldCount] = eventsOf(old);
    EXPECT_EQ(typedEvents, c.typed);
    EXPECT_EQ(oldEvents, c.old);
    // Decoding for the reader costs the contract nothing.
    EXPECT_FALSE(typedCount.empty());
    EXPECT_EQ(typedCount, oldCount);
  }
}

// Other bytes under a declared name cannot come from the SDK: the call
// traps and prints no event.  Without the declaration they are printed.
TEST_F(EventsTest, DataThatBreaksTheDeclarationTraps) {
  ASSERT_NO_FATAL_FAILURE(packVersionOne());
  RunResult r = ctrrun({"events.ctrx", "forge", R"({"data": "junk"})"});
  EXPECT_EQ(r.status, 6);
  EXPECT_THAT(r.err, HasSubstr("ctrrun: event transferred(string, string, uint64) emitted with "
                               "data that does not decode: field 0: byte 1: a string of 106 "
                               "bytes needs 106 bytes, 3 left\n"));
  EXPECT_EQ(eventsOf(r).first, "");

  r = ctrrun({"old.ctrx", "forge", R"({"data": "junk"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(eventsOf(r).first, "event transferred: junk\n");
}

TEST_F(EventsTest, DescribeListsMessageTablesAndEvents) {
  RunResult r = ctrrun({"--describe", "events.ctrx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "message Typed events\n"
                   "action transfer(from: string, to: string, amount: uint64) -> void\n"
                   "action move(dx: int32) -> void\n"
                   "action forge(data: string) -> void\n"
                   "struct Move {dx: int32, why: string}\n"
                   "table balances: string -> uint64\n"
                   "event moved(Move, vector<int8>, map<string,bool>)\n"
                   "event reset()\n"
                   "event transferred(string, string, uint64)\n");
}

} // namespace
} // namespace zotest
