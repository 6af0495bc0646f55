//===- ChainTest.cpp - Real contracts on chains in process ----------------===//
//
// The contracts under contracts/ are built by the staged zo++ before these
// tests run (the fixture in CMakeLists.txt), and run here through the
// staged libcorvane-testing.a, as a contract's own tests run them.
//
//===----------------------------------------------------------------------===//

#include "Process.h"
#include "Thrown.h"
#include "Vectors.h"
#include "WireTypes.hpp"

#include <corvane/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

using corvane::testing::Value;

// The vectors' struct, as a test converts its own types.
template <> struct corvane::testing::value_traits<Point> {
  // Both directions use the field names "x" and "label". Value(Typed) == Expected in checkType
  // depends on them matching.
  static Value to_value(const Point &P) { return Value::Object{{"x", P.x}, {"label", P.label}}; }
  static Point from_value(const Value &V) {
    return {V["x"].as<int32_t>(), V["label"].as<std::string>()};
  }
};

// EXPECT_EQ on typed Point results, such as Stored.get<T>, needs this operator.
bool operator==(const Point &A, const Point &B) { return A.x == B.x && A.label == B.label; }

namespace zotest {
namespace {

using namespace corvane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string container(const std::string &Name) {
  return std::string(ZO_TESTING_CONTRACTS) + "/" + Name + ".ctrx";
}

// Each test gets a fresh chain in which alice and bob already exist. Every from("alice") and
// from("bob") below relies on that.
class ChainTest : public ::testing::Test {
protected:
  ChainTest() { chain.create_accounts({"alice", "bob"}); }
  Chain chain;
};

// Other shares Ledger's code under a different account. Second is a separate chain with the same
// account name.
TEST_F(ChainTest, ChainsAndContractsKeepStorageApart) {
  Contract Ledger = chain.deploy("ledger", container("ledger"));
  Contract Other = chain.deploy("other", container("ledger"));
  Chain Second;
  Contract Elsewhere = Second.deploy("ledger", container("ledger"));

  ASSERT_TRUE(Ledger.call("put", "k", "first").ok());
  EXPECT_EQ(Ledger.table("notes").get("k"), Value("first"));
  // Storage is keyed by account: the same code under "other" does not see Ledger's row.
  EXPECT_EQ(Other.table("notes").get("k"), std::nullopt);
  EXPECT_TRUE(Elsewhere.storage().empty());

  ASSERT_TRUE(Elsewhere.call("put", "k", "second").ok());
  EXPECT_EQ(Ledger.table("notes").get<std::string>("k"), "first");
  EXPECT_EQ(Elsewhere.table("notes").get<std::string>("k"), "second");

  // New code under the same account keeps its storage.
  Ledger = chain.deploy("ledger", container("ledger"));
  EXPECT_EQ(Ledger.table("notes").get<std::string>("k"), "first");
  // "k" is the only row, so erasing it must leave the storage empty.
  ASSERT_TRUE(Ledger.call("erase", "k").ok());
  EXPECT_TRUE(Ledger.storage().empty());
}

// Each failing action first stores, logs and emits: the storage change goes,
// the log and the event stay with the result.
TEST_F(ChainTest, AFailedCallChangesNothing) {
  // The first option is the instruction limit, which the put_then_spin message below repeats.
  chain.set_options({2000000, 1 << 20});
  Contract Ledger = chain.deploy("ledger", container("ledger"));
  ASSERT_TRUE(Ledger.call("put", "kept", "1").ok());
  // A copy taken once. Every case must leave storage equal to it, so the cases cannot build on
  // each other's changes.
  const std::map<std::string, std::string> Before = Ledger.storage();

  const struct {
    const char *Action;
    Status Ended;
    const char *Error, *Abort;
  } Cases[] = {
      {"put_then_abort", Status::aborted, "contract aborted: refused kept", "refused kept"},
      {"put_then_trap", Status::trapped, "trap in apply: unreachable", ""},
      {"put_then_spin", Status::exhausted, "apply exceeded the limit of 2000000 instructions", ""},
      {"put_then_misreport", Status::bad_result,
       "the result of put_then_misreport does not decode as uint64", ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Action);
    // Each action first puts "kept", which explains the single "put kept" log and event, and then
    // fails in its own way.
    CallResult R = Ledger.from("alice").call(Case.Action, "kept", "changed");
    EXPECT_EQ(R.status(), Case.Ended);
    EXPECT_FALSE(R.ok());
    EXPECT_THAT(R.error(), StartsWith(Case.Error));
    EXPECT_EQ(R.abort_message(), Case.Abort);
    EXPECT_THAT(R.logs(), ElementsAre("put kept"));
    EXPECT_THAT(R.events(), ElementsAre(Event{"put", "kept"}));
    EXPECT_GT(R.instructions(), 0u);
    // Reading the value of a failed call throws its error behind a fixed prefix.
    EXPECT_EQ(thrown([&] { R.value(); }), "the call failed: " + R.error());
    EXPECT_EQ(Ledger.storage(), Before);
  }
}

TEST_F(ChainTest, CallsCarryTheirCallerAndAuthorizations) {
  Contract Ledger = chain.deploy("ledger", container("ledger"));
  EXPECT_EQ(Ledger.from("alice").call("whoami").as<std::string>(), "alice");
  // With no from(), the caller is the contract's own account.
  EXPECT_EQ(Ledger.call("whoami").as<std::string>(), "ledger");
  EXPECT_TRUE(Ledger.from("alice").call("authorized", "alice").as<bool>());
  EXPECT_FALSE(Ledger.from("alice").call("authorized", "bob").as<bool>());
  EXPECT_TRUE(Ledger.from("alice").with_auth({"bob"}).call("authorized", "bob").as<bool>());
  // with_auth replaces the authorizations: an empty list leaves even the caller unauthorized.
  EXPECT_FALSE(Ledger.from("alice").with_auth({}).call("authorized", "alice").as<bool>());
  // call_json passes arguments by parameter name instead of by position.
  EXPECT_EQ(Ledger.from("bob").call_json("authorized", R"({"account": "bob"})").json(), "true");
  // The raw call input: the action name as an encoded string.
  EXPECT_EQ(Ledger.from("bob").call_raw(std::string("\6whoami", 7)).output(), "\3bob");
}

// A bare module has no description: it takes raw input only.
TEST_F(ChainTest, ABareModuleTakesRawCalls) {
  // A .wasm file is deployed directly rather than a .ctrx container, so there is no action list.
  Contract Module = chain.deploy("module", std::string(ZO_TESTING_CONTRACTS) + "/module.wasm");
  EXPECT_TRUE(Module.actions().empty());
  EXPECT_EQ(Module.from("alice").call_raw(std::string("\6whoami", 7)).output(), "\5alice");
  // An unknown raw action fails through the module's own abort, not through a thrown exception.
  CallResult Unknown = Module.call_raw("\3bad");
  EXPECT_EQ(Unknown.abort_message(), "unknown action: bad");
  // The typed call and table access both need a description, so they throw for a bare module.
  EXPECT_EQ(thrown([&] { Module.call("whoami"); }),
            "module is a bare module: it has no description, only call_raw");
  EXPECT_EQ(thrown([&] { Module.table("notes"); }),
            "module is a bare module: it has no description, only call_raw");
}

// Logs and events belong to their call, and the count of instructions is
// ctrrun's for the same call.
TEST_F(ChainTest, EachCallReportsItsOwnLogsEventsAndInstructions) {
  Contract Ledger = chain.deploy("ledger", container("ledger"));
  CallResult First = Ledger.from("alice").call("put", "k", "v");
  CallResult Second = Ledger.from("alice").call("put", "k", "v");
  for (const CallResult &R : {First, Second}) {
    EXPECT_THAT(R.logs(), ElementsAre("put k"));
    EXPECT_THAT(R.events(), ElementsAre(Event{"put", "k"}));
    EXPECT_EQ(R.json(), "");
  }
  // Equal counts for two identical calls show that the count belongs to each call and is not a
  // running total.
  EXPECT_EQ(First.instructions(), Second.instructions());

  TempDir Dir("zo-testing");
  // Running ctrrun in a temporary directory. Its stderr must report the same instruction count as
  // the in-process call.
  RunResult Run = runProcess(
      std::string(ZO_STAGE_BIN) + "/ctrrun",
      {"--caller=alice", container("ledger"), "put", R"({"key": "k", "text": "v"})"}, Dir.path());
  ASSERT_EQ(Run.status, 0) << Run.err;
  EXPECT_THAT(Run.err, HasSubstr("instructions: " + std::to_string(First.instructions()) + "\n"));
}

// The line of contracts/stack.cpp that holds `// MARKER`.
uint32_t stackLine(const std::string &Marker) {
  // N counts lines from 1. The comma expression increments N before the search, so the returned
  // number is the matching line's. A missing marker records a failure and returns 0.
  std::istringstream In(readFile(std::string(ZO_TESTING_SOURCES) + "/stack.cpp"));
  uint32_t N = 0;
  for (std::string Line; std::getline(In, Line);)
    if (++N, Line.find("// " + Marker) != std::string::npos)
      return N;
  ADD_FAILURE() << Marker << " is not in stack.cpp";
  return 0;
}

// The lines of a backtrace: every line from the first that begins "  at #".
std::string framesOf(const std::string &Text) {
  // Searching for the newline first skips the error line. substr then drops that newline, and a
  // text without frames gives "".
  size_t First = Text.find("\n  at #");
  return First == std::string::npos ? "" : Text.substr(First + 1);
}

// A trap or an abort three calls deep carries the contract's call stack,
// innermost first, with lines from the -g build's DWARF (none in the
// libraries); the result prints it under its error line exactly as ctrrun
// prints the same call's.  A call that succeeds has none.
TEST_F(ChainTest, AFailedCallCarriesItsBacktrace) {
  Contract Stack = chain.deploy("stack", container("stack"));
  const std::string Source = std::string(ZO_TESTING_SOURCES) + "/stack.cpp";
  struct Expected {
    std::string function;
    std::string marker; // empty: no line
  };
  const Expected Deepest{"stack::deepest(unsigned int)", "trap"},
      Middle{"stack::middle(unsigned int)", "middle"}, Outer{"stack::outer(unsigned int)", "outer"};
  // how 0 traps and how 1 aborts. The abort adds two library frames, which have no source line,
  // above the deepest one.
  struct Case {
    uint32_t how;
    Status status;
    std::vector<Expected> innermost;
  } Cases[] = {
      {0, Status::trapped, {Deepest, Middle, Outer}},
      {1,
       Status::aborted,
       {{"corvane_abort", ""},
        {"corvane::abort(std::__2::basic_string_view<char, std::__2::char_traits<char> >)", ""},
        {Deepest.function, "abort"},
        Middle,
        Outer}},
  };
  TempDir Dir("zo-testing");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.how);
    CallResult R = Stack.call("fail", C.how);
    ASSERT_EQ(R.status(), C.status) << R;
    const std::vector<Frame> &Frames = R.backtrace();
    // Strictly greater: beyond the expected innermost frames there must be at least the outermost
    // apply frame checked below.
    ASSERT_GT(Frames.size(), C.innermost.size()) << R;
    for (size_t I = 0; I < C.innermost.size(); ++I) {
      SCOPED_TRACE(I);
      EXPECT_EQ(Frames[I].function, C.innermost[I].function);
      EXPECT_EQ(Frames[I].file, C.innermost[I].marker.empty() ? "" : Source);
      EXPECT_EQ(Frames[I].line,
                C.innermost[I].marker.empty() ? 0 : stackLine(C.innermost[I].marker));
      EXPECT_TRUE(Frames[I].module_offset.has_value());
    }
    EXPECT_EQ(Frames.back().function, "apply");
    EXPECT_EQ(R.omitted_frames(), 0u);

    std::ostringstream Shown;
    Shown << R;
    // The printed result starts with the status word and the error line, followed by the frames.
    EXPECT_THAT(Shown.str(), StartsWith((C.how ? "aborted: " : "trapped: ") + R.error() + "\n"));
    RunResult Run = runProcess(
        std::string(ZO_STAGE_BIN) + "/ctrrun",
        {container("stack"), "fail", "{\"how\": " + std::to_string(C.how) + "}"}, Dir.path());
    // The expected exit status of ctrrun differs between the abort case and the trap case.
    EXPECT_EQ(Run.status, C.how ? 7 : 6) << Run.err;
    // The printed result ends without a newline and ctrrun's stderr ends with one, so one is
    // appended before comparing.
    EXPECT_EQ(framesOf(Shown.str()) + "\n", framesOf(Run.err));
  }

  // how 2 succeeds, so there is no backtrace and the result prints as its status and value.
  CallResult Ok = Stack.call("fail", 2);
  EXPECT_TRUE(Ok.backtrace().empty());
  std::ostringstream Shown;
  Shown << Ok;
  EXPECT_EQ(Shown.str(), "ok: 9");
}

// Every type of the wire-format vectors goes in as a typed argument and as
// a Value, comes back as the result, and is read from a table by key, each
// encoded exactly as the vector says.
template <class T> void checkType(const Contract &C, const std::string &Id, const WireVector &V) {
  // The vector's JSON goes in as a Value. The output must match the vector's bytes and JSON, and
  // reading it as T and passing that back must yield the same bytes.
  Value Expected = Value::parse(V.Json);
  CallResult R = C.call("store_" + Id, Expected);
  ASSERT_TRUE(R.ok()) << R;
  EXPECT_EQ(hexOf(R.output()), hexOf(V.Bytes));
  EXPECT_EQ(R.json(), V.Json);
  T Typed = R.as<T>();
  EXPECT_EQ(Value(Typed), Expected);
  EXPECT_EQ(hexOf(C.call("store_" + Id, Typed).output()), hexOf(V.Bytes));

  // Each t_ table uses the vector type for both key and value, so a row is looked up by the value
  // it holds.
  Table Stored = C.table("t_" + Id);
  EXPECT_EQ(Stored.key_type(), V.Type);
  EXPECT_EQ(Stored.value_type(), V.Type);
  EXPECT_EQ(Stored.get(Expected), Expected);
  EXPECT_EQ(Stored.get<T>(Typed), Typed);
}

// A declared event comes back with its fields decoded; an undeclared one
// with its bytes only, as before.
TEST_F(ChainTest, DeclaredEventsComeBackTyped) {
  Contract Events = chain.deploy("events", container("events"));
  CallResult R = Events.from("alice").call("transfer", "alice", "bob", 5);
  ASSERT_TRUE(R.ok()) << R.error();
  ASSERT_EQ(R.events().size(), 2u);
  const Event &Transferred = R.events()[0];
  EXPECT_EQ(Transferred.name, "transferred");
  EXPECT_TRUE(Transferred.typed());
  EXPECT_EQ(Transferred.fields(), (Value::Array{"alice", "bob", 5}));
  EXPECT_EQ(Transferred.field<uint64_t>(2), 5u);
  EXPECT_EQ(Transferred.field<std::string>(1), "bob");
  // The length is given explicitly because of the zero bytes. Each string is its length byte
  // followed by its text, and then comes the uint64 5 as eight bytes, low byte first: 1+5+1+3+8 =
  // 18.
  EXPECT_EQ(Transferred.data, std::string("\x05"
                                          "alice\x03"
                                          "bob\x05\0\0\0\0\0\0\0",
                                          18));
  EXPECT_EQ(::testing::PrintToString(Transferred), R"(transferred: ["alice","bob",5])");
  // There are only three fields, 0 to 2, so index 3 must throw.
  EXPECT_THAT(thrown([&] { Transferred.field<uint8_t>(3); }), StartsWith("no element 3 in "));

  const Event &Note = R.events()[1];
  // An undeclared event compares by its name and raw data only.
  EXPECT_EQ(Note, (Event{"note", "paid\nbob"}));
  EXPECT_FALSE(Note.typed());
  EXPECT_TRUE(Note.fields().is_null());
  EXPECT_EQ(thrown([&] { Note.field<std::string>(0); }),
            "event 'note' is not declared in the description: it has only its data");
  EXPECT_EQ(::testing::PrintToString(Note), "note: paid\nbob");

  R = Events.call("move", -3);
  ASSERT_TRUE(R.ok()) << R.error();
  ASSERT_EQ(R.events().size(), 2u);
  EXPECT_EQ(R.events()[0].fields()[0]["why"].as<std::string>(), "step \"1\"");
  EXPECT_EQ(R.events()[0].fields()[0]["dx"], Value(-3));
  EXPECT_EQ(R.events()[0].field<std::vector<int8_t>>(1), (std::vector<int8_t>{-1, 2}));
  EXPECT_EQ((R.events()[0].field<std::map<std::string, bool>>(2)),
            (std::map<std::string, bool>{{"ok", true}}));
  EXPECT_TRUE(R.events()[1].typed());
  // The second event is declared with no fields, so it is typed but decodes to an empty array.
  EXPECT_EQ(R.events()[1].fields(), Value(Value::Array{}));

  // Bytes the declaration does not describe fail the call.
  R = Events.call("forge", "junk");
  // An emit that does not match its declaration traps the call, and none of the call's events are
  // kept.
  EXPECT_EQ(R.status(), Status::trapped);
  EXPECT_THAT(R.error(), StartsWith("event transferred(string, string, uint64) emitted with data "
                                    "that does not decode: field 0:"));
  EXPECT_TRUE(R.events().empty());
}

TEST_F(ChainTest, EveryTypeReadsBackTyped) {
  // Checks maps a type's text to its typed checker. Ids maps it to the identifier that names its
  // store_ action and t_ table.
  std::map<std::string, std::function<void(const Contract &, const WireVector &)>> Checks;
  std::map<std::string, std::string> Ids;
#define ZO_CHECK(id, text)                                                                         \
  Checks[text] = [](const Contract &C, const WireVector &V) {                                      \
    checkType<wire_types::id>(C, #id, V);                                                          \
  };                                                                                               \
  Ids[text] = #id;
  ZO_WIRE_TYPES(ZO_CHECK)
#undef ZO_CHECK

  Contract Tables = chain.deploy("tables", container("tables"));
  std::map<std::string, std::set<std::string>> Stored;
  for (const WireVector &V : readWireVectors(ZO_WIRE_VECTORS)) {
    if (V.malformed())
      continue;
    SCOPED_TRACE("vectors.txt:" + std::to_string(V.Line) + ": " + V.Type + " " + V.Json);
    // Every vector's type must appear in ZO_WIRE_TYPES, or no checker exists for it.
    ASSERT_TRUE(Checks.count(V.Type)) << "add the type to WireTypes.hpp";
    Checks[V.Type](Tables, V);
    // Parsing and reprinting normalizes the JSON, so it compares equal to the rows' json() below.
    Stored[V.Type].insert(Value::parse(V.Json).json());
  }
  // Each table holds its type's vectors, each under itself.
  for (const auto &[Type, Values] : Stored) {
    SCOPED_TRACE(Type);
    std::set<std::string> Rows;
    for (const auto &[Key, Item] : Tables.table("t_" + Ids[Type]).rows()) {
      EXPECT_EQ(Key, Item);
      Rows.insert(Item.json());
    }
    EXPECT_EQ(Rows, Values);
  }
}

// A table walked forward, backward, by range and while erasing agrees with
// a std::map under random sets and erases; negative keys come first.
TEST_F(ChainTest, OrderedTablesAgreeWithAMap) {
  Contract Ordered = chain.deploy("ordered", container("ordered"));
  std::map<int64_t, std::string> Model;
  // A fixed seed keeps the 300 steps the same on every run.
  std::mt19937_64 Rng(2024);
  auto AnyKey = [&]() -> int64_t {
    const int64_t Ends[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX};
    // One draw in four takes an extreme or a value around zero. The rest fall in -32..31, so keys
    // repeat and get overwritten or dropped often.
    return Rng() % 4 == 0 ? Ends[Rng() % 6] : int64_t(Rng() % 64) - 32;
  };
  auto Keys = [&] {
    std::vector<int64_t> K;
    for (const auto &Entry : Model)
      K.push_back(Entry.first);
    return K;
  };
  // A failed call is recorded but still returned, so the remaining checks keep running.
  auto Call = [&](auto &&...Args) {
    CallResult R = Ordered.call(Args...);
    EXPECT_TRUE(R.ok()) << R;
    return R;
  };
  EXPECT_TRUE(Call("is_empty").as<bool>());
  for (int Step = 0; Step < 300; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    int64_t Key = AnyKey();
    // About one step in three drops a key, which may be absent. The model's erase ignores absent
    // keys in the same way.
    if (Rng() % 3 == 0) {
      Call("drop", Key);
      Model.erase(Key);
    } else {
      std::string Value = "v" + std::to_string(Step);
      Call("put", Key, Value);
      Model[Key] = Value;
    }
    // The full comparison runs only on steps 0, 10, …, 290.
    if (Step % 10 != 0)
      continue;
    ASSERT_EQ(Call("keys").as<std::vector<int64_t>>(), Keys());
    std::vector<std::string> Backward;
    for (auto It = Model.rbegin(); It != Model.rend(); ++It)
      Backward.push_back(It->second);
    EXPECT_EQ(Call("values_backward").as<std::vector<std::string>>(), Backward);
    EXPECT_EQ(Call("has", Key).as<bool>(), Model.count(Key) == 1);
    EXPECT_EQ(Call("is_empty").as<bool>(), Model.empty());

    // Both bounds are inclusive: lower_bound(Low) up to upper_bound(High) after ordering them.
    int64_t Low = AnyKey(), High = AnyKey();
    if (Low > High)
      std::swap(Low, High);
    std::vector<int64_t> Between;
    for (auto It = Model.lower_bound(Low), End = Model.upper_bound(High); It != End; ++It)
      Between.push_back(It->first);
    EXPECT_EQ(Call("between", Low, High).as<std::vector<int64_t>>(), Between) << Low << " " << High;
    std::vector<int64_t> Before;
    // Up to five keys strictly below Low, nearest first, by stepping back from lower_bound(Low).
    for (auto It = Model.lower_bound(Low); Before.size() < 5 && It != Model.begin();)
      Before.push_back((--It)->first);
    EXPECT_EQ(Call("before", Low, 5u).as<std::vector<int64_t>>(), Before) << Low;
  }

  // Erasing the current entry inside a loop, both ways, leaves the rest.
  for (bool ByKey : {false, true}) {
    for (int64_t Key = -9; Key < 10; ++Key) {
      Call("put", Key, "x");
      Model[Key] = "x";
    }
    uint32_t Odd = 0;
    for (auto It = Model.begin(); It != Model.end();)
      It = It->first % 2 != 0 ? (++Odd, Model.erase(It)) : std::next(It);
    EXPECT_EQ(Call("drop_odd", ByKey).as<uint32_t>(), Odd);
    EXPECT_EQ(Call("keys").as<std::vector<int64_t>>(), Keys());
  }
  // The test library reads the rows in the same order.
  std::vector<int64_t> Rows;
  for (const auto &[Key, Item] : Ordered.table("scores").rows())
    Rows.push_back(Key.as<int64_t>());
  EXPECT_EQ(Rows, Keys());
}

// Strings order bytewise, shorter first, with 0x00 and high bytes inside; a
// struct key orders by its fields in turn.
TEST_F(ChainTest, StringAndStructKeysOrderAsTheirValues) {
  Contract Ordered = chain.deploy("ordered", container("ordered"));
  // std::sort on std::string compares bytes as unsigned char, giving the expected bytewise order:
  // "" first, a prefix before its extensions, high bytes above 0x7f.
  const std::vector<std::string> Names = {"",   std::string("a\0", 2),  "\x7f",   "b", "a",
                                          "ab", std::string("a\0b", 3), "a\u00e9"};
  for (const std::string &Name : Names)
    ASSERT_TRUE(Ordered.call("name", Name, 1u).ok());
  std::vector<std::string> Sorted = Names;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Ordered.call("all_names").as<std::vector<std::string>>(), Sorted);
  // The explicit length keeps the embedded zero, so this key differs from "a".
  EXPECT_EQ(Ordered.table("names").get<uint32_t>(std::string("a\0b", 3)), 1u);

  // Rows order as strings and numbers as integers. Within "a" that gives -5, 2, 10, although "10"
  // would sort before "2" as text.
  for (const auto &[Row, Number] : std::vector<std::pair<std::string, int32_t>>{
           {"b", -1}, {"a", 10}, {"a", -5}, {"", 3}, {"ab", 0}, {"a", 2}})
    ASSERT_TRUE(Ordered.call("seat", Row, Number).ok());
  EXPECT_THAT(Ordered.call("all_seats").as<std::vector<std::string>>(),
              ElementsAre(":3", "a:-5", "a:2", "a:10", "ab:0", "b:-1"));
}

// Asking for what is not there throws one line that names it.
TEST_F(ChainTest, MisuseThrowsOneLineNamingTheProblem) {
  Contract Ledger = chain.deploy("ledger", container("ledger"));
  TempDir Dir("zo-testing");
  // A file that starts like a container but is not one must fail the deploy.
  writeFile(Dir.path() / "junk.ctrx", "CTRX but not a container");
  const std::string Junk = (Dir.path() / "junk.ctrx").string();

  const struct {
    std::function<void()> Call;
    std::string Message;
  } Cases[] = {
      {[&] { Ledger.call("nothing"); },
       "ledger has no action 'nothing'; its actions: put(key: string, text: string), "},
      {[&] { Ledger.call("put", "k"); }, "ledger: put(key: string, text: string) takes 2 "
                                         "arguments, not 1"},
      {[&] { Ledger.call("put", "k", 5); }, "ledger: put: argument 'text': expected string, got 5"},
      {[&] { Ledger.call("put", "k", std::string("\xff")); },
       "ledger: put: argument 'text': the string \"\xef\xbf\xbd\" is not UTF-8"},
      {[&] { Ledger.call_json("put", R"({"key": "k"})"); },
       "ledger: put: missing argument 'text' (string)"},
      {[&] { Ledger.call_json("put", "{"); }, "ledger: put: the arguments are not valid JSON"},
      {[&] { Ledger.from("carol"); }, "the caller 'carol' is not an account of this chain"},
      {[&] {
         // One unknown account in the list is enough to throw, even though alice exists.
         Ledger.from("alice").with_auth({"alice", "dave"});
       },
       "the authorizing account 'dave' is not an account of this chain"},
      {[&] { Ledger.table("balances"); }, "ledger has no table 'balances'; its tables: notes"},
      {[&] { Ledger.table("notes").get(7); },
       "ledger: table notes: the key 7 is not a string: argument 'value': expected string"},
      {[&] { chain.contract("token"); }, "no contract is deployed under 'token'"},
      {[&] { Contract().call("put"); }, "this Contract names no contract"},
      {[&] { chain.create_account("alice"); }, "the account 'alice' exists already"},
      {[&] { chain.deploy("x", Junk); }, Junk + ": not a valid container"},
      {[&] { chain.deploy("x", Junk + ".missing"); }, Junk + ".missing: No such file"},
  };
  // StartsWith lets messages continue past the named problem, such as the rest of the action list.
  for (const auto &Case : Cases)
    EXPECT_THAT(thrown(Case.Call), StartsWith(Case.Message));
  // The failed deploys under "x" must not leave an account behind.
  EXPECT_FALSE(chain.has_account("x"));
}

// The block is the chain's unless a call names one; a contract's own
// account is the one it is deployed under.
TEST_F(ChainTest, CallsSeeTheirContext) {
  Contract Here = chain.deploy("here", container("context"));
  Contract There = chain.deploy("there", container("context"));
  // The context string is the contract's own account followed by the block's two numbers, which
  // the chain starts at 1 and 0.
  EXPECT_EQ(Here.call("context").as<std::string>(), "here 1 0");
  chain.set_block(42, 1765432100);
  EXPECT_EQ(There.call("context").as<std::string>(), "there 42 1765432100");
  // at_block applies to this call only: the next call sees the chain's block again.
  EXPECT_EQ(Here.from("alice").at_block(7, 8).call("context").as<std::string>(), "here 7 8");
  EXPECT_EQ(Here.from("alice").call("context").as<std::string>(), "here 42 1765432100");
}

} // namespace
} // namespace zotest
