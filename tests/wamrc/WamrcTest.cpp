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

// Returns the names of a directory's direct entries. The tests compare these snapshots to show
// that a run created or removed nothing.
std::set<std::string> entries(const fs::path &dir) {
  std::set<std::string> names;
  for (const fs::directory_entry &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Each test gets its own temporary directory holding m.wasm, the module the successful runs
// compile; bad.wasm, which is not a module; and noapply.wasm, a bare header that exports nothing.
class WamrcTest : public ::testing::Test {
protected:
  WamrcTest() {
    writeFile(dir() / "m.wasm", wasm::applyModule());
    writeFile(dir() / "bad.wasm", "not a module");
    writeFile(dir() / "noapply.wasm", wasm::Header);
  }
  // Runs the built wamrc with dir() as the working directory, so the tests' relative file names
  // resolve inside tmp.
  RunResult wamrc(const Args &args) const { return runProcess(WAMRC_PATH, args, dir()); }
  const fs::path &dir() const { return tmp.path(); }

private:
  // As a member, tmp is constructed before the constructor body runs, so the directory exists when
  // the modules are written.
  TempDir tmp{"wamrc-test"};
};

// Every error is one line, a failure status, and no file written.
TEST_F(WamrcTest, ErrorsWriteNothing) {
  // The cases cover unknown options, missing or malformed input, checks on target, CPU and
  // features, and wrong counts of inputs and outputs. Each must exit 1 with a single "wamrc: "
  // line on stderr and nothing on stdout.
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
      {{"--cpu=native", "-o", "o.aot", "m.wasm"}, "the cpu 'native' names no cpu"},
      {{"--cpu-features=+nosuchthing", "-o", "o.aot", "m.wasm"},
       "unknown cpu feature '+nosuchthing' for x86_64-linux-gnu"},
      {{"--target=aarch64", "--cpu-features=+soft-float", "-o", "o.aot", "m.wasm"},
       "+soft-float is for x86_64 only"},
      {{"m.wasm"}, "no output file"},
      {{"-o", "o.aot"}, "no input module"},
      {{"-o", "o.aot", "m.wasm", "bad.wasm"}, "expected one input module"},
  };
  // Taken once, before any case. Comparing it after each run proves no o.aot or partial file was
  // left behind.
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

// An installation without the runtime's soft-float object refuses the
// images that need it; building the runtime puts it back, as it was.
TEST_F(WamrcTest, TheRuntimeIsBuiltOnceAndNeeded) {
  // Two levels above the binary is the staged installation root, which holds bin and lib.
  const fs::path stage = fs::path(WAMRC_PATH).parent_path().parent_path();
  // Builds a private installation: wamrc in install/bin plus a copy of its lib/corvane/wamrc tree.
  // Deleting softfloat.o there leaves the staged object untouched.
  const fs::path copy = dir() / "install";
  fs::create_directories(copy / "bin");
  fs::copy_file(WAMRC_PATH, copy / "bin" / "wamrc");
  fs::create_directories(copy / "lib" / "corvane");
  fs::copy(stage / "lib" / "corvane" / "wamrc", copy / "lib" / "corvane" / "wamrc",
           fs::copy_options::recursive);
  const fs::path object = copy / "lib/corvane/wamrc/x86_64-linux-gnu/softfloat.o";
  // fs::remove returns false when nothing was deleted. The test would then check nothing, so it
  // stops.
  ASSERT_TRUE(fs::remove(object));

  const std::string copied = (copy / "bin" / "wamrc").string();
  const Args soft = {"--cpu-features=+soft-float", "-o", "o.aot", "m.wasm"};
  // With the object gone, +soft-float is refused with no o.aot written, while -soft-float still
  // compiles.
  RunResult refused = runProcess(copied, soft, dir());
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("softfloat.o not found"));
  EXPECT_FALSE(fs::exists(dir() / "o.aot"));
  EXPECT_EQ(
      runProcess(copied, {"--cpu-features=-soft-float", "-o", "hard.aot", "m.wasm"}, dir()).status,
      0);

  // --build-runtime restores the object. After that, the soft-float compile succeeds, the rebuilt
  // object matches the staged one byte for byte, and the private installation's image equals the
  // staged wamrc's.
  ASSERT_EQ(runProcess(copied, {"--build-runtime"}, dir()).status, 0);
  ASSERT_EQ(runProcess(copied, soft, dir()).status, 0);
  ASSERT_EQ(wamrc({"--cpu-features=+soft-float", "-o", "staged.aot", "m.wasm"}).status, 0);
  EXPECT_EQ(readFile(object), readFile(stage / "lib/corvane/wamrc/x86_64-linux-gnu/softfloat.o"));
  EXPECT_EQ(readFile(dir() / "o.aot"), readFile(dir() / "staged.aot"));
}

TEST_F(WamrcTest, HelpAndVersion) {
  // The help must mention each option zo++ passes, and --version must name wamrc.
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
  // After this compile the image header is read back. The test expects the triple x86_64-linux-gnu
  // for --target=x86_64, CPU and features as given, Weighted metering with -use-new-gas-insn, the
  // skip-bounds flag with -skip-mem-bound-check, and size level 3.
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

  // --verify rereads the image and prints its target. A copy cut to 100 bytes fails the checksum
  // with exactly the quoted line and status 1.
  RunResult v = wamrc({"--verify", "o.aot"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("target x86_64-linux-gnu\n"));
  writeFile(dir() / "cut.aot", readFile(dir() / "o.aot").substr(0, 100));
  v = wamrc({"--verify", "cut.aot"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "wamrc: cut.aot: checksum mismatch: the file is damaged or truncated\n");
}

// The image depends on the module and the options alone: not on the
// caller's environment (compiler variables, a temporary directory with a
// '%' in its name), nor on how the features were spaced.
TEST_F(WamrcTest, TheImageDependsOnTheModuleAndOptionsAlone) {
  // This is the reference image. Each environment entry is passed to runProcess on its own, and
  // the image built under it must be identical byte for byte.
  ASSERT_EQ(wamrc({"--cpu-features=+avx,-sse4.2", "-o", "a.aot", "m.wasm"}).status, 0);
  const std::string image = readFile(dir() / "a.aot");
  fs::create_directory(dir() / "t%x");
  const Args environments[] = {{"CCC_OVERRIDE_OPTIONS=+-O0"},
                               {"CPATH=/usr/include"},
                               {"TMPDIR=" + (dir() / "t%x").string()}};
  for (const Args &env : environments) {
    SCOPED_TRACE(env[0]);
    RunResult r = runProcess(WAMRC_PATH, {"--cpu-features=+avx,-sse4.2", "-o", "b.aot", "m.wasm"},
                             dir(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir() / "b.aot") == image);
  }
  // Spaces around the feature list and its items must not change the image.
  ASSERT_EQ(wamrc({"--cpu-features= +avx, -sse4.2 ", "-o", "c.aot", "m.wasm"}).status, 0);
  EXPECT_TRUE(readFile(dir() / "c.aot") == image);
}

// Floating point compiles on every target without a C library: rounding and
// copysign become instructions (x86_64's baseline is x86-64-v2).
TEST_F(WamrcTest, FloatOperationsNeedNoLibrary) {
  // apply: drop(copysign(floor(f64(corvane_input_size())), -1.0))
  std::string body =
      std::string("\x10\x00\xb8\x9c\x44", 5) + std::string(6, '\0') + "\xf0\xbf\xa6\x1a";
  std::string code = std::string(1, '\0') + body + "\x0b";
  // Assembles a module from sections with the WasmBytes helpers. The code section writes the
  // body's length with leb before the body.
  writeFile(dir() / "float.wasm",
            wasm::Header +
                wasm::section(1, wasm::leb(2) + std::string("\x60\x00\x00\x60\x00\x01\x7f", 7)) +
                wasm::section(2, wasm::leb(1) + wasm::str("env") + wasm::str("corvane_input_size") +
                                     '\0' + wasm::leb(1)) +
                wasm::section(3, wasm::leb(1) + wasm::leb(0)) +
                wasm::section(7, wasm::leb(1) + wasm::str("apply") + '\0' + wasm::leb(1)) +
                wasm::section(10, wasm::leb(1) + wasm::leb(code.size()) + code));
  // Under +soft-float the operations are calls the image answers itself.
  const Args choices[] = {
      {"--target=x86_64"}, {"--target=aarch64"}, {"--target=x86_64", "--cpu-features=+soft-float"}};
  // args is copied for each choice, so appending the output and input names doesn't change
  // choices. All three builds must compile with status 0.
  for (Args args : choices) {
    SCOPED_TRACE(::testing::PrintToString(args));
    args.insert(args.end(), {"-o", "float.aot", "float.wasm"});
    RunResult r = wamrc(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

} // namespace
