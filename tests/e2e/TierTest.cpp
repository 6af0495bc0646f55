//===- TierTest.cpp - Every example the same on both tiers ----------------===//
//
// ContractTest::ctrrun runs each call on the interpreter and natively and
// compares everything a call leaves; here every example walks through its
// actions, failures included, as a -aot container and as a plain one that
// the runner compiles on first run.
//
//===----------------------------------------------------------------------===//

#include "AotFile.h"
#include "ContractTest.h"

#include <cstring>

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/SHA256.h"

namespace zotest {
namespace {

using ::testing::HasSubstr;

class TierTest : public ContractTest {
protected:
  struct Call {
    Args words; // options first, then what follows the contract
    int status;
  };

  // Builds `example` both ways and makes the calls in order against one
  // store per build.
  void walk(const std::string &example, const std::vector<Call> &calls) {
    fs::path source = fs::path(ZO_EXAMPLES) / example;
    for (const Args &flags : {Args{}, Args{"-aot"}}) {
      SCOPED_TRACE(flags.empty() ? "plain" : "-aot");
      Args build = flags;
      build.insert(build.end(), {"-o", "c.ctrx", source.string()});
      RunResult built = zo(build);
      ASSERT_EQ(built.status, 0) << built.err;
      std::error_code ec;
      fs::remove(dir() / "s.db", ec);
      for (const Call &c : calls) {
        Args args = {"--storage=s.db"};
        auto words = c.words.begin();
        for (; words != c.words.end() && words->rfind("--", 0) == 0; ++words)
          args.push_back(*words);
        args.push_back("c.ctrx");
        args.insert(args.end(), words, c.words.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(ctrrun(args).status, c.status);
      }
    }
  }
};

TEST_F(TierTest, Hello) {
  walk("hello/hello.cpp", {{{"world"}, 0}, {{"--caller=bob", ""}, 0}, {{"--calls=3", "x"}, 0}});
}

TEST_F(TierTest, Token) {
  walk("token/token.cpp", {
                              {{"create", R"({"issuer": "alice", "supply": 1000})"}, 0},
                              {{"transfer", R"({"to": "bob", "amount": 5})"}, 0},
                              {{"transfer", R"({"to": "bob", "amount": 5000})"}, 7},
                              {{"balance", R"({"account": "bob"})"}, 0},
                              {{"transfers", "{}"}, 0},
                              {{"--max-instructions=2000", "balance", R"({"account": "bob"})"}, 8},
                          });
}

TEST_F(TierTest, Poll) {
  walk("actions/poll.cpp", {
                               {{"open", R"({"question": "tea?", "choices": ["yes", "no"]})"}, 0},
                               {{"--caller=bob", "vote", R"({"poll": 1, "choice": 1})"}, 0},
                               {{"--caller=bob", "vote", R"({"poll": 1, "choice": 0})"}, 7},
                               {{"vote", R"({"poll": 1, "choice": 9})"}, 7},
                               {{"tally", R"({"poll": 1})"}, 0},
                               {{"show", R"({"poll": 1})"}, 0},
                           });
}

TEST_F(TierTest, Escrow) {
  const std::string lock = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  walk("escrow/escrow.cpp",
       {
           {{"--caller=contract", "fund", R"({"account": "alice", "amount": 100})"}, 0},
           {{"--caller=alice", "--block-time=100", "offer",
             R"({"seller": "bob", "amount": 40, "lock": ")" + lock + R"(", "deadline": 500})"},
            0},
           {{"--caller=bob", "claim", R"({"id": 1, "secret": "abd"})"}, 7},
           {{"--caller=bob", "claim", R"({"id": 1, "secret": "abc"})"}, 0},
           {{"balance", R"({"account": "bob"})"}, 0},
           {{"open_deals", R"({"after": 0, "limit": 10})"}, 0},
       });
}

// An image with its closing digest made anew over what precedes it.
std::string resealed(std::string image) {
  image.resize(image.size() - 32);
  std::array<uint8_t, 32> sum = llvm::SHA256::hash(llvm::arrayRefFromStringRef(image));
  return image + std::string(sum.begin(), sum.end());
}

// What native code cannot run is refused before it runs, in one line.
TEST_F(TierTest, ImagesThatCannotRunHere) {
  build(fs::path(ZO_EXAMPLES) / "hello/hello.cpp", "hello.wasm");
  RunResult r =
      runProcess(tool("wamrc"), {"--target=aarch64", "-o", "arm.aot", "hello.wasm"}, dir());
  ASSERT_EQ(r.status, 0) << r.err;
  r = ctrrun({"arm.aot", "x"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "ctrrun: arm.aot: its native image is for aarch64-linux-gnu, which this "
                   "machine cannot run; run its module with --tier=interp\n");

  r = runProcess(tool("wamrc"), {"-o", "x86.aot", "hello.wasm"}, dir());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = readFile(dir() / "x86.aot");
  EXPECT_EQ(ctrrun({"x86.aot", "x"}).out, "Hello, x!\n");
  struct Damage {
    std::string name, bytes, message;
  } damages[] = {
      {"truncated", image.substr(0, image.size() / 2), "truncated"},
      {"flipped", image.substr(0, 100) + char(image[100] ^ 1) + image.substr(101), "checksum"},
      {"unknown version",
       resealed(image.substr(0, 4) + std::string("\x09\0\0\0", 4) + image.substr(8)),
       "version 9 (expected"},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    writeFile(dir() / "bad.aot", d.bytes);
    r = ctrrun({"bad.aot", "x"});
    EXPECT_EQ(r.status, 9);
    EXPECT_THAT(r.err, ::testing::StartsWith("ctrrun: bad.aot: not a valid native image: "));
    EXPECT_THAT(r.err, HasSubstr(d.message));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
  // Sealed as wamrc seals, but not code the runner may run: it refuses them
  // before running anything of them.
  llvm::Expected<zo::aot::AotFile> file = zo::aot::readAotFile(image);
  ASSERT_TRUE(bool(file)) << llvm::toString(file.takeError());
  auto patched = [&](size_t at, uint64_t value, size_t bytes) {
    zo::aot::AotFile f = *file;
    std::memcpy(&f.Image[at], &value, bytes);
    return zo::aot::writeAotFile(f);
  };
  uint64_t phoff = 0;
  uint16_t phnum = 0;
  std::memcpy(&phoff, &file->Image[32], 8);
  std::memcpy(&phnum, &file->Image[56], 2);
  size_t dynamic = 0;
  for (uint16_t i = 0; i < phnum; ++i) {
    uint32_t type = 0;
    std::memcpy(&type, &file->Image[phoff + 56 * i], 4);
    if (type == 2) // PT_DYNAMIC
      dynamic = phoff + 56 * i;
  }
  ASSERT_NE(dynamic, 0u);
  struct Crafted {
    std::string name, bytes;
  } crafted[] = {
      {"entry in the header", patched(24, 0x10, 8)},
      {"dynamic section far away", patched(dynamic + 16, 0x7fffffff0000, 8)},
      {"dynamic section too long", patched(dynamic + 40, 0x7fffffff0000, 8)},
  };
  for (const Crafted &c : crafted) {
    SCOPED_TRACE(c.name);
    writeFile(dir() / "crafted.aot", c.bytes);
    r = ctrrun({"crafted.aot", "x"});
    EXPECT_EQ(r.status, 9);
    EXPECT_THAT(r.err, ::testing::StartsWith("ctrrun: crafted.aot: not a loadable native image: "));
  }

  // A bare image has no module for the interpreter.
  r = ctrrun({"--tier=interp", "x86.aot", "x"});
  EXPECT_EQ(r.status, 9);
  EXPECT_THAT(r.err, HasSubstr("the interpreter cannot run it"));
}

} // namespace
} // namespace zotest
