//===- WamrcTest.cpp - wamrc's command line -------------------------------===//

#include "AotFile.h"
#include "Process.h"
#include "WasmBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace zotest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::set<std::string> entries(const fs::path &dir) {
  std::set<std::string> names;
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

class WamrcTest : public ::testing::Test {
protected:
  WamrcTest() {
    writeFile(dir() / "m.wasm", wasm::applyModule());
    writeFile(dir() / "bad.wasm", "not a module");
    writeFile(dir() / "noapply.wasm", wasm::Header);
  }
  RunResult wamrc(const Args &args) const { return runProcess(WAMRC_PATH, args, dir()); }
  const fs::path &dir() const { return tmp.path(); }

private:
  TempDir tmp{"wamrc-test"};
};

// Every error is one line, a failure status, and no file written.
TEST_F(WamrcTest, ErrorsWriteNothing) {
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"--frobnicate", "-o", "o.aot", "m.wasm"}, "Unknown command line argument '--frobnicate'"},
      {{"-o", "o.aot", "missing.wasm"}, "missing.wasm: No such file or directory"},
      {{"-o", "o.aot", "bad.wasm"}, "bad.wasm: "},
      {{"-o", "o.aot", "noapply.wasm"}, "exports no function 'apply'"},
      {{"--target=mips", "-o", "o.aot", "m.wasm"}, "unknown target 'mips'"},
      {{"--size-level=4", "-o", "o.aot", "m.wasm"}, "bad size level '4'"},
      {{"--size-level=x", "-o", "o.aot", "m.wasm"}, "bad size level 'x'"},
      {{"--cpu-features=avx", "-o", "o.aot", "m.wasm"}, "bad cpu feature 'avx'"},
      {{"--cpu=no-such-cpu", "-o", "o.aot", "m.wasm"}, "unknown target CPU 'no-such-cpu'"},
      {{"m.wasm"}, "no output file"},
      {{"-o", "o.aot"}, "no input module"},
      {{"-o", "o.aot", "m.wasm", "bad.wasm"}, "expected one input module"},
  };
  const std::set<std::string> before = entries(dir());
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = wamrc(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("wamrc: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(dir()), before);
  }
}

TEST_F(WamrcTest, HelpAndVersion) {
  RunResult help = wamrc({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *option : {"-use-new-gas-insn", "-skip-mem-bound-check", "--cpu-features",
                             "--cpu", "--target", "--size-level", "-o"})
    EXPECT_THAT(help.out, HasSubstr(option));
  RunResult version = wamrc({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr("wamrc"));
}

// Every option zo++ may pass is taken, and recorded in the image; a
// module without memory compiles too.
TEST_F(WamrcTest, OptionsAreRecorded) {
  RunResult r =
      wamrc({"-use-new-gas-insn", "-skip-mem-bound-check", "--cpu-features=+sse4.2",
             "--cpu=haswell", "--target=x86_64", "--size-level=3", "-o", "o.aot", "m.wasm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  llvm::Expected<zo::aot::AotFile> f = zo::aot::readAotFile(readFile(dir() / "o.aot"));
  ASSERT_TRUE(bool(f)) << llvm::toString(f.takeError());
  EXPECT_EQ(f->Triple, "x86_64-linux-gnu");
  EXPECT_EQ(f->Cpu, "haswell");
  EXPECT_EQ(f->Features, "+sse4.2");
  EXPECT_EQ(f->Schedule, zo::aot::Metering::Weighted);
  EXPECT_EQ(f->Flags, zo::aot::FlagSkipBoundsCheck);
  EXPECT_EQ(f->SizeLevel, 3u);

  RunResult v = wamrc({"--verify", "o.aot"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("target x86_64-linux-gnu\n"));
  writeFile(dir() / "cut.aot", readFile(dir() / "o.aot").substr(0, 100));
  v = wamrc({"--verify", "cut.aot"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "wamrc: cut.aot: checksum mismatch: the file is damaged or truncated\n");
}

} // namespace
