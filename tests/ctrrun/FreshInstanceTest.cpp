//===- FreshInstanceTest.cpp - Nothing of a call reaches the next one -----===//
//
// A runner keeps one contract instance for many calls, as ctrfuzz does, and
// each call must find the module's initial state however the call before
// it ended: returned, trapped, faulted on a guard page, failed in a host
// function, aborted or ran out of instructions, after it wrote memory and
// globals and grew the memory and the table.  Each tier runs the calls in
// process; native code as wamrc compiles it with and without bounds checks.
//
//===----------------------------------------------------------------------===//

#include "CtrrunTest.h"

#include "Compiler.h"
#include "ContractInstance.h"
#include "Failure.h"

#include "llvm/Support/raw_ostream.h"

namespace zotest {
namespace {

using namespace zo::engine;
using ::testing::HasSubstr;

// apply first writes what it finds: the global, a byte its data segment
// sets, a byte nothing sets, the memory's and the table's sizes, and a byte
// of the page it then grows.  Then it changes all of them, grows the
// memory by 100 pages and writes their last byte, and ends as its input
// says (Endings).
const char Dirtying[] = R"(
  (global $g (mut i32) (i32.const 0))
  (table 3 funcref)
  (data (i32.const 1024) "A")
  (func $deeper (param i32) (result i32) (call $deeper (i32.add (local.get 0) (i32.const 1))))
  (func (export "apply") (local $n i32)
    (local.set $n (call $read_input))
    (i32.store8 (i32.const 4096) (i32.add (global.get $g) (i32.const 48)))
    (i32.store8 (i32.const 4097) (i32.load8_u (i32.const 1024)))
    (i32.store8 (i32.const 4098) (i32.add (i32.load8_u (i32.const 2048)) (i32.const 48)))
    (i32.store8 (i32.const 4099) (i32.add (memory.size) (i32.const 48)))
    (i32.store8 (i32.const 4100) (i32.add (table.size 0) (i32.const 48)))
    (drop (memory.grow (i32.const 1)))
    (i32.store8 (i32.const 4101) (i32.add (i32.load8_u (i32.const 65544)) (i32.const 48)))
    (call $output_write (i32.const 4096) (i32.const 6))

    (global.set $g (i32.const 1))
    (i32.store8 (i32.const 1024) (i32.const 90))
    (i32.store8 (i32.const 2048) (i32.const 1))
    (i32.store8 (i32.const 65544) (i32.const 7))
    (drop (table.grow 0 (ref.null func) (i32.const 2)))
    ;; 'p': just past the two pages this call has, inside the memory of
    ;; the call before.
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 112))
      (then (drop (i32.load8_u (i32.const 131080)))))
    (drop (memory.grow (i32.const 100)))
    (i32.store8 (i32.const 6684671) (i32.const 9))

    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 117)) (then unreachable))
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 102))
      (then (drop (i32.load offset=4294967295 (i32.const 4294967295)))))
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 104))
      (then (call $output_write (i32.const 6684670) (i32.const 7))))
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 97))
      (then (call $abort (i32.const 1024) (i32.const 1))))
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 115))
      (then (drop (call $deeper (i32.const 0)))))
    (if (i32.eq (i32.load8_u (i32.const 0)) (i32.const 108))
      (then (loop $forever (br $forever)))))
)";

// What every call finds.
const char Fresh[] = "0A0130";

struct Ending {
  char input;
  const char *what;
  ExitStatus status;
  const char *message;
};

const Ending Endings[] = {
    {'r', "returns", ExitStatus::Success, ""},
    {'u', "unreachable", ExitStatus::Trap, "unreachable executed"},
    {'f', "far load", ExitStatus::Trap, "out of bounds memory access"},
    {'p', "load past the memory", ExitStatus::Trap, "out of bounds memory access"},
    {'h', "host function fault", ExitStatus::Trap, "corvane_output_write: out of bounds"},
    {'a', "abort", ExitStatus::Abort, "Z"},
    {'s', "stack exhaustion", ExitStatus::Trap, "call stack exhausted"},
    {'l', "instruction limit", ExitStatus::Exhausted, "exceeded the limit"},
};

class FreshInstanceTest : public CtrrunTest {
protected:
  // Runs the endings one after another on one instance of `file`, twice
  // over, and checks what each call found and how it ended.
  void callEveryEnding(const std::string &file, Tier use) {
    llvm::Expected<ContractCode> code = readContractCode((dir() / file).string());
    ASSERT_TRUE(bool(code)) << llvm::toString(code.takeError());
    Transaction t;
    Host host(t, llvm::nulls(), /*MaxInstructions=*/1000000, /*MaxLogBytes=*/1 << 20);
    RunOptions options;
    options.Use = use;
    options.NativeRuntimeDir =
        zo::aot::runtimeDirBeside((fs::path(ZO_STAGE_BIN) / "ctrrun").string());
    llvm::Expected<std::unique_ptr<ContractInstance>> instance = instantiate(*code, host, options);
    ASSERT_TRUE(bool(instance)) << llvm::toString(instance.takeError());
    ASSERT_FALSE(bool((*instance)->start()));
    for (int round = 0; round < 2; ++round)
      for (const Ending &e : Endings) {
        SCOPED_TRACE(std::string(e.what) + " in round " + std::to_string(round));
        t.Input = std::string(1, e.input);
        t.Output.clear();
        host.beginTransaction();
        llvm::Error failed = (*instance)->callApply();
        EXPECT_EQ(t.Output.substr(0, sizeof(Fresh) - 1), Fresh);
        ExitStatus status = ExitStatus::Success;
        std::string message;
        llvm::handleAllErrors(std::move(failed), [&](const Failure &f) {
          status = f.status();
          message = f.message();
        });
        EXPECT_EQ(int(status), int(e.status)) << message;
        EXPECT_THAT(message, HasSubstr(e.message));
      }
  }
};

TEST_F(FreshInstanceTest, EveryCallStartsFreshHoweverTheLastEnded) {
  std::string module = wasm("dirty", contract(Dirtying));
  {
    SCOPED_TRACE("interpreter");
    callEveryEnding(module, Tier::Interpreter);
  }
  for (const Args &flags : {Args{}, Args{"-skip-mem-bound-check"}}) {
    SCOPED_TRACE("native " + ::testing::PrintToString(flags));
    Args args = flags;
    args.insert(args.end(), {"-o", "dirty.aot", module});
    RunResult r = runProcess(fs::path(ZO_STAGE_BIN) / "wamrc", args, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    callEveryEnding("dirty.aot", Tier::Native);
  }
}

} // namespace
} // namespace zotest
