//===- MeterTest.cpp - Metered modules run in wabt's interpreter ----------===//

#include "Metering.h"
#include "Module.h"

#include "llvm/Support/Error.h"

#include "wabt/binary-reader.h"
#include "wabt/binary-writer.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"
#include "wabt/stream.h"
#include "wabt/wast-lexer.h"
#include "wabt/wast-parser.h"

#include <gtest/gtest.h>

namespace {

using namespace zo::wasm;
namespace interp = wabt::interp;

// Tests the metering pass end to end: each fixture is WAT text that is parsed, assembled to a
// binary, metered, validated on read-back, then run in wabt's interpreter. Instance wraps one
// instantiated metered module; each call writes a budget into the exported gas global, runs an
// export, and reads back the gas and depth globals. Memory and globals persist across calls on one
// Instance, so several tests use a fixture export to observe what an earlier, trapped call left
// behind. Other tests call the pass's helpers directly: frameSlots, instructionCost, bytesCost and
// meter on a parsed module.
std::unique_ptr<wabt::Module> parse(const std::string &Text,
                                    const wabt::Features &Features = wabt::Features()) {
  wabt::Errors Errors;
  auto Lexer = wabt::WastLexer::CreateBufferLexer("test.wat", Text.data(), Text.size(), &Errors);
  wabt::WastParseOptions Options(Features);
  std::unique_ptr<wabt::Module> M;
  // On failure the test is marked failed with the first parse error, or an empty message when wabt
  // reports none, and callers get null.
  if (wabt::Failed(wabt::ParseWatModule(Lexer.get(), &M, &Errors, &Options))) {
    ADD_FAILURE() << "bad fixture: " << (Errors.empty() ? "" : Errors.front().message);
    return nullptr;
  }
  return M;
}

// Returns an empty vector when the text does not parse, which meterModule then receives as input.
std::vector<uint8_t> assemble(const std::string &Text) {
  std::unique_ptr<wabt::Module> M = parse(Text);
  if (!M)
    return {};
  wabt::MemoryStream Stream;
  EXPECT_TRUE(wabt::Succeeded(wabt::WriteBinaryModule(&Stream, M.get(), {})));
  return Stream.output_buffer().data;
}

/// \p Text metered, and checked to read back as a valid module.
std::vector<uint8_t> metered(const std::string &Text, Schedule S = Schedule::Default) {
  // meterModule returns an llvm Expected; its error must be taken, here by toString, before the
  // Expected is dropped.
  auto Bytes = meterModule("test.wasm", assemble(Text), S);
  if (!Bytes) {
    ADD_FAILURE() << llvm::toString(Bytes.takeError());
    return {};
  }
  // The module read back is only a validity check; the caller gets the metered bytes, moved out of
  // the Expected.
  auto Back = readModule("metered.wasm", *Bytes, wabt::Features(), Check::Validate);
  if (!Back) {
    ADD_FAILURE() << "the metered module does not validate: " << llvm::toString(Back.takeError());
    return {};
  }
  return std::move(*Bytes);
}

/// A metered module instantiated in wabt's interpreter.  It may import
/// env.probe () -> (), which records the gas left when it is called.
class Instance {
public:
  // On any failure the test is marked failed and the object is left without an instance or the Gas
  // and Depth globals.
  explicit Instance(const std::vector<uint8_t> &Bytes) {
    interp::ModuleDesc Desc;
    wabt::Errors Errors;
    // The reader uses the store's features and no log stream.
    wabt::ReadBinaryOptions Options(S.features(), nullptr, false, true, false);
    if (wabt::Failed(interp::ReadBinaryInterp("metered.wasm", Bytes.data(), Bytes.size(), Options,
                                              &Errors, &Desc))) {
      ADD_FAILURE() << "the interpreter cannot read the module";
      return;
    }
    Mod = interp::Module::New(S, std::move(Desc));
    interp::RefVec Imports;
    // Every import is expected to be the probe; one host function is made for each, and their refs
    // are passed in import order.
    for (const interp::ImportDesc &Import : Mod->desc().imports) {
      EXPECT_EQ(Import.type.name, "probe");
      Probe = interp::HostFunc::New(
          S, interp::FuncType({}, {}),
          [this](interp::Thread &, const interp::Values &, interp::Values &, interp::Trap::Ptr *) {
            // The callback captures this, so it reads this object's gas global and appends to its
            // Probed list, as a raw 64-bit value.
            Probed.push_back(Gas->UnsafeGet<uint64_t>());
            return wabt::Result::Ok;
          });
      Imports.push_back(Probe.ref());
    }
    interp::Trap::Ptr Trap;
    Inst = interp::Instance::Instantiate(S, Mod.ref(), Imports, &Trap);
    if (!Inst) {
      ADD_FAILURE() << "instantiation failed";
      return;
    }
    // The pass adds these globals as exports; they can be looked up only once the instance exists.
    Gas = global(GasExport);
    Depth = global(DepthExport);
  }

  interp::Global::Ptr global(const std::string &Name) { return get<interp::Global>(Name); }

  // Trapped is true when the interpreter call fails; GasLeft and Depth are read after the call
  // either way, so they also show the state a trap left.
  struct Outcome {
    bool Trapped;
    interp::Values Results;
    uint64_t GasLeft;
    uint32_t Depth;
  };

  // Each argument becomes an i32 value; use callWith for other types.
  Outcome call(const std::string &Name, std::vector<uint32_t> Args, uint64_t Budget) {
    interp::Values Params;
    for (uint32_t A : Args)
      Params.push_back(interp::Value::Make(A));
    return callWith(Name, Params, Budget);
  }

  // The budget is written fresh each call, so gas does not carry over, but memory and other
  // globals do.
  Outcome callWith(const std::string &Name, const interp::Values &Params, uint64_t Budget) {
    EXPECT_TRUE(wabt::Succeeded(Gas->Set(Budget)));
    Outcome O;
    interp::Trap::Ptr Trap;
    O.Trapped = wabt::Failed(get<interp::Func>(Name)->Call(S, Params, O.Results, &Trap));
    O.GasLeft = Gas->UnsafeGet<uint64_t>();
    O.Depth = Depth->UnsafeGet<uint32_t>();
    return O;
  }

  // One entry per probe call, in order, accumulated over every call on this instance.
  std::vector<uint64_t> Probed;

private:
  // The interpreter's export list is indexed in the same order as the module description's, so the
  // position found by name picks the instance export. A missing name marks the test failed and
  // yields an empty Ptr.
  template <typename T> typename T::Ptr get(const std::string &Name) {
    const auto &Exports = Mod->desc().exports;
    for (size_t I = 0; I < Exports.size(); ++I)
      if (Exports[I].type.name == Name)
        return S.UnsafeGet<T>(Inst->exports()[I]);
    ADD_FAILURE() << "no export " << Name;
    return {};
  }

  // The store is declared first, so it is destroyed after the Ptr members below, which are
  // destroyed in reverse declaration order.
  interp::Store S;
  interp::Module::Ptr Mod;
  interp::HostFunc::Ptr Probe;
  interp::Instance::Ptr Inst;
  interp::Global::Ptr Gas, Depth;
};

// Shared fixture; twice reaches twice3 eight times (two calls of twice1, each making two of
// twice2, each making two of twice3) without any loop.
const std::string Program = R"(
(module
  (import "env" "probe" (func $probe))
  (memory 1)
  (func $leaf (param i32) (result i32)
    local.get 0 i32.const 1 i32.add)
  (func $mid (param i32) (result i32)
    local.get 0 call $leaf call $leaf)
  (func (export "chain") (param i32) (result i32)
    local.get 0 call $mid)
  (func (export "sum") (param $n i32) (result i32) (local $acc i32)
    block $done
      loop $again
        local.get $n i32.eqz br_if $done
        local.get $acc local.get $n i32.add local.set $acc
        local.get $n i32.const 1 i32.sub local.set $n
        br $again
      end
    end
    local.get $acc)
  (func (export "pick") (param i32) (result i32)
    block (result i32)
      i32.const 7 local.get 0 br_if 0
      drop i32.const 9
    end)
  (func (export "early") (param i32) (result i32)
    block
      block
        local.get 0
        if
          i32.const 42
          return
        end
      end
    end
    i32.const 5)
  (func (export "fill") (param i32)
    i32.const 0 i32.const 0 local.get 0 memory.fill)
  (func (export "fill_ones") (param i32)
    i32.const 0 i32.const 255 local.get 0 memory.fill)
  (func (export "first_byte") (result i32)
    i32.const 0 i32.load8_u)
  (func (export "spin")
    loop $again br $again end)
  (func $twice2 call $twice3 call $twice3)
  (func $twice3 nop)
  (func $twice1 call $twice2 call $twice2)
  (func (export "twice") call $twice1 call $twice1)
  (func (export "probed")
    i32.const 1 drop call $probe nop nop))
)";

// One metered call: its export, argument, schedule, and the gas it must consume, traced by hand as
// in the note below.
struct Case {
  const char *Func;
  uint32_t Arg;
  Schedule S;
  uint64_t Cost;
  uint32_t Result; // when the function returns one
};

// Costs counted by hand from the fixture.  Default: one per instruction.
// sum: block, loop, then 12 a turn (3 up to br_if, 9 after it), 3 for the
// last test and 1 after the loop; memory.fill 1 plus its bytes by sixteen,
// rounded up.  Weighted: branches 2, memory.fill 10 plus its bytes, calls 5.
const Case Cases[] = {
    {"chain", 5, Schedule::Default, 11, 7},    {"chain", 5, Schedule::Weighted, 23, 7},
    {"sum", 0, Schedule::Default, 6, 0},       {"sum", 1, Schedule::Default, 18, 1},
    {"sum", 10, Schedule::Default, 126, 55},   {"sum", 10, Schedule::Weighted, 147, 55},
    {"pick", 1, Schedule::Default, 4, 7},      {"pick", 0, Schedule::Default, 6, 9},
    {"early", 1, Schedule::Default, 6, 42},    {"early", 0, Schedule::Default, 5, 5},
    {"early", 1, Schedule::Weighted, 8, 42},   {"fill", 0, Schedule::Weighted, 13, 0},
    {"fill", 100, Schedule::Weighted, 113, 0}, {"fill", 100, Schedule::Default, 11, 0},
    {"fill", 0, Schedule::Default, 4, 0},
};

// The two modules are indexed by the schedule's integer value, so Default must be 0 and Weighted
// 1. Example for chain under Default: chain runs local.get and call (2), mid runs 3, each leaf
// runs 3, giving 11; Weighted prices the three calls at 5, giving 23.
TEST(Metering, ChargesExactlyAndStopsAtTheBudget) {
  std::vector<uint8_t> Modules[] = {metered(Program, Schedule::Default),
                                    metered(Program, Schedule::Weighted)};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Func) + "(" + std::to_string(C.Arg) + ") weighted " +
                 std::to_string(C.S == Schedule::Weighted));
    // A fresh instance per case, so no case sees another's memory or globals.
    Instance I(Modules[uint32_t(C.S)]);

    // A generous budget checks the exact charge, the result, and that the depth counter is back at
    // zero after returning.
    Instance::Outcome Plenty = I.call(C.Func, {C.Arg}, 1000000);
    ASSERT_FALSE(Plenty.Trapped);
    EXPECT_EQ(Plenty.GasLeft, 1000000 - C.Cost);
    EXPECT_EQ(Plenty.Depth, 0u);
    if (!Plenty.Results.empty()) {
      EXPECT_EQ(Plenty.Results[0].Get<uint32_t>(), C.Result);
    }

    // A budget equal to the cost must be spent to exactly zero without a trap.
    Instance::Outcome Exact = I.call(C.Func, {C.Arg}, C.Cost);
    EXPECT_FALSE(Exact.Trapped);
    EXPECT_EQ(Exact.GasLeft, 0u);

    // Straight-line code may run on to its end; the host then sees the gas
    // below zero.
    Instance::Outcome Short = I.call(C.Func, {C.Arg}, C.Cost - 1);
    // Trapped is not checked; only the leftover gas must read as exhausted. Every cost is at least
    // 4, so Cost - 1 does not wrap.
    EXPECT_TRUE(gasExhausted(Short.GasLeft));
  }
}

TEST(Metering, StopsLoopsAndBulkWorkThatRunOut) {
  Instance I(metered(Program, Schedule::Weighted));
  // The loop never ends, so only the gas check can stop it.
  Instance::Outcome Spun = I.call("spin", {}, 1000);
  EXPECT_TRUE(Spun.Trapped);
  EXPECT_TRUE(gasExhausted(Spun.GasLeft));

  // Calls that multiply, without a loop, stop at the first entry after the
  // gas ran out.
  Instance::Outcome Called = I.call("twice", {}, 1);
  EXPECT_TRUE(Called.Trapped);
  // Here the leftover must equal the GasExhausted value itself, not just satisfy gasExhausted.
  EXPECT_EQ(Called.GasLeft, GasExhausted);

  // 100 bytes cost 100 more than an empty fill: short of them, nothing is
  // written.
  Instance::Outcome Filled = I.call("fill_ones", {100}, 100);
  EXPECT_TRUE(Filled.Trapped);
  EXPECT_TRUE(gasExhausted(Filled.GasLeft));
  // first_byte reads byte 0 of the memory the trapped call left; a zero shows the fill wrote
  // nothing.
  EXPECT_EQ(I.call("first_byte", {}, 1000).Results[0].Get<uint32_t>(), 0u);
  I.call("fill_ones", {100}, 1000);
  // The same memory, filled with a budget that covers it, now reads 255.
  EXPECT_EQ(I.call("first_byte", {}, 1000).Results[0].Get<uint32_t>(), 255u);
}

// Each frame of a recursion bumps a counter after its call, in a tail of
// 51 instructions: however the budget runs out, no more than one tail runs
// that the budget did not pay for.
TEST(Metering, AFrameThatRanOutReturnsToNoCallersCode) {
  std::string Tail;
  for (int I = 0; I < 22; ++I)
    Tail += "i32.const 0 drop ";
  const std::string Recursion = R"(
(module
  (memory 1)
  (func $down (param $d i32)
    local.get $d
    if
      local.get $d i32.const 1 i32.sub call $down
    end
    )" + Tail + R"(
    i32.const 64 i32.const 64 i32.load i32.const 1 i32.add i32.store)
  (func (export "tails") (param i32) local.get 0 call $down)
  (func (export "count") (result i32) i32.const 64 i32.load))
)";
  constexpr uint64_t TailCost = 51;
  Instance I(metered(Recursion));
  // With argument 20, $down runs in 21 frames, each running the tail once; the gas this takes is
  // the bound for the loop below.
  Instance::Outcome Full = I.call("tails", {20}, 1000000);
  ASSERT_FALSE(Full.Trapped);
  uint64_t Needed = 1000000 - Full.GasLeft;
  // Every budget short of a full run is tried on one instance; the counter at address 64 persists,
  // so each run is measured by the change in it.
  for (uint64_t Budget = 0; Budget < Needed; ++Budget) {
    SCOPED_TRACE("budget " + std::to_string(Budget));
    uint32_t Before = I.call("count", {}, 100).Results[0].Get<uint32_t>();
    Instance::Outcome Short = I.call("tails", {20}, Budget);
    EXPECT_TRUE(gasExhausted(Short.GasLeft));
    uint32_t Ran = I.call("count", {}, 100).Results[0].Get<uint32_t>() - Before;
    // Each completed tail costs 51, so the check allows at most one unpaid tail; with budget 0,
    // for example, Ran may be 0 or 1.
    EXPECT_LE(Ran * TailCost, Budget + TailCost);
  }
}

TEST(Metering, AHostCallSeesTheCountUpToItself) {
  Instance I(metered(Program));
  // Default schedule: i32.const, drop and call are charged before the probe runs, so it sees 100 -
  // 3 = 97, and the two nops leave 95.
  Instance::Outcome O = I.call("probed", {}, 100);
  ASSERT_FALSE(O.Trapped);
  EXPECT_EQ(I.Probed, std::vector<uint64_t>{97});
  EXPECT_EQ(O.GasLeft, 95u);
}

// \p N i64 locals.
std::string locals(int N) {
  // For example, an N of 2 gives "(local i64 i64)".
  std::string Text = "(local";
  for (int I = 0; I < N; ++I)
    Text += " i64";
  return Text + ")";
}
// A parameter, 60 locals and 2 operand stack slots, or 63 locals and none:
// 64 slots a frame, so that 1024 frames fit.
const std::string Recursion = R"(
(module
  (func $down (export "down") (param $d i32) (result i32) )" +
                              locals(60) + R"(
    local.get $d
    if (result i32)
      local.get $d i32.const 1 i32.sub call $down
      i32.const 1 i32.add
    else
      i32.const 0
    end)
  (func $forever (export "forever") )" +
                              locals(63) + R"(
    call $forever))
)";

TEST(Metering, BoundsTheSlotsOfAllActiveFrames) {
  std::unique_ptr<wabt::Module> M = parse(Recursion);
  ASSERT_TRUE(M);
  // Both functions are sized before metering, on the parsed module.
  ASSERT_EQ(frameSlots(*M, *M->funcs[0]), 64u);
  ASSERT_EQ(frameSlots(*M, *M->funcs[1]), 64u);
  Instance I(metered(Recursion));
  // A budget this large keeps gas from being the limit, so only the slot bound can stop the
  // recursion.
  const uint64_t Budget = uint64_t(1) << 40;

  // down(d) runs d + 1 frames of 64 slots, so d = MaxStackSlots / 64 - 1 fills the bound exactly,
  // and returns d, one per level added on the way back.
  Instance::Outcome Deepest = I.call("down", {MaxStackSlots / 64 - 1}, Budget);
  ASSERT_FALSE(Deepest.Trapped);
  EXPECT_EQ(Deepest.Results[0].Get<uint32_t>(), MaxStackSlots / 64 - 1);
  EXPECT_EQ(Deepest.Depth, 0u);

  struct {
    const char *Func;
    std::vector<uint32_t> Args;
  } Overflows[] = {{"down", {MaxStackSlots / 64}}, {"forever", {}}};
  for (const auto &C : Overflows) {
    // A new instance per case, so neither run starts from the globals the other left.
    Instance Fresh(metered(Recursion));
    Instance::Outcome Over = Fresh.call(C.Func, C.Args, Budget);
    EXPECT_TRUE(Over.Trapped) << C.Func;
    // The depth global reports the reason for the trap by holding CallStackExhausted.
    EXPECT_EQ(Over.Depth, CallStackExhausted) << C.Func;
    // Some gas must still have been charged before the trap.
    EXPECT_LT(Over.GasLeft, Budget) << C.Func;
  }
}

TEST(Metering, CountsTheOperandStackInAFrame) {
  const std::string Text = R"(
(module
  (func $three (param i32 i32 i32) (result i32) i32.const 0)
  (func (param i32) (local i64) local.get 0 drop)
  (func (result i32) i32.const 1 i32.const 2 i32.const 3 select)
  (func (result i32) i32.const 1 return i32.const 2 i32.const 3 i32.const 4 drop drop)
  (func (result i32)
    i32.const 1 block (result i32) i32.const 2 i32.const 3 i32.add end i32.add)
  (func (result i32) i32.const 9 i32.const 0 i32.const 0 i32.const 0 call $three i32.add)
  (func (param i32) (result i32)
    local.get 0 if (result i32) i32.const 1 i32.const 2 i32.add else i32.const 3 end)
  (func (param i32) (result i32)
    block (result i32) i32.const 1 local.get 0 br_if 0 br 0 i32.const 5 i32.const 6 end)
  (type $t (func (param i32) (result i32)))
  (table 1 funcref)
  (func (result i32) i64.const 0 drop i32.const 1 i32.const 0 call_indirect (type $t)))
)";
  // 1 + params + locals + the operand stack's height at its highest.
  const uint32_t Expected[] = {1 + 3 + 1, 1 + 1 + 1 + 1, 1 + 3,     1 + 1, 1 + 3,
                               1 + 4,     1 + 1 + 2,     1 + 1 + 2, 1 + 2};
  std::unique_ptr<wabt::Module> M = parse(Text);
  ASSERT_TRUE(M);
  ASSERT_EQ(M->funcs.size(), std::size(Expected));
  // Worked cases: the select function pushes three constants before select, so 1 + 3; the return
  // function counts height 1 and none of the unreachable code after return; the br_if function
  // reaches height 2 with 1 and the condition, and the constants after br 0 do not count; the
  // call_indirect function has no params or locals and peaks at 2.
  for (size_t F = 0; F < M->funcs.size(); ++F)
    EXPECT_EQ(frameSlots(*M, *M->funcs[F]), Expected[F]) << "function " << F;
}

// The float instructions that may make a NaN, at operands that make one,
// and at some that do not; the operands and results are bits.
struct FloatCase {
  // Op is the WAT instruction name; its first three letters give the result type.
  const char *Op;
  // Bit patterns; for an f32 operand only the low 32 bits are used, and an f32 result is
  // zero-extended to 64 bits.
  uint64_t A, B, Result;
};
constexpr uint32_t One32 = 0x3f800000, Inf32 = 0x7f800000, SNaN32 = 0xff800001;
constexpr uint64_t One64 = 0x3ff0000000000000, Inf64 = 0x7ff0000000000000,
                   SNaN64 = 0xfff0000000000001, QNaN64 = 0x7ff8000000000abc;
// Widened to 64 bits so f32 and f64 expected results share the Result field.
constexpr uint64_t NaN32 = CanonicalNaN32, NaN64 = CanonicalNaN64;
const FloatCase FloatCases[] = {
    {"f32.add", SNaN32, One32, NaN32},
    {"f32.sub", Inf32, Inf32, NaN32}, // x86's default NaN is negative
    {"f32.mul", 0, Inf32, NaN32},
    {"f32.div", 0, 0, NaN32},
    {"f32.min", 0x7fc12345, One32, NaN32},
    {"f32.max", One32, SNaN32, NaN32},
    {"f32.sqrt", 0xbf800000, 0, NaN32},
    {"f32.ceil", 0xffc00001, 0, NaN32},
    {"f32.floor", SNaN32, 0, NaN32},
    {"f32.trunc", 0x7fc00001, 0, NaN32},
    {"f32.nearest", 0xffffffff, 0, NaN32},
    {"f32.demote_f64", SNaN64, 0, NaN32},
    {"f64.promote_f32", SNaN32, 0, NaN64},
    {"f64.add", One64, QNaN64, NaN64},
    {"f64.sub", Inf64, Inf64, NaN64},
    {"f64.mul", Inf64, 0x8000000000000000, NaN64},
    {"f64.div", Inf64, Inf64, NaN64},
    {"f64.min", SNaN64, One64, NaN64},
    {"f64.max", One64, QNaN64, NaN64},
    {"f64.sqrt", 0xbff0000000000000, 0, NaN64},
    {"f64.ceil", SNaN64, 0, NaN64},
    {"f64.floor", QNaN64, 0, NaN64},
    {"f64.trunc", 0xfff8000000000000, 0, NaN64},
    {"f64.nearest", SNaN64, 0, NaN64},
    // Other results pass as they are.
    {"f32.add", One32, 0x40000000, 0x40400000},
    {"f32.min", 0x80000000, 0, 0x80000000},
    {"f32.div", One32, 0, Inf32},
    {"f64.sqrt", 0x4010000000000000, 0, 0x4000000000000000},
    {"f64.promote_f32", One32, 0, One64},
    // Sign operations keep a NaN's bits.
    {"f32.neg", 0x7fc12345, 0, 0xffc12345},
    {"f32.copysign", 0x7f800001, 0xbf800000, 0xff800001},
    {"f64.abs", SNaN64, 0, 0x7ff0000000000001},
};

// Each export is named by the case's index in FloatCases, and takes and returns i64 bit patterns
// so no float passes through the interpreter's call boundary.
TEST(Metering, GivesEveryNaNTheCanonicalBits) {
  // Each case as a function of two i64 bit patterns, and what it costs.
  std::string Text = "(module\n";
  std::vector<uint64_t> Costs;
  for (const FloatCase &C : FloatCases) {
    llvm::StringRef Op(C.Op);
    // The text after the type prefix, such as "add" in "f32.add", decides whether the op takes two
    // operands; conversions and unary ops do not match the list.
    bool Binary = llvm::StringRef("add sub mul div min max copysign").contains(Op.substr(4));
    // Conversions name their input type in the suffix; every other op takes the type of its
    // prefix.
    llvm::StringRef In = Op.endswith("_f64")   ? "f64"
                         : Op.endswith("_f32") ? "f32"
                                               : Op.take_front(3);
    llvm::StringRef Out = Op.take_front(3);
    // An f32 operand takes three instructions (get, wrap, reinterpret) and an f64 operand two.
    auto Operand = [&](int N) {
      std::string Get = "local.get " + std::to_string(N);
      return In == "f32" ? Get + " i32.wrap_i64 f32.reinterpret_i32 "
                         : Get + " f64.reinterpret_i64 ";
    };
    // Default cost is one per instruction: operand loads, the op itself, then two instructions to
    // return an f32 or one for an f64. For f32.add that is 3 * 2 + 1 + 2 = 9; for f64.promote_f32
    // it is 3 + 1 + 1 = 5.
    Costs.push_back((In == "f32" ? 3 : 2) * (Binary ? 2 : 1) + 1 + (Out == "f32" ? 2 : 1));
    Text += "(func (export \"" + std::to_string(&C - FloatCases) +
            "\") (param i64 i64) (result i64) " + Operand(0) + (Binary ? Operand(1) : "") + C.Op +
            (Out == "f32" ? " i32.reinterpret_f32 i64.extend_i32_u)\n" : " i64.reinterpret_f64)\n");
  }
  Text += ")";
  // Results are checked under both schedules, costs only under Default, where they follow the
  // count above.
  for (Schedule S : {Schedule::Default, Schedule::Weighted}) {
    std::vector<uint8_t> Bytes = metered(Text, S);
    ASSERT_FALSE(Bytes.empty());
    Instance I(Bytes);
    for (const FloatCase &C : FloatCases) {
      Instance::Outcome O = I.callWith(std::to_string(&C - FloatCases),
                                       {interp::Value::Make(C.A), interp::Value::Make(C.B)}, 1000);
      ASSERT_FALSE(O.Trapped) << C.Op;
      EXPECT_EQ(O.Results[0].Get<uint64_t>(), C.Result)
          << C.Op << " " << std::hex << C.A << " " << C.B;
      // The code that checks costs nothing.
      if (S == Schedule::Default) {
        EXPECT_EQ(1000 - O.GasLeft, Costs[&C - FloatCases]) << C.Op;
      }
    }
  }
}

TEST(Metering, TrapsWhenTheStackPointerGoesBelowTheData) {
  // The data ends at 1002, so the stack may go down to 1008; the zeros and
  // the byte written over with zero do not count, nor data above the top.
  const std::string Stack = R"(
(module
  (memory (export "memory") 1)
  (global $sp (mut i32) (i32.const 4096))
  (data (i32.const 1000) "\01\02\00\00")
  (data (i32.const 2000) "\05")
  (data (i32.const 2000) "\00")
  (data (i32.const 5000) "\09")
  (func (export "alloc") (param i32)
    global.get $sp local.get 0 i32.sub global.set $sp))
)";
  const uint32_t Size = 4096 - 1008;
  // Size bytes must fit and one more must trap.
  for (auto [Bytes, Traps] : {std::pair(Size, false), std::pair(Size + 1, true)}) {
    // A fresh instance each time, so the stack pointer starts from 4096.
    Instance I(metered(Stack));
    // The pass exports the size it computed as a global.
    EXPECT_EQ(I.global(StackSizeExport)->Get().Get<uint32_t>(), Size);
    Instance::Outcome O = I.call("alloc", {Bytes}, 1000);
    EXPECT_EQ(O.Trapped, Traps) << Bytes;
    // A data stack overflow is reported through the same depth global, with DataStackOverflow.
    EXPECT_EQ(O.Depth, Traps ? DataStackOverflow : 0u) << Bytes;
  }
}

// The data end is rounded up to a multiple of 16: one byte at 100 ends at 101, giving 112, as 1002
// gave 1008 above. Without memory data the whole 4096 counts, and an immutable or i64 global, or
// no global, gives 0.
TEST(Metering, SizesTheShadowStackOnlyWhenThereIsOne) {
  struct {
    const char *Module;
    uint32_t Size;
  } Cases[] = {
      {"(module (global (mut i32) (i32.const 4096)))", 4096},
      {"(module (memory (export \"memory\") 1) (global (mut i32) (i32.const 4096))"
       " (data (i32.const 100) \"\\01\"))",
       4096 - 112},
      {"(module (global i32 (i32.const 4096)))", 0},
      {"(module (global (mut i64) (i64.const 4096)))", 0},
      {"(module)", 0},
  };
  for (const auto &C : Cases) {
    Instance I(metered(C.Module));
    EXPECT_EQ(I.global(StackSizeExport)->Get().Get<uint32_t>(), C.Size) << C.Module;
  }
}

TEST(Metering, KeepsEveryIndexAndExport) {
  const std::string Text = R"(
(module
  (import "env" "probe" (func $probe))
  (memory (export "memory") 1)
  (global $g (mut i32) (i32.const 8))
  (table 2 funcref)
  (elem (i32.const 0) $a $b)
  (func $a (export "a") (param i32 i64) (result i64) (local f32)
    local.get 1 return)
  (func $b (export "b") (param i32) (i32.const 0) (i32.const 0) (local.get 0) (memory.copy))
  (func (export "c") (result i64) i32.const 1 i64.const 2 i32.const 0 call_indirect (param i32 i64) (result i64)))
)";
  // The unmetered binary, read back fresh for each schedule, is the baseline for the comparisons.
  std::vector<uint8_t> Original = assemble(Text);
  for (Schedule S : {Schedule::Default, Schedule::Weighted}) {
    auto Before = readModule("a.wasm", Original, wabt::Features(), Check::Validate);
    auto After = readModule("b.wasm", metered(Text, S), wabt::Features(), Check::Validate);
    ASSERT_TRUE(Before && After);
    const wabt::Module &B = **Before, &A = **After;
    ASSERT_EQ(A.funcs.size(), B.funcs.size());
    for (size_t F = 0; F < B.funcs.size(); ++F) {
      EXPECT_EQ(A.funcs[F]->decl.sig, B.funcs[F]->decl.sig) << F;
      // Metering may add locals to a function, up to four, but never remove or retype signatures.
      EXPECT_GE(A.funcs[F]->GetNumLocals(), B.funcs[F]->GetNumLocals()) << F;
      EXPECT_LE(A.funcs[F]->GetNumLocals(), B.funcs[F]->GetNumLocals() + 4) << F;
    }
    EXPECT_EQ(A.types.size(), B.types.size());
    // The pass adds exactly three globals.
    ASSERT_EQ(A.globals.size(), B.globals.size() + 3);
    EXPECT_EQ(A.elem_segments.size(), 1u);
    // Every original export keeps its position, name and index.
    for (size_t E = 0; E < B.exports.size(); ++E) {
      EXPECT_EQ(A.exports[E]->name, B.exports[E]->name);
      EXPECT_EQ(A.exports[E]->var.index(), B.exports[E]->var.index());
    }
    const char *Added[] = {GasExport, DepthExport, StackSizeExport};
    for (size_t G = 0; G < 3; ++G) {
      const wabt::Export *E = A.GetExport(Added[G]);
      ASSERT_TRUE(E) << Added[G];
      EXPECT_EQ(E->kind, wabt::ExternalKind::Global);
      // The added exports follow the original globals, in the order gas, depth, stack size.
      EXPECT_EQ(E->var.index(), B.globals.size() + G);
    }
    Instance I(metered(Text, S));
    // c reaches $a through the table, whose local.get 1 returns the i64 2, so element and type
    // indices still line up after metering.
    Instance::Outcome O = I.call("c", {}, 1000);
    ASSERT_FALSE(O.Trapped);
    EXPECT_EQ(O.Results[0].Get<uint64_t>(), 2u);
    EXPECT_EQ(O.Depth, 0u);
  }
}

TEST(Metering, RefusesWhatItCannotMeterAndLeavesItAlone) {
  struct {
    const char *Module;
    const char *Error;
  } Cases[] = {
      {"(module (global (export \"corvane_gas\") i32 (i32.const 0)))",
       "the module already exports 'corvane_gas'"},
      {"(module (import \"env\" \"corvane_depth\" (func)))",
       "the module already imports 'corvane_depth'"},
      {"(module (func (result i32 i32) i32.const 1 i32.const 2))",
       "function 0 returns 2 values; metering takes at most one"},
      {"(module (func $f return_call $f))", "function 0: tail calls cannot be metered"},
      {"(module (func block try nop catch_all end end))",
       "function 0: exception handling cannot be metered"},
  };
  wabt::Features Features;
  // Both features are enabled so the tail-call and exception fixtures parse and reach the metering
  // pass.
  Features.set_tail_call_enabled(true);
  Features.set_exceptions_enabled(true);
  for (const auto &C : Cases) {
    std::unique_ptr<wabt::Module> M = parse(C.Module, Features);
    ASSERT_TRUE(M);
    size_t Globals = M->globals.size(), Exports = M->exports.size();
    // Each refusal comes back as an error, and the globals and exports counts must be unchanged
    // afterwards.
    EXPECT_EQ(llvm::toString(meter(*M, Schedule::Default)), C.Error);
    EXPECT_EQ(M->globals.size(), Globals);
    EXPECT_EQ(M->exports.size(), Exports);
  }
  // Through meterModule the same error is prefixed with the file name and a colon.
  auto Refused = meterModule("m.wasm", assemble(Cases[0].Module), Schedule::Default);
  EXPECT_EQ(llvm::toString(Refused.takeError()),
            "m.wasm: the module already exports 'corvane_gas'");
}

TEST(Metering, PricesInstructionsAndBytesByTheSchedule) {
  using wabt::Opcode;
  struct {
    Opcode Op;
    uint32_t Default, Weighted;
  } Ops[] = {
      {Opcode::End, 0, 0},           {Opcode::Else, 0, 0},          {Opcode::I32Add, 1, 1},
      {Opcode::F64Const, 1, 1},      {Opcode::LocalGet, 1, 1},      {Opcode::I64Mul, 1, 3},
      {Opcode::I32RemU, 1, 10},      {Opcode::F32Add, 1, 4},        {Opcode::F64Sqrt, 1, 10},
      {Opcode::I64Load8U, 1, 3},     {Opcode::BrTable, 1, 2},       {Opcode::Call, 1, 5},
      {Opcode::CallIndirect, 1, 10}, {Opcode::MemoryGrow, 1, 1000}, {Opcode::MemoryFill, 1, 10},
  };
  for (const auto &O : Ops) {
    EXPECT_EQ(instructionCost(Schedule::Default, O.Op), O.Default) << O.Op.GetName();
    EXPECT_EQ(instructionCost(Schedule::Weighted, O.Op), O.Weighted) << O.Op.GetName();
  }
  struct {
    uint64_t Bytes, Default, Weighted;
  } Sizes[] = {
      {0, 0, 0}, {1, 1, 1}, {16, 1, 16}, {17, 2, 17}, {uint64_t(1) << 40, 1ull << 36, 1ull << 40}};
  for (const auto &B : Sizes) {
    EXPECT_EQ(bytesCost(Schedule::Default, B.Bytes), B.Default) << B.Bytes;
    EXPECT_EQ(bytesCost(Schedule::Weighted, B.Bytes), B.Weighted) << B.Bytes;
  }
}

} // namespace
