//===- Metering.h - Modules that count their own work ----------*- C++ -*-===//
//
// A metered module counts the instructions it runs and the stack it uses in
// globals of its own, and traps where it runs out.  The interpreter and the
// native code run the same metered module, so they agree on every count and
// on where a call stops without either having to count for itself.
//
// Each straight-line piece of code is charged as it begins, and the gas,
// signed, may go below zero there: it is checked at the head of every loop
// and of every function that calls or loops, after every call of a module
// function returns, before memory grows or bulk instructions run, and by
// the host at every host call and when a run ends, however it ends.
// Between two checks the code runs no further than its next call, return
// or loop head and changes nothing outside the instance, so a call fails
// exactly as if every charge were checked, at a fraction of the cost.
//
// Metering moves no index: it adds no function, import or type, only three
// globals after the others, their exports, and at most four scratch locals
// at the end of a function's locals.  A frame of the metered module is the
// frame of the same function in the original.
//
// Every float instruction that may make a NaN from its operands is followed
// by code that replaces a NaN result with the canonical one, so that NaN
// bits do not depend on the processor.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_WASM_METERING_H
#define ZO_WASM_METERING_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include "wabt/ir.h"
#include "wabt/opcode.h"

#include <cstdint>
#include <vector>

namespace zo::wasm {

/// How instructions are charged.
enum class Schedule : uint32_t { Default = 0, Weighted = 1 };

/// "default" or "weighted".
llvm::StringRef scheduleName(Schedule S);

/// Changes with anything metering does to a module: native code compiled
/// under another version counts differently, and is refused.
constexpr uint32_t MeteringVersion = 3;

/// Exported by a metered module.
constexpr char GasExport[] = "corvane_gas";     // mutable i64: instructions left
constexpr char DepthExport[] = "corvane_depth"; // mutable i32: stack slots in use, or a fault code
constexpr char StackSizeExport[] =
    "corvane_stack_size"; // immutable i32: bytes of the shadow stack (0 if none)

/// The value the gas global holds after the module trapped for running out
/// of instructions.
constexpr uint64_t GasExhausted = ~uint64_t(0);

/// Whether the gas global's value \p Left means the instructions ran out.
inline bool gasExhausted(uint64_t Left) { return int64_t(Left) < 0; }

/// The most gas a module is given: more would read as exhausted.
constexpr uint64_t MaxGas = uint64_t(INT64_MAX);

/// Values the depth global holds after the module trapped for its stacks.
constexpr uint32_t CallStackExhausted = ~uint32_t(0);
constexpr uint32_t DataStackOverflow = ~uint32_t(0) - 1;

/// The stack slots a call may use in all, over every active frame.
constexpr uint32_t MaxStackSlots = 65536;

/// Instructions charged for host work that touches \p Bytes bytes.
uint64_t bytesCost(Schedule S, uint64_t Bytes);

/// What one instruction costs under \p S (0 for none of its own, e.g.
/// end and else).
uint32_t instructionCost(Schedule S, wabt::Opcode Op);

/// The bits every NaN a float instruction makes is replaced with.
constexpr uint32_t CanonicalNaN32 = 0x7fc00000;
constexpr uint64_t CanonicalNaN64 = 0x7ff8000000000000;

/// The slots a call of \p F (a function of \p M) takes: 1 + params +
/// locals + the most values its operand stack holds at once.
uint32_t frameSlots(const wabt::Module &M, const wabt::Func &F);

/// Instruments \p M in place.  Refuses, changing nothing, what it cannot
/// meter: a module that already imports or exports one of the three names,
/// a function with more than one result, tail calls and exception handling.
llvm::Error meter(wabt::Module &M, Schedule S);

/// Reads and validates \p Bytes with the features the interpreter allows
/// (\p Name is used in messages), meters it and writes it back.  Custom
/// sections are dropped.  \p Locals, when given, receives the number of
/// locals of each function defined in the module as it came.
llvm::Expected<std::vector<uint8_t>> meterModule(llvm::StringRef Name,
                                                 llvm::ArrayRef<uint8_t> Bytes, Schedule S,
                                                 std::vector<uint64_t> *Locals = nullptr);

} // namespace zo::wasm

#endif
