//===- ContainerTest.cpp - .ctrx containers in place of modules -----------===//

#include "CtrrunTest.h"

namespace zotest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An interface description with an empty actions array: a container built with it takes its input
// raw, as a plain module does.
const char NoActions[] =
    R"({"version": 1, "message": "", "actions": [], "structs": [], "tables": []})";

// The echo answers with the call input itself, which Call describes.
const char OneAction[] = R"({"version": 1, "message": "", "actions": [
  {"name": "hi", "params": [{"name": "who", "type": "string"}], "result": "Call"}],
  "structs": [{"name": "Call", "fields": [{"name": "action", "type": "string"},
                                          {"name": "who", "type": "string"}]}],
  "tables": []})";

// A container is told from a module by its content, whatever its name; its
// module runs like any other, and without actions it takes raw input.
TEST_F(CtrrunTest, ContainersRunTheirModule) {
  // Both containers carry the same Echo module: one is packed plainly and one with the -jit and
  // -compress ctrpack flags, so each packing must still run it.
  std::string plain = ctrx("plain", contract(Echo), NoActions);
  std::string jit = ctrx("jit", contract(Echo), NoActions, {"-jit", "-compress"});
  // The copy has a module-like name but a container's bytes, so ctrrun must tell the two apart by
  // content.
  fs::copy_file(dir() / plain, dir() / "plain.wasm.bin");
  // The length argument keeps the embedded zero byte, which a C string would cut off, so the loop
  // can check that --input-file passes every byte.
  writeFile(dir() / "input.bin", std::string("a\0b", 3));
  for (const std::string &container : {plain, jit, std::string("plain.wasm.bin")}) {
    SCOPED_TRACE(container);
    RunResult r = ctrrun({container, "hello"});
    EXPECT_EQ(diagnostics(r), "");
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(ctrrun({"--input-file=input.bin", container}).out, std::string("a\0b", 3));
  }
  // A second word is refused before anything runs, and the message names the file and its kind;
  // the module check below gives the same wording.
  RunResult r = ctrrun({plain, "one", "two"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctrrun: unexpected argument 'two': plain.ctrx takes one INPUT\n");
  r = ctrrun({wasm("module", contract(Echo)), "one", "two"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctrrun: unexpected argument 'two': module.wasm takes one INPUT\n");

  // With actions, --raw-input and --input-file pass the input as it is.
  std::string actions = ctrx("actions", contract(Echo), OneAction);
  // "hi" is also an action name, yet --raw-input keeps ctrrun from reading it as one and it is
  // echoed back unchanged.
  EXPECT_EQ(ctrrun({"--raw-input", actions, "hi"}).out, "hi");
  EXPECT_EQ(ctrrun({"--input-file=input.bin", actions}).out, std::string("a\0b", 3));
  // The input may come from one source only, so naming both exits with status 1.
  r = ctrrun({"--input-file=input.bin", actions, "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctrrun: give the input either as an argument or with --input-file, not both\n");
  // Without, the words are the action and its arguments.
  r = ctrrun({actions, "hi", R"({"who": "x"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"action\":\"hi\",\"who\":\"x\"}\n");
}

// Containers ctrrun cannot run: status 9, nothing run, nothing saved.
TEST_F(CtrrunTest, ContainersThatCannotRun) {
  std::string good = ctrx("good", contract(Echo), NoActions);
  // Every damaged case below is made from these valid bytes.
  const std::string bytes = readFile(dir() / good);

  // The reader's checks, whatever their reason; the last byte is the
  // interface description's.
  std::string flipped = bytes;
  // Flipping the low bit of the last byte changes the interface section's content, so its SHA-256
  // check fails.
  flipped.back() ^= 1;
  std::string version = bytes;
  // The expected message shows that byte 4 holds the format version.
  version[4] = 2;
  struct Case {
    std::string content, why;
  } cases[] = {
      {bytes.substr(0, 10), "truncated header (10 bytes)"},
      {version, "unsupported format version 2"},
      {flipped, "interface section: SHA-256 mismatch"},
      {bytes.substr(0, bytes.size() - 1), ""},
  };
  // The case with an empty reason only checks the shared prefix, because StartsWith then accepts
  // any reason after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    writeFile(dir() / "bad.ctrx", c.content);
    RunResult r = ctrrun({"--storage=s.json", "bad.ctrx", "x"});
    EXPECT_EQ(r.status, 9);
    EXPECT_THAT(r.err, StartsWith("ctrrun: bad.ctrx: not a valid container: " + c.why));
    EXPECT_EQ(r.out, "");
    // A refused container must not create the store named by --storage.
    EXPECT_FALSE(fs::exists(dir() / "s.json"));
  }

  // A file that begins as neither a module nor a container, called the way
  // only a container is, is judged as the container before the words are:
  // its damage is the problem, not the words a module would not take.
  std::string unmarked = bytes;
  // Both a changed first byte and a one-byte shift break the magic. Two bytes or zero bytes are
  // too short even for the header, and the byte count appears in the message.
  unmarked[0] = 'X';
  struct Damaged {
    std::string content, why;
  } damaged[] = {
      {unmarked, "not a contract container (bad magic)"},
      {bytes.substr(1), "not a contract container (bad magic)"},
      {bytes.substr(0, 2), "truncated header (2 bytes)"},
      {"", "truncated header (0 bytes)"},
  };
  for (const Damaged &d : damaged) {
    SCOPED_TRACE(d.why);
    writeFile(dir() / "bad.ctrx", d.content);
    // The three argument shapes are a call with an action, --describe, and too many words. Each
    // must give the container's damage as the exact error, with status 9.
    for (const Args &args : {Args{"bad.ctrx", "transfer", R"({"to": "bob"})"},
                             Args{"--describe", "bad.ctrx"}, Args{"bad.ctrx", "a", "b", "c"}}) {
      RunResult r = ctrrun(args);
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.err, "ctrrun: bad.ctrx: not a valid container: " + d.why + "\n");
    }
  }

  // A native image that is not one, packed with its module.
  writeFile(dir() / "native.aot", std::string("\0aot", 4) + "machine code");
  wasm("native", contract(Echo));
  writeFile(dir() / "native.abi", NoActions);
  // The -aot flag packs the supplied native image with the module and description.
  RunResult packed =
      runProcess(CTRRUN_CTRPACK,
                 {"-o", "native.ctrx", "native.aot", "native.abi", "native.wasm", "-aot"}, dir());
  ASSERT_EQ(packed.status, 0) << packed.err;
  RunResult r = ctrrun({"native.ctrx", "x"});
  EXPECT_EQ(r.status, 9);
  // The native image is checked only when the container is run, since packing it succeeded.
  EXPECT_EQ(r.err, "ctrrun: native.ctrx: its native image: truncated: 16 bytes\n");

  // The description must describe: it is what calls are encoded from.
  const std::string head = R"({"version": 1, "actions": [{"name": "f", "params": )";
  // Each entry pairs a description that packs but cannot be used with the start of the reason
  // ctrrun gives.
  struct Description {
    std::string abi, why;
  } descriptions[] = {
      {"[]", "not a JSON object"},
      {R"({"version": 3})", "unsupported version; ctrrun reads versions 1 to 2"},
      {R"({"actions": {}})", "the description has no \"actions\" array"},
      {head + R"([{"name": "x", "type": "uint128"}], "result": "void"}]})",
       "action 'f' parameter 'x': unknown type 'uint128'"},
      {head + R"([{"name": "x", "type": "vector<int8"}], "result": "void"}]})",
       "action 'f' parameter 'x': malformed type 'vector<int8'"},
      {head + R"([{"name": "x", "type": "map<S,int8>"}], "result": "void"}],
          "structs": [{"name": "S", "fields": [{"name": "a", "type": "bool"}]}]})",
       "action 'f' parameter 'x': map keys are bool, integers or string, not 'S'"},
      {head + R"([{"name": "x", "type": "void"}], "result": "void"}]})",
       "action 'f' parameter 'x': unknown type 'void'"},
      {head + R"([{"name": "x", "type": "bool"}, {"name": "x", "type": "bool"}],
          "result": "void"}]})",
       "action 'f' parameter 'x' appears twice"},
      {head + R"([], "result": "void"}, {"name": "f", "params": [], "result": "bool"}]})",
       "action 'f' appears twice"},
      {head + R"([]}]})", "action 'f' has no \"result\" string"},
      {R"({"structs": [{"name": "S", "fields": []}]})", "struct 'S' has no fields"},
      {R"({"events": [{"name": "e", "fields": []}]})", "events need version 2 of the description"},
      {R"({"version": 2, "events": [{"name": "e", "fields": ["float"]}]})",
       "event 'e' field 0: unknown type 'float'"},
      {head + "[{\"name\": \"x\", \"type\": \"" +
           [] {
             std::string t;
             // Forty vector< wrappers around bool go past the 32-level nesting limit in the
             // expected message.
             for (int i = 0; i < 40; ++i)
               t += "vector<";
             return t + "bool" + std::string(40, '>');
           }() +
           "\"}], \"result\": \"void\"}]}",
       "action 'f' parameter 'x': a type nests deeper than 32 levels"},
  };
  for (const Description &d : descriptions) {
    SCOPED_TRACE(d.abi);
    // Each bad description still packs into a container; ctrrun is the one that refuses it.
    std::string container = ctrx("described", contract(Echo), d.abi);
    // No input words are given, so the failure comes from reading the description alone.
    r = ctrrun({container});
    EXPECT_EQ(r.status, 9);
    EXPECT_THAT(r.err, StartsWith("ctrrun: described.ctrx: interface description: " + d.why));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CtrrunTest, DescribePrintsEveryPartOfTheDescription) {
  // Every part of a version 2 description appears here: message, actions, structs, tables and
  // events. The map type is written with extra spaces.
  std::string container = ctrx("shop", contract(Echo), R"({"version": 2,
    "message": "A shop\nof items",
    "actions": [
    {"name": "buy", "params": [{"name": "item", "type": "Item"},
                               {"name": "notes", "type": "map< string , vector<int64> >"}],
     "result": "void"},
    {"name": "count", "params": [], "result": "uint32"}],
    "structs": [{"name": "Item", "fields": [{"name": "id", "type": "uint64"},
                                            {"name": "parts", "type": "vector<Item>"}]}],
    "tables": [{"name": "stock", "key": "uint64", "value": "Item"},
               {"name": "prices", "key": "string", "value": "map<string,uint64>"}],
    "events": [{"name": "bought", "fields": ["Item", "string"]},
               {"name": "closed", "fields": []}]})");
  RunResult r = ctrrun({"--describe", container});
  EXPECT_EQ(r.status, 0) << r.err;
  // The newline in the message is escaped as \x0a, and the spaces inside the map type are gone in
  // the printed form.
  EXPECT_EQ(r.out, "message A shop\\x0aof items\n"
                   "action buy(item: Item, notes: map<string,vector<int64>>) -> void\n"
                   "action count() -> uint32\n"
                   "struct Item {id: uint64, parts: vector<Item>}\n"
                   "table stock: uint64 -> Item\n"
                   "table prices: string -> map<string,uint64>\n"
                   "event bought(Item, string)\n"
                   "event closed()\n");
  EXPECT_EQ(r.err, "");

  // Without a message, actions come first.
  container = ctrx("bare", contract(Echo), R"({"version": 1,
    "actions": [{"name": "count", "params": [], "result": "uint32"}]})");
  // Without a message, the output has no message line and begins with the actions.
  r = ctrrun({"--describe", container});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "action count() -> uint32\n");

  // A plain module has no interface description, so --describe refuses it with status 1 rather
  // than 9.
  r = ctrrun({"--describe", wasm("module", contract(Echo))});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ctrrun: module.wasm is a module; --describe reads the interface "
                   "description of a container\n");
}

} // namespace
} // namespace zotest
