//===- AbiTest.cpp - The interface model, its grammar and its file --------===//

#include "Codec.h"
#include "Interface.h"
#include "Units.h"

#include <gtest/gtest.h>

namespace {

using namespace zo::abi;

// Takes the error by value, so each caller must move it in; turning it into its text also marks it
// handled.
std::string errorOf(llvm::Error E) { return llvm::toString(std::move(E)); }

// Spaces around and inside a type are dropped: " string " reads as "string", and "vector<
// vector<uint8> >" as "vector<vector<uint8>>". A struct name resolves only once addStruct has
// declared it, which is why "Poll" is added before the cases run.
TEST(Grammar, TypesReadToTheirCanonicalNames) {
  Interface I;
  ASSERT_TRUE(bool(I.addStruct("Poll")));
  const std::pair<const char *, const char *> Cases[] = {
      {"bool", "bool"},
      {"int8", "int8"},
      {"uint64", "uint64"},
      {" string ", "string"},
      {"vector< vector<uint8> >", "vector<vector<uint8>>"},
      {"map<string, Poll>", "map<string,Poll>"},
      {"map<int32,map<bool,string>>", "map<int32,map<bool,string>>"},
      {"Poll", "Poll"},
  };
  for (auto [Text, Name] : Cases) {
    auto T = I.parseType(Text);
    ASSERT_TRUE(bool(T)) << Text << ": " << errorOf(T.takeError());
    EXPECT_EQ((*T)->Name, Name);
  }
  // Without AllowVoid, "void" is refused as an unknown type (see the next test). With it, "void"
  // reads as a type of Kind Void, as an action's result does.
  auto Void = I.parseType("void", /*AllowVoid=*/true);
  ASSERT_TRUE(bool(Void));
  EXPECT_EQ((*Void)->Kind, Type::Void);
}

// Each expected message is matched as a substring of the error, so a case need only give the part
// that tells it apart.
TEST(Grammar, RefusesWhatNoContractCanEncode) {
  Interface I;
  ASSERT_TRUE(bool(I.addStruct("Poll")));
  std::string Deep;
  // The loop runs MaxTypeDepth + 1 times, one "vector<" past the limit, which the expected message
  // puts at 32. The closing brackets are never written, yet the depth error is the one expected,
  // not the malformed one.
  for (unsigned N = 0; N <= MaxTypeDepth; ++N)
    Deep += "vector<";
  const std::pair<std::string, const char *> Cases[] = {
      {"void", "unknown type 'void'"},
      {"int128", "unknown type 'int128'"},
      {"float", "unknown type 'float'"},
      {"vector<uint8", "malformed type 'vector<uint8'"},
      {"map<Poll,bool>", "map keys are bool, integers or string, not 'Poll'"},
      {"map<vector<uint8>,bool>", "map keys are bool, integers or string"},
      {"uint64 x", "malformed type"},
      {"", "malformed type"},
      {Deep + "bool", "a type nests deeper than 32 levels"},
      {"Ballot", "unknown type 'Ballot'"},
  };
  for (const auto &[Text, Message] : Cases) {
    auto T = I.parseType(Text);
    ASSERT_FALSE(bool(T)) << Text;
    std::string Error = errorOf(T.takeError());
    EXPECT_NE(Error.find(Message), std::string::npos) << Text << ": " << Error;
  }
  // The first addStruct of "Poll" above succeeded, so this second one is the duplicate; the error
  // names it.
  EXPECT_EQ(errorOf(I.addStruct("Poll").takeError()), "struct 'Poll' appears twice");
}

const char *const Poll = R"({
  "version": 1,
  "message": "polls \u00e9",
  "actions": [
    {"name": "open", "params": [{"name": "question", "type": "string"},
                                {"name": "choices", "type": "vector<string>"}], "result": "uint64"},
    {"name": "close", "params": [], "result": "void"}
  ],
  "structs": [{"name": "Poll", "fields": [{"name": "question", "type": "string"},
                                          {"name": "votes", "type": "map<uint8, uint64>"}]}],
  "tables": [{"name": "polls", "key": "uint64", "value": "Poll"}]
})";

TEST(InterfaceFile, ReadsEveryPartAndWritesItBackStably) {
  auto I = readInterface(Poll);
  ASSERT_TRUE(bool(I)) << errorOf(I.takeError());
  EXPECT_EQ(I->Message, "polls \xc3\xa9");
  ASSERT_EQ(I->Actions.size(), 2u);
  // A signature lists each parameter as name: type and leaves out the result.
  EXPECT_EQ(signature(I->Actions[0]), "open(question: string, choices: vector<string>)");
  EXPECT_EQ(I->find("close")->Result->Kind, Type::Void);
  ASSERT_EQ(I->Structs.size(), 1u);
  // describe prints field types in canonical form, so "map<uint8, uint64>" from the file comes
  // back without its space.
  EXPECT_EQ(describe(*I->Structs[0]), "struct Poll {question: string, votes: map<uint8,uint64>}");
  ASSERT_EQ(I->Tables.size(), 1u);
  // A struct-valued type points at the very struct that Structs owns; the check compares pointers,
  // not contents.
  EXPECT_EQ(I->Tables[0].Value->Fields, I->Structs[0].get());

  std::string Written;
  llvm::raw_string_ostream OS(Written);
  // Writing, reading that text back and writing again must give identical bytes: the written form
  // is a fixed point of read and write.
  writeInterface(OS, *I);
  auto Again = readInterface(OS.str());
  ASSERT_TRUE(bool(Again)) << errorOf(Again.takeError());
  std::string Rewritten;
  llvm::raw_string_ostream OS2(Rewritten);
  writeInterface(OS2, *Again);
  EXPECT_EQ(OS2.str(), Written);
  // The file holds canonical type names, not the text as it was read.
  EXPECT_NE(Written.find("\"type\": \"map<uint8,uint64>\""), std::string::npos) << Written;
}

// Version 2 allows events. An event lists bare type strings with no field names, and the events
// are given sorted by name, as the reader requires.
const char *const Events = R"({
  "version": 2,
  "structs": [{"name": "Point", "fields": [{"name": "x", "type": "int32"},
                                           {"name": "label", "type": "string"}]}],
  "events": [{"name": "moved", "fields": ["Point", "map<string, int8>", "bool"]},
             {"name": "reset", "fields": []},
             {"name": "transferred", "fields": ["string", "string", "uint64"]}]
})";

TEST(InterfaceFile, EventsAreReadAndWrittenFromVersionTwo) {
  auto I = readInterface(Events);
  ASSERT_TRUE(bool(I)) << errorOf(I.takeError());
  ASSERT_EQ(I->Events.size(), 3u);
  EXPECT_EQ(signature(I->Events[0]), "moved(Point, map<string,int8>, bool)");
  // An event field of struct type points at the struct owned by Structs, just as a table value
  // does.
  EXPECT_EQ(I->Events[0].Fields[0]->Fields, I->Structs[0].get());
  EXPECT_EQ(signature(I->Events[1]), "reset()");
  ASSERT_NE(I->findEvent("transferred"), nullptr);
  EXPECT_EQ(I->findEvent("transferred"), &I->Events[2]);
  // findEvent matches whole names only: "transfer", a prefix of "transferred", is not found.
  EXPECT_EQ(I->findEvent("transfer"), nullptr);
  EXPECT_EQ(I->findEvent("zz"), nullptr);

  std::string Written;
  llvm::raw_string_ostream OS(Written);
  writeInterface(OS, *I);
  // Events are written one field type per line, in canonical form, like the rest of the
  // pretty-printed file.
  EXPECT_NE(OS.str().find(R"("events": [
    {
      "name": "moved",
      "fields": [
        "Point",
        "map<string,int8>",
        "bool"
      ]
    },)"),
            std::string::npos)
      << Written;
  auto Again = readInterface(Written);
  ASSERT_TRUE(bool(Again)) << errorOf(Again.takeError());
  std::string Rewritten;
  llvm::raw_string_ostream OS2(Rewritten);
  writeInterface(OS2, *Again);
  EXPECT_EQ(OS2.str(), Written);

  // Version 1 has no events: it is read without them and written so.
  auto Old = readInterface(Poll);
  ASSERT_TRUE(bool(Old));
  EXPECT_EQ(Old->Version, 1);
  EXPECT_TRUE(Old->Events.empty());
  std::string OldText;
  llvm::raw_string_ostream OS3(OldText);
  writeInterface(OS3, *Old);
  // A version 1 description is written with no "events" key at all. Even an empty array would be
  // refused on reading, as "events need version 2 of the description".
  EXPECT_EQ(OS3.str().find("events"), std::string::npos) << OldText;
}

// Each field decoded in order into one JSON array; bytes that break the
// declaration are refused, naming the field.
TEST(InterfaceFile, EventDataDecodesAsDeclared) {
  auto I = readInterface(Events);
  ASSERT_TRUE(bool(I)) << errorOf(I.takeError());
  const Event &Moved = *I->findEvent("moved");
  const Event &Reset = *I->findEvent("reset");
  const Event &Transferred = *I->findEvent("transferred");
  // Five is the uint64 5 in eight little-endian bytes: the last field of transferred.
  const std::string Five("\x05\0\0\0\0\0\0\0", 8);
  // A string is a length byte followed by that many bytes. The second case's uint64, seven zero
  // bytes then 0x80, is 2^63 and comes out as 9223372036854775808, beyond the int64 range. A
  // struct decodes to a JSON object keyed by its field names. An event with no fields and no bytes
  // gives "[]".
  const struct {
    const Event &E;
    std::string Data, Json;
  } Good[] = {
      {Transferred,
       "\x05"
       "alice"
       "\x03"
       "bob" +
           Five,
       R"(["alice","bob",5])"},
      {Transferred, std::string("\0\0", 2) + std::string(7, '\0') + "\x80",
       R"(["","",9223372036854775808])"},
      {Moved, std::string("\xfe\xff\xff\xff\x01p\x01\x01k\xff\x01", 11),
       R"([{"x":-2,"label":"p"},{"k":-1},true])"},
      {Reset, "", "[]"},
  };
  for (const auto &C : Good) {
    auto Json = decodeEvent(C.E, C.Data);
    ASSERT_TRUE(bool(Json)) << C.Json << ": " << errorOf(Json.takeError());
    EXPECT_EQ(*Json, C.Json);
  }
  // Fields are counted from 0, and the byte is where the failing value starts. In the first case
  // "\x05alice\x03bob" fills bytes 0 to 9, so the uint64 starts at byte 10 with 1 byte left. In
  // the third, the length 9 is at byte 0, so the string starts at byte 1 with the 5 bytes of
  // "alice" left. Bytes left over after the last field are an error of their own.
  const struct {
    const Event &E;
    std::string Data, Message;
  } Bad[] = {
      {Transferred,
       "\x05"
       "alice"
       "\x03"
       "bob"
       "\x05",
       "field 2: byte 10: uint64 needs 8 bytes, 1 left"},
      {Transferred,
       "\x05"
       "alice"
       "\x03"
       "bob" +
           Five + "x",
       "1 bytes left after the fields"},
      {Transferred,
       "\x09"
       "alice",
       "field 0: byte 1: a string of 9 bytes needs 9 bytes, 5 left"},
      {Moved, std::string("\0\0\0\0\0\0\x02", 7),
       "field 2: byte 6: bool byte 0x2 is neither 0 nor 1"},
      {Reset, "x", "1 bytes left after the fields"},
  };
  for (const auto &C : Bad) {
    auto Json = decodeEvent(C.E, C.Data);
    ASSERT_FALSE(bool(Json)) << C.Message;
    EXPECT_EQ(errorOf(Json.takeError()), C.Message);
  }
}

// Each message names the part at fault: an action and its parameter, a table's key or value, or an
// event by name, or by index when its name is empty. Events out of name order are refused even
// when each is well formed, and a repeated name is reported as appearing twice, not as out of
// order.
TEST(InterfaceFile, MessagesNameThePartThatIsWrong) {
  const std::pair<const char *, const char *> Cases[] = {
      {"[]", "not a JSON object"},
      {R"({"version": 3})", "unsupported version; ctrrun reads versions 1 to 2"},
      {R"({"message": 5})", "the description's \"message\" is not a string"},
      {R"({"actions": [{"name": "a", "params": [], "result": "void"},
                       {"name": "a", "params": [], "result": "void"}]})",
       "action 'a' appears twice"},
      {R"({"actions": [{"name": "a", "params": [{"name": "x", "type": "Missing"}],
                        "result": "void"}]})",
       "action 'a' parameter 'x': unknown type 'Missing'"},
      {R"({"structs": [{"name": "S", "fields": []}]})", "struct 'S' has no fields"},
      {R"({"tables": [{"name": "t", "key": "string"}]})", "table 't' has no \"value\" string"},
      {R"({"tables": [{"name": "t", "key": "string", "value": "x"}]})",
       "table 't' value: unknown type 'x'"},
      {R"({"events": []})", "events need version 2 of the description"},
      {R"({"version": 2, "events": {}})", "the description has no \"events\" array"},
      {R"({"version": 2, "events": [{"name": "e"}]})", "event 'e' has no \"fields\" array"},
      {R"({"version": 2, "events": [{"name": "", "fields": []}]})", "event 0 has an empty name"},
      {R"({"version": 2, "events": [{"name": "e", "fields": [{"type": "bool"}]}]})",
       "event 'e' field 0 is not a type string"},
      {R"({"version": 2, "events": [{"name": "e", "fields": ["bool", "float"]}]})",
       "event 'e' field 1: unknown type 'float'"},
      {R"({"version": 2, "events": [{"name": "e", "fields": []}, {"name": "e", "fields": []}]})",
       "event 'e' appears twice"},
      {R"({"version": 2, "events": [{"name": "f", "fields": []}, {"name": "e", "fields": []}]})",
       "event 'e' is out of order; events are sorted by name"},
  };
  for (auto [Text, Message] : Cases) {
    auto I = readInterface(Text);
    ASSERT_FALSE(bool(I)) << Text;
    std::string Error = errorOf(I.takeError());
    EXPECT_NE(Error.find(Message), std::string::npos) << Error;
  }
  // Balanced brackets 300 deep are still refused, with exactly this message, since the reader's
  // nesting limit is 256 levels.
  auto Deep = readInterface(std::string(300, '[') + std::string(300, ']'));
  EXPECT_EQ(errorOf(Deep.takeError()), "it nests deeper than 256 levels");
}

//===----------------------------------------------------------------------===//
// The records of translation units, and the contract merged from them.
//===----------------------------------------------------------------------===//

std::string written(const Interface &I) {
  std::string Text;
  llvm::raw_string_ostream OS(Text);
  writeInterface(OS, I);
  return OS.str();
}

// The record of a unit whose description is \p Text.
std::string record(const std::string &Source, const char *Text) {
  // EXPECT rather than ASSERT, because the helper returns a value. The unit record pairs the
  // description with the source path given.
  auto I = readInterface(Text);
  EXPECT_TRUE(bool(I)) << errorOf(I.takeError());
  return encodeUnitRecord(Source, *I);
}

// What the linker joins: the records of every unit, one after another.
std::vector<UnitInterface> units(const std::string &Section) {
  // On failure the error has already been reported, and an empty list lets the test carry on.
  auto Units = readUnitRecords(Section);
  EXPECT_TRUE(bool(Units)) << errorOf(Units.takeError());
  return Units ? std::move(*Units) : std::vector<UnitInterface>();
}

// Structs and tables but no actions and no version key. Archive refers to Poll through
// vector<Poll>, so merging must keep the two consistent.
const char *const Storage = R"({"structs": [{"name": "Poll", "fields": [
                                 {"name": "question", "type": "string"},
                                 {"name": "votes", "type": "map<uint8, uint64>"}]},
                               {"name": "Archive", "fields": [{"name": "polls", "type": "vector<Poll>"}]}],
                                "tables": [{"name": "archive", "key": "uint64", "value": "Archive"},
                                           {"name": "polls", "key": "uint64", "value": "Poll"}]})";
// A unit that declares nothing but its version.
const char *const Empty = R"({"version": 1})";

TEST(Units, RecordsReadBackInOrderWithTheirSources) {
  // Records are simply concatenated, as the linker joins sections, and a unit's source may be
  // empty.
  std::string Section = record("src/poll.cpp", Poll) + record("", Empty);
  std::vector<UnitInterface> Read = units(Section);
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[0].Source, "src/poll.cpp");
  EXPECT_EQ(Read[0].Iface->Actions.size(), 2u);
  EXPECT_EQ(Read[1].Source, "");
  EXPECT_TRUE(Read[1].Iface->Actions.empty());
  // An empty section holds no units and is not an error.
  EXPECT_TRUE(units("").empty());

  // The cases are a record cut one byte short, a stray trailing byte that starts a record and
  // never ends it, and a record whose source "x" and JSON "[" each follow a one-byte length. Only
  // the last reaches JSON parsing, so its error names the source; the others report the byte
  // offset of the bad record.
  const std::pair<std::string, const char *> Malformed[] = {
      {Section.substr(0, Section.size() - 1), "malformed interface record at offset"},
      {Section + "\x05", "malformed interface record at offset"},
      {std::string("\x01x\x01["), "the interface recorded for x is malformed: not JSON"},
      {std::string("\x80\x00", 2), "malformed interface record at offset 0"},
  };
  for (const auto &[Bytes, Message] : Malformed) {
    auto Bad = readUnitRecords(Bytes);
    ASSERT_FALSE(bool(Bad));
    EXPECT_NE(errorOf(Bad.takeError()).find(Message), std::string::npos);
  }
}

// The units of a contract in any order give the same description: the
// actions of the unit that lists them, every struct and table once, and the
// message given to the link.
TEST(Units, MergeIsTheContractWhateverTheOrder) {
  // Listing carries the actions, Tables the structs and tables, and Nothing neither.
  std::string Listing = record("poll.cpp", Poll), Tables = record("storage.cpp", Storage),
              Nothing = record("main.c", Empty);
  // The contract is described in its units' version: its SDK stores table
  // keys as that version says.
  auto Expected = readInterface(R"({"version": 1, "message": "m",
    "actions": [
      {"name": "open", "params": [{"name": "question", "type": "string"},
                                  {"name": "choices", "type": "vector<string>"}], "result": "uint64"},
      {"name": "close", "params": [], "result": "void"}],
    "structs": [{"name": "Archive", "fields": [{"name": "polls", "type": "vector<Poll>"}]},
                {"name": "Poll", "fields": [{"name": "question", "type": "string"},
                                            {"name": "votes", "type": "map<uint8,uint64>"}]}],
    "tables": [{"name": "archive", "key": "uint64", "value": "Archive"},
               {"name": "polls", "key": "uint64", "value": "Poll"}]})");
  ASSERT_TRUE(bool(Expected)) << errorOf(Expected.takeError());
  // Three orders of the same units must all write the same text as Expected.
  for (const std::string &Section :
       {Listing + Tables + Nothing, Nothing + Tables + Listing, Tables + Nothing + Listing}) {
    auto Merged = mergeUnits(units(Section), "m");
    ASSERT_TRUE(bool(Merged)) << errorOf(Merged.takeError());
    EXPECT_EQ(written(*Merged), written(*Expected));
  }

  // One unit alone is described as it is.
  auto Alone = mergeUnits(units(Listing), "polls \u00e9");
  ASSERT_TRUE(bool(Alone));
  auto Original = readInterface(Poll);
  EXPECT_EQ(written(*Alone), written(*Original));

  // Without an action list, the tables are still described.
  auto NoActions = mergeUnits(units(Tables + Nothing), "");
  ASSERT_TRUE(bool(NoActions));
  EXPECT_TRUE(NoActions->Actions.empty());
  EXPECT_EQ(NoActions->Tables.size(), 2u);
  EXPECT_EQ(NoActions->Structs.size(), 2u);
  // An event declared in several units is described once.
  auto WithEvents = mergeUnits(units(record("a.cpp", Events) + record("b.cpp", Events)), "");
  ASSERT_TRUE(bool(WithEvents)) << errorOf(WithEvents.takeError());
  ASSERT_EQ(WithEvents->Events.size(), 3u);
  EXPECT_EQ(signature(WithEvents->Events[0]), "moved(Point, map<string,int8>, bool)");
  EXPECT_EQ(WithEvents->Events[0].Fields[0]->Fields, WithEvents->Structs[0].get());
}

// Messages are compared exactly. A source with a line break is printed escaped as \x0a, a version
// clash names both versions, and a differing struct or event shows both forms.
TEST(Units, ConflictsNameBothUnits) {
  const struct {
    std::string Section;
    const char *Message;
  } Cases[] = {
      {record("a.cpp", Poll) + record("b.cpp", Empty) + record("c.cpp", Poll),
       "a.cpp and c.cpp both hold an action list (CORVANE_ACTIONS); a contract has one"},
      {record("a.cpp", Poll) + record("b.cpp", R"({"structs": [{"name": "Poll", "fields": [
                                {"name": "question", "type": "string"}]}]})"),
       "struct 'Poll' differs between a.cpp and b.cpp: struct Poll {question: string, votes: "
       "map<uint8,uint64>} and struct Poll {question: string}"},
      {record("x/a.cpp", Storage) +
           record("b\ncpp", R"({"tables": [{"name": "polls", "key": "string", "value": "bool"}]})"),
       "table 'polls' has other types in x/a.cpp (uint64 -> Poll) than in b\\x0acpp (string -> "
       "bool)"},
      {record("old.cpp", Storage) + record("new.cpp", R"({"version": 2})"),
       "old.cpp and new.cpp were compiled by toolchains of different interface versions (1 and "
       "2); compile them again with this one"},
      {record("a.cpp", Events) +
           record("b.cpp", R"({"version": 2, "events": [{"name": "transferred",
                                                        "fields": ["string", "uint64"]}]})"),
       "event 'transferred' is declared as transferred(string, string, uint64) in a.cpp but as "
       "transferred(string, uint64) in b.cpp"},
  };
  for (const auto &C : Cases) {
    auto Merged = mergeUnits(units(C.Section), "");
    ASSERT_FALSE(bool(Merged)) << C.Message;
    EXPECT_EQ(errorOf(Merged.takeError()), C.Message);
  }
}

} // namespace
