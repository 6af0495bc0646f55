//===- ContractTest.h - Build real contracts and run them -----------------===//
//
// The tests build contracts with the staged installation's zo++ (real
// clang-8, sysroot, plug-ins and tools) in a temporary directory and run
// them with its ctrrun.  Every call runs on both tiers, the native one on
// a copy of the store: output, diagnostics, count, status and the store
// left behind must be the same.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_TESTS_E2E_CONTRACTTEST_H
#define ZO_TESTS_E2E_CONTRACTTEST_H

#include "Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace zotest {

namespace fs = std::filesystem;

class ContractTest : public ::testing::Test {
protected:
  static fs::path tool(const std::string &name) { return fs::path(ZO_STAGE_BIN) / name; }
  // A test contract by name, or any source by its absolute path.
  static fs::path contract(const fs::path &name) { return fs::path(ZO_E2E_CONTRACTS) / name; }

  RunResult zo(const Args &args) const { return runProcess(tool("zo++"), args, dir()); }
  RunResult ctrrun(const Args &args) const {
    if (!comparesTiers(args))
      return runProcess(tool("ctrrun"), args, dir());
    Args native = {"--tier=native"};
    std::string store, nativeStore;
    for (const std::string &arg : args) {
      if (arg.rfind("--storage=", 0) == 0) {
        store = arg.substr(10);
        nativeStore = store + ".native-tier";
        std::error_code ec;
        fs::remove(dir() / nativeStore, ec);
        if (fs::exists(dir() / store))
          fs::copy_file(dir() / store, dir() / nativeStore);
        native.push_back("--storage=" + nativeStore);
      } else {
        native.push_back(arg);
      }
    }
    RunResult onNative = runProcess(tool("ctrrun"), native, dir());
    RunResult r = runProcess(tool("ctrrun"), args, dir());
    EXPECT_EQ(onNative.status, r.status) << "native: " << onNative.err << "interpreter: " << r.err;
    EXPECT_EQ(onNative.out, r.out);
    // The copy's name stands for the store's in what the native run says.
    for (size_t at; !store.empty() && (at = onNative.err.find(nativeStore)) != std::string::npos;)
      onNative.err.replace(at, nativeStore.size(), store);
    EXPECT_EQ(onNative.err, withoutBacktrace(r.err));
    if (!store.empty()) {
      EXPECT_EQ(storage(nativeStore), storage(store));
    }
    return r;
  }

  // The store `file` as ctrrun prints it, or "" when it cannot.
  std::string storage(const std::string &file) const {
    RunResult r = ctrrun({"--dump-storage=" + file});
    return r.status == 0 ? r.out : "";
  }

  // Builds `source` into `module` (a .wasm, which keeps the module) with
  // extra options; the build must succeed.
  fs::path build(const fs::path &source, const std::string &module, Args options = {}) {
    options.insert(options.end(), {"-o", module, contract(source).string()});
    RunResult r = zo(options);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir() / module;
  }

  // The names of the module's imports, as "module.name".
  std::vector<std::string> importsOf(const fs::path &module) const {
    RunResult r = runProcess(ZO_WASM_OBJDUMP, {"-x", "-j", "Import", module.string()}, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> imports;
    size_t at = 0;
    while ((at = r.out.find("<- ", at)) != std::string::npos) {
      size_t end = r.out.find('\n', at);
      imports.push_back(r.out.substr(at + 3, end - at - 3));
      at = end;
    }
    return imports;
  }

  // The names of the module's custom sections, in order.
  std::vector<std::string> customSectionsOf(const fs::path &module) const {
    RunResult r = runProcess(ZO_WASM_OBJDUMP, {"-h", module.string()}, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      size_t open = line.find('"');
      if (line.find("Custom") != std::string::npos && open != std::string::npos)
        names.push_back(line.substr(open + 1, line.rfind('"') - open - 1));
    }
    return names;
  }

  const fs::path &dir() const { return tmp.path(); }

private:
  // A call of a contract, which either tier runs.
  static bool comparesTiers(const Args &args) {
    for (const std::string &arg : args) {
      for (const char *other : {"--dump-storage", "--describe", "--tier", "--help", "--version"})
        if (arg.rfind(other, 0) == 0)
          return false;
    }
    return !args.empty();
  }

  // Native code has no backtrace to print.
  static std::string withoutBacktrace(const std::string &err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("  at #", 0) != 0 && line.rfind("  ... ", 0) != 0)
        kept += line + "\n";
    return kept;
  }

  TempDir tmp{"zo-e2e"};
};

} // namespace zotest

#endif
