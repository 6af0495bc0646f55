//===- AotTest.cpp - Native images of a real contract ---------------------===//
//
// One zo++ -aot build of the token example, shared by the tests of a
// process; ctest runs each test in a process of its own, so a test
// compiles no more than it needs on top of it.
//
//===----------------------------------------------------------------------===//

#include "AotFile.h"
#include "Process.h"

#include "llvm/Support/SHA256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zotest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class AotTest : public ::testing::Test {
protected:
  static fs::path tool(const std::string &name) { return fs::path(ZO_STAGE_BIN) / name; }
  static RunResult run(const std::string &name, const Args &args) {
    return runProcess(tool(name), args, dir());
  }
  static const fs::path &dir() { return tmp->path(); }

  static void SetUpTestSuite() {
    tmp = std::make_unique<TempDir>("zo-e2e-aot");
    const std::string token = (fs::path(ZO_EXAMPLES) / "token/token.cpp").string();
    Build = run("zo++", {"-aot", "-o", "token.ctrx", token});
    if (Build.status != 0)
      return;
    Extract = run("ctrpack", {"--extract", "token.ctrx", "parts"});
  }
  static void TearDownTestSuite() { tmp.reset(); }

  void SetUp() override {
    ASSERT_EQ(Build.status, 0) << Build.err;
    ASSERT_EQ(Extract.status, 0) << Extract.err;
  }

  static std::string readelf(const Args &args) {
    RunResult r = runProcess(ZO_READELF, args, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static inline std::unique_ptr<TempDir> tmp;
  static inline RunResult Build, Extract;
};

TEST_F(AotTest, ZoBuildsANativeImageContainer) {
  RunResult list = run("ctrpack", {"--list", "token.ctrx"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("flags: native-image"));
  EXPECT_THAT(list.out, HasSubstr("module"));
  EXPECT_TRUE(fs::exists(dir() / "parts/code.aot"));
}

// Each image is what the reader and readelf say it is, was made from the
// container's module, and is resolved by relative relocations alone.
TEST_F(AotTest, ImagesForEachTarget) {
  RunResult arm = run("wamrc", {"--target=aarch64", "-o", "arm.aot", "parts/module.wasm"});
  ASSERT_EQ(arm.status, 0) << arm.err;
  const std::string module = readFile(dir() / "parts/module.wasm");
  const std::array<uint8_t, 32> moduleSum = llvm::SHA256::hash(llvm::arrayRefFromStringRef(module));
  struct Case {
    std::string file, triple, cpu, machine, relative;
  } cases[] = {
      {"parts/code.aot", "x86_64-linux-gnu", "skylake", "Advanced Micro Devices X86-64",
       "R_X86_64_RELATIVE"},
      {"arm.aot", "aarch64-linux-gnu", "generic", "AArch64", "R_AARCH64_RELATIVE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    llvm::Expected<zo::aot::AotFile> f = zo::aot::readAotFile(readFile(dir() / c.file));
    ASSERT_TRUE(bool(f)) << llvm::toString(f.takeError());
    EXPECT_EQ(f->Triple, c.triple);
    EXPECT_EQ(f->Cpu, c.cpu);
    EXPECT_EQ(f->ModuleSha256, moduleSum);
    writeFile(dir() / "image.so", f->Image);

    EXPECT_THAT(readelf({"-h", "image.so"}),
                ::testing::ContainsRegex("Machine: +" + c.machine + "\n"));
    std::istringstream relocations(readelf({"-r", "-W", "image.so"}));
    int relative = 0;
    for (std::string line; std::getline(relocations, line);) {
      if (line.empty() || !isxdigit(static_cast<unsigned char>(line[0])))
        continue;
      EXPECT_THAT(line, HasSubstr(c.relative));
      ++relative;
    }
    EXPECT_GT(relative, 0);
  }
}

// Run again with zo++'s x86-64 defaults, wamrc gives the same bytes.
TEST_F(AotTest, SameModuleSameImage) {
  RunResult again = run("wamrc", {"--cpu-features=+soft-float", "--cpu=skylake", "--target=x86_64",
                                  "--size-level=1", "-o", "again.aot", "parts/module.wasm"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir() / "again.aot"), readFile(dir() / "parts/code.aot"));
}

} // namespace
} // namespace zotest
