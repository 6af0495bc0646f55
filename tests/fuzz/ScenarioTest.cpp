//===- ScenarioTest.cpp - Scenario files and the scenarios the fuzzer makes ===//

#include "Scenario.h"
#include "Mutator.h"

#include "Codec.h"

#include <gtest/gtest.h>

using namespace zo;
using namespace zo::fuzz;

namespace {

// One action per shape of argument the generator makes.
const char *const Described = R"({
  "version": 2,
  "actions": [
    {"name": "ints", "params": [{"name": "a", "type": "int8"}, {"name": "b", "type": "uint64"},
                                {"name": "c", "type": "int64"}], "result": "void"},
    {"name": "texts", "params": [{"name": "s", "type": "string"},
                                 {"name": "v", "type": "vector<string>"}], "result": "void"},
    {"name": "maps", "params": [{"name": "named", "type": "map<string,bool>"},
                                {"name": "numbered", "type": "map<int16,uint8>"}],
     "result": "void"},
    {"name": "nested", "params": [{"name": "o", "type": "Order"}], "result": "uint64"},
    {"name": "invariant_ok", "params": [], "result": "bool"}
  ],
  "structs": [{"name": "Order", "fields": [{"name": "kind", "type": "string"},
                                           {"name": "legs", "type": "vector<Order>"},
                                           {"name": "qty", "type": "uint32"}]}]
})";

class ScenarioTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto Read = zo::abi::readInterface(Described);
    ASSERT_TRUE(bool(Read)) << llvm::toString(Read.takeError());
    Iface = std::move(*Read);
  }

  // The scenario file of one call of `Action` with `Args` (JSON).
  static std::string
  oneCall(const std::string &Action, const std::string &Args,
          const std::string &Who = R"("caller": "bob", "auth": ["bob", "carol"])") {
    return R"({"calls": [{)" + Who + R"(, "action": ")" + Action + R"(", "args": )" + Args + "}]}";
  }

  zo::abi::Interface Iface;
};

// Each case goes through three checks: the read gives one call by the default caller of `oneCall`,
// the stored input equals what the codec encodes for the same JSON, and a written and reread
// scenario gives the same arguments and input.
TEST_F(ScenarioTest, FilesReadBackAsWritten) {
  // Boundaries of each integer, strings that need escaping, maps by name
  // and by pair, structs within structs.
  const std::pair<const char *, const char *> Cases[] = {
      {"ints", R"({"a": -128, "b": 18446744073709551615, "c": -9223372036854775808})"},
      {"ints", R"({"a": "127", "b": "0", "c": 9223372036854775807})"},
      {"texts", R"({"s": "quote \" and \\ and \u00e9", "v": ["", "x'y"]})"},
      {"maps", R"({"named": {"b": false, "a": true}, "numbered": [[-1, 255], [300, 0]]})"},
      {"nested", R"({"o": {"kind": "limit", "qty": 7,
                     "legs": [{"kind": "", "qty": 0, "legs": []}]}})"},
  };
  // `SCOPED_TRACE` puts the `Args` text on every failure inside the loop, so a failing case can be
  // told apart from the others.
  for (const auto &[Action, Args] : Cases) {
    SCOPED_TRACE(Args);
    auto S = readScenario(oneCall(Action, Args), Iface);
    ASSERT_TRUE(bool(S)) << llvm::toString(S.takeError());
    ASSERT_EQ(S->Calls.size(), 1u);
    const ScenarioCall &C = S->Calls[0];
    EXPECT_EQ(C.Caller, "bob");
    EXPECT_EQ(C.Authorizations, (std::vector<std::string>{"bob", "carol"}));

    // The input is the codec's for the same arguments.
    zo::abi::Arguments Parsed;
    // `parseArguments` reports failure through a truthy error, so false here means the JSON parsed
    // into `Parsed`.
    ASSERT_FALSE(bool(zo::abi::parseArguments(*C.Action, Args, Parsed)));
    auto Input = zo::abi::encodeCall(*C.Action, Parsed);
    ASSERT_TRUE(bool(Input));
    EXPECT_EQ(C.Input, *Input);

    // The reread compares parsed `Args` and encoded `Input`, not file text. The written file may
    // spell the values differently from the hand-written case and still pass.
    auto Again = readScenario(writeScenario(*S, ""), Iface);
    ASSERT_TRUE(bool(Again)) << llvm::toString(Again.takeError());
    EXPECT_EQ(Again->Calls[0].Args, C.Args);
    EXPECT_EQ(Again->Calls[0].Input, C.Input);
  }
}

// A call with no "caller" or "auth" gets caller "alice", and its authorizations are that caller
// alone.
TEST_F(ScenarioTest, CallsDefaultToAliceWithHerOwnAuthorization) {
  auto S = readScenario(R"({"calls": [{"action": "invariant_ok"}]})", Iface);
  ASSERT_TRUE(bool(S)) << llvm::toString(S.takeError());
  EXPECT_EQ(S->Calls[0].Caller, "alice");
  EXPECT_EQ(S->Calls[0].Authorizations, std::vector<std::string>{"alice"});
}

// Each bad file must fail. Its message must hold the expected text, be numbered by call from 1 as
// the last case shows, and stay on one line.
TEST_F(ScenarioTest, BadFilesAreRefusedByCall) {
  const std::pair<std::string, const char *> Cases[] = {
      {"[1, 2", "Expected , or ]"},
      {R"({"calls": {}})", "not a scenario: expected an object with a \"calls\" array"},
      {R"({"calls": [7]})", "call 1: not an object"},
      {R"({"calls": [{"args": {}}]})", "call 1: no \"action\" string"},
      {oneCall("burn", "{}"), "call 1: the contract has no action 'burn'"},
      {oneCall("ints", R"({"a": 128, "b": 0, "c": 0})"),
       "call 1: ints: argument 'a': 128 is out of range"},
      {oneCall("ints", R"({"a": 1, "b": 0})"), "call 1: ints: missing argument 'c'"},
      {oneCall("ints", "{}", R"("auth": "bob")"),
       "call 1: \"auth\" must be an array of account names"},
      {oneCall("ints", "{}", R"("caller": 7)"), "call 1: \"caller\" must be an account name"},
      {R"({"calls": [{"action": "invariant_ok"}, {"action": "x"}]})",
       "call 2: the contract has no action 'x'"},
  };
  for (const auto &[Text, Message] : Cases) {
    auto S = readScenario(Text, Iface);
    ASSERT_FALSE(bool(S)) << Text;
    std::string Error = llvm::toString(S.takeError());
    // A substring match is used, so wording the reader adds around the message, such as the JSON
    // parser's position, does not break the case.
    EXPECT_NE(Error.find(Message), std::string::npos) << Error;
    EXPECT_EQ(Error.find('\n'), std::string::npos) << Error;
  }
}

// Words made only of letters, digits, '.', '/', '-' and '_' stay bare. Anything else, including
// the empty word, is wrapped in single quotes. An inner quote becomes '\'' : it closes the
// quoting, adds an escaped quote, then reopens.
TEST(ShellWords, QuotedOnlyWhenNeeded) {
  const std::pair<const char *, const char *> Cases[] = {
      {"token.ctrx", "token.ctrx"},
      {"dir/a-b_c.json", "dir/a-b_c.json"},
      {"", "''"},
      {"two words", "'two words'"},
      {R"({"to":"bob"})", R"('{"to":"bob"}')"},
      {"it's", R"('it'\''s')"},
      {"$HOME", "'$HOME'"},
  };
  for (const auto &[Word, Quoted] : Cases)
    EXPECT_EQ(shellQuoted(Word), Quoted);
}

// Three calls: one with caller and auth given, one with both defaulted, and one with an empty auth
// list.
TEST_F(ScenarioTest, ReplayCommandsCallEachActionOnOneStore) {
  auto S = readScenario(
      R"({"calls": [{"caller": "bob", "auth": ["bob", "carol"], "action": "texts",
                      "args": {"s": "it's", "v": []}},
                     {"action": "invariant_ok"},
                     {"auth": [], "action": "invariant_ok"}]})",
      Iface);
  ASSERT_TRUE(bool(S)) << llvm::toString(S.takeError());
  std::string Text;
  llvm::raw_string_ostream OS(Text);
  // The arguments are contract path, instruction limit, store file and line prefix. In the
  // expected text the store is removed first, and every call then shares `--storage`, so state
  // carries from call to call. An empty auth list becomes `--no-auth`. Arguments are written back
  // as compact JSON, and an action with no arguments gets no JSON word.
  writeReplayCommands(OS, *S, "my contract.ctrx", 20000, "f.store", "  ");
  EXPECT_EQ(OS.str(), "  rm -f f.store\n"
                      "  ctrrun --storage=f.store --max-instructions=20000 --caller=bob "
                      "--auth=bob --auth=carol "
                      "'my contract.ctrx' texts '{\"s\":\"it'\\''s\",\"v\":[]}'\n"
                      "  ctrrun --storage=f.store --max-instructions=20000 --caller=alice "
                      "--auth=alice 'my contract.ctrx' invariant_ok\n"
                      "  ctrrun --storage=f.store --max-instructions=20000 --caller=alice "
                      "--no-auth 'my contract.ctrx' invariant_ok\n");
}

// Reuses the interface loaded by `ScenarioTest::SetUp`, so the mutator draws actions from the same
// five actions the scenarios are read against.
class MutatorTest : public ScenarioTest {
protected:
  // The pointers refer to `Iface.Actions`, so the options must not outlive the fixture or a change
  // to that vector.
  MutatorOptions options() const {
    MutatorOptions O;
    for (const zo::abi::Action &A : Iface.Actions)
      O.Actions.push_back(&A);
    // This depth is the upper bound on calls per scenario that the validity test checks.
    O.Depth = 5;
    return O;
  }

  // The scenarios a generator seeded with `Seed` makes, as files.
  std::vector<std::string> sequence(uint64_t Seed, Dictionary &Dict) const {
    // The mutator takes `Rng` and `Dict` by reference, so both must live while `M` is used. A
    // fixed seed makes the run repeatable.
    Random Rng(Seed);
    Mutator M(options(), Rng, Dict);
    std::vector<std::string> Files;
    Scenario Last = M.generate();
    for (int N = 0; N < 200; ++N) {
      // Every third step, N = 0, 3, 6 and so on, starts from a fresh scenario. The others mutate
      // the last one with a fresh one, so chains of mutations are at most two deep.
      Scenario Next = N % 3 ? M.mutate(Last, M.generate()) : M.generate();
      Files.push_back(writeScenario(Next, ""));
      Last = std::move(Next);
    }
    return Files;
  }
};

// Every written scenario must read back against the interface, have one to five calls, and use
// only the three known callers, each with some authorization.
TEST_F(MutatorTest, ScenariosAreValidAndWithinTheDepth) {
  Dictionary Dict;
  for (const std::string &File : sequence(7, Dict)) {
    auto S = readScenario(File, Iface);
    ASSERT_TRUE(bool(S)) << llvm::toString(S.takeError()) << "\n" << File;
    EXPECT_GE(S->Calls.size(), 1u);
    EXPECT_LE(S->Calls.size(), 5u);
    for (const ScenarioCall &C : S->Calls) {
      EXPECT_FALSE(C.Authorizations.empty());
      EXPECT_TRUE(C.Caller == "alice" || C.Caller == "bob" || C.Caller == "carol") << C.Caller;
    }
  }
}

// Fresh dictionaries keep learned values from leaking between the compared runs.
TEST_F(MutatorTest, TheSameSeedMakesTheSameScenarios) {
  Dictionary A, B, C;
  EXPECT_EQ(sequence(42, A), sequence(42, B));
  EXPECT_NE(sequence(42, A), sequence(43, C));
}

TEST_F(MutatorTest, ComparedValuesReachTheArguments) {
  // What the contract compared its input with comes back as an argument.
  Dictionary Dict;
  CallTrace Trace;
  // Only the first value of this comparison is looked for in the files.
  Trace.Comparisons.push_back({0x5eed0fba11c0ffeeull, 3, 8, true});
  std::vector<std::pair<std::string, std::string>> Strings = {{"open sesame", "x"}};
  // `Compared` holds a pointer, so `Strings` must outlive the `learn` call below.
  Trace.Compared = &Strings;
  Dict.learn(Trace);
  bool SawInteger = false, SawString = false;
  for (const std::string &File : sequence(1, Dict)) {
    // The integer is searched for in decimal, the form the test expects the written arguments to
    // use.
    SawInteger |= File.find("6840140700881846254") != std::string::npos;
    SawString |= File.find("open sesame") != std::string::npos;
  }
  EXPECT_TRUE(SawInteger);
  EXPECT_TRUE(SawString);
}

// A dictionary's values come back as arguments, integers too, and stay
// however much the contract is seen comparing.
TEST_F(MutatorTest, DictionaryValuesReachTheArgumentsAndStay) {
  Dictionary Dict;
  // The hex and negative entries are kept as strings, yet the checks below expect them back as
  // integer arguments.
  Dict.keep({"magic word", "0x5eed0fba11c0ffee", "-42"});
  CallTrace Trace;
  std::vector<std::pair<std::string, std::string>> Strings;
  // This makes 4998 learned comparisons and 4998 learned strings, a flood the kept entries must
  // survive.
  for (uint64_t V = 2; V < 5000; ++V) {
    Trace.Comparisons.push_back({V, V + 1, 8, false});
    Strings.push_back({"learned " + std::to_string(V), "x"});
  }
  Trace.Compared = &Strings;
  Dict.learn(Trace);
  bool SawString = false, SawHex = false, SawNegative = false;
  for (const std::string &File : sequence(1, Dict)) {
    SawString |= File.find("magic word") != std::string::npos;
    SawHex |= File.find("6840140700881846254") != std::string::npos;
    // The integer, not the string.
    SawNegative |= File.find(": -42,") != std::string::npos ||
                   File.find(": -42\n") != std::string::npos;
  }
  EXPECT_TRUE(SawString);
  EXPECT_TRUE(SawHex);
  EXPECT_TRUE(SawNegative);
}

TEST(DictionaryFile, ReadsLibFuzzersFormat) {
  auto Entries = readDictionary("# a comment\n\n"
                                "\"plain\"\n"
                                "  kw_1=\"named\"  \n"
                                "\"q\\\"uote\\\\back\\x41\\x7a\"\n",
                                "t.dict");
  ASSERT_TRUE(bool(Entries)) << llvm::toString(Entries.takeError());
  EXPECT_EQ(*Entries, (std::vector<std::string>{"plain", "named", "q\"uote\\backAz"}));

  const std::pair<const char *, const char *> Bad[] = {
      {"word", "t.dict:1: expected a quoted value"},
      {"\"open", "t.dict:1: the value has no closing quote"},
      {"\"a\" tail", "t.dict:1: unexpected text after the value"},
      {"x y=\"a\"", "t.dict:1: expected `\"value\"` or `name=\"value\"`"},
      {"\"\\q\"", "t.dict:1: bad escape"},
      {"\"\\x4\"", "t.dict:1: bad escape"},
      {"\"ok\"\n\"\"", "t.dict:2: the value is empty"},
  };
  for (const auto &[Text, Message] : Bad) {
    auto R = readDictionary(Text, "t.dict");
    ASSERT_FALSE(bool(R)) << Text;
    EXPECT_EQ(llvm::toString(R.takeError()).find(Message), 0u) << Text;
  }
}

} // namespace
