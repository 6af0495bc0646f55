//===- Metering.cpp - Modules that count their own work -------------------===//

#include "Metering.h"
#include "Module.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/MathExtras.h"

#include "wabt/binary-writer.h"
#include "wabt/cast.h"
#include "wabt/stream.h"

#include <algorithm>
#include <iterator>

using namespace llvm;
using wabt::cast;
using wabt::Const;
using wabt::Expr;
using wabt::ExprList;
using wabt::ExprType;
using wabt::Index;
using wabt::Opcode;

namespace zo::wasm {

namespace {

Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

/// The classes of instructions that the weighted schedule prices differently.
enum class Class {
  None,         // end, else: no instruction of their own at run time
  Simple,       // constants, locals, globals, drop, select, nop, block, loop,
                // unreachable, references, integer add/sub/logic/compare/shift
  Branch,       // if, br, br_if, br_table, return
  IntMul,       // i32.mul, i64.mul
  IntDiv,       // integer div and rem
  Float,        // float arithmetic, comparison and conversion
  FloatDiv,     // float div and sqrt
  Vector,       // 128-bit vector operations
  Access,       // loads, stores, table.get, table.set
  Call,         // call
  CallIndirect, // call_indirect
  Size,         // memory.size, table.size
  Grow,         // memory.grow, table.grow
  Bulk,         // memory.copy/fill/init, data.drop, table.copy/init/fill, elem.drop
};

/// What each class costs under the weighted schedule, in the order of
/// Class: an instruction's rough cost in native code against an integer
/// add.  Growing is priced high because it may map and clear pages.
constexpr uint32_t WeightedCosts[] = {0, 1, 2, 3, 10, 4, 10, 4, 3, 5, 10, 2, 1000, 10};
static_assert(std::size(WeightedCosts) == size_t(Class::Bulk) + 1);

Class classify(Opcode Op) {
  if (Op.IsInvalid())
    return Class::Simple;
  switch (Opcode::Enum(Op)) {
  case Opcode::End:
  case Opcode::Else:
  case Opcode::Catch:
  case Opcode::CatchAll:
  case Opcode::Delegate:
    return Class::None;
  case Opcode::I32Const:
  case Opcode::I64Const:
  case Opcode::F32Const:
  case Opcode::F64Const:
  case Opcode::V128Const:
    return Class::Simple;
  case Opcode::If:
  case Opcode::Br:
  case Opcode::BrIf:
  case Opcode::BrTable:
  case Opcode::Return:
    return Class::Branch;
  case Opcode::I32Mul:
  case Opcode::I64Mul:
    return Class::IntMul;
  case Opcode::I32DivS:
  case Opcode::I32DivU:
  case Opcode::I32RemS:
  case Opcode::I32RemU:
  case Opcode::I64DivS:
  case Opcode::I64DivU:
  case Opcode::I64RemS:
  case Opcode::I64RemU:
    return Class::IntDiv;
  case Opcode::F32Div:
  case Opcode::F64Div:
  case Opcode::F32Sqrt:
  case Opcode::F64Sqrt:
    return Class::FloatDiv;
  case Opcode::TableGet:
  case Opcode::TableSet:
    return Class::Access;
  case Opcode::Call:
  case Opcode::ReturnCall:
  case Opcode::CallRef:
    return Class::Call;
  case Opcode::CallIndirect:
  case Opcode::ReturnCallIndirect:
    return Class::CallIndirect;
  case Opcode::MemorySize:
  case Opcode::TableSize:
    return Class::Size;
  case Opcode::MemoryGrow:
  case Opcode::TableGrow:
    return Class::Grow;
  case Opcode::MemoryInit:
  case Opcode::DataDrop:
  case Opcode::MemoryCopy:
  case Opcode::MemoryFill:
  case Opcode::TableInit:
  case Opcode::ElemDrop:
  case Opcode::TableCopy:
  case Opcode::TableFill:
    return Class::Bulk;
  default:
    break;
  }
  // The rest are classed by the values they take and give.
  if (Op.GetMemorySize())
    return Class::Access;
  wabt::Type Types[] = {Op.GetResultType(), Op.GetParamType1(), Op.GetParamType2(),
                        Op.GetParamType3()};
  if (is_contained(Types, wabt::Type::V128))
    return Class::Vector;
  if (is_contained(Types, wabt::Type::F32) || is_contained(Types, wabt::Type::F64))
    return Class::Float;
  return Class::Simple;
}

/// The opcode \p E is written as, or None for what is not an instruction.
Optional<Opcode> opcodeOf(const Expr &E) {
  switch (E.type()) {
  case ExprType::AtomicLoad:
    return cast<wabt::AtomicLoadExpr>(&E)->opcode;
  case ExprType::AtomicRmw:
    return cast<wabt::AtomicRmwExpr>(&E)->opcode;
  case ExprType::AtomicRmwCmpxchg:
    return cast<wabt::AtomicRmwCmpxchgExpr>(&E)->opcode;
  case ExprType::AtomicStore:
    return cast<wabt::AtomicStoreExpr>(&E)->opcode;
  case ExprType::AtomicNotify:
    return cast<wabt::AtomicNotifyExpr>(&E)->opcode;
  case ExprType::AtomicWait:
    return cast<wabt::AtomicWaitExpr>(&E)->opcode;
  case ExprType::AtomicFence:
    return Opcode(Opcode::AtomicFence);
  case ExprType::Binary:
    return cast<wabt::BinaryExpr>(&E)->opcode;
  case ExprType::Compare:
    return cast<wabt::CompareExpr>(&E)->opcode;
  case ExprType::Convert:
    return cast<wabt::ConvertExpr>(&E)->opcode;
  case ExprType::Unary:
    return cast<wabt::UnaryExpr>(&E)->opcode;
  case ExprType::Ternary:
    return cast<wabt::TernaryExpr>(&E)->opcode;
  case ExprType::Load:
    return cast<wabt::LoadExpr>(&E)->opcode;
  case ExprType::Store:
    return cast<wabt::StoreExpr>(&E)->opcode;
  case ExprType::LoadSplat:
    return cast<wabt::LoadSplatExpr>(&E)->opcode;
  case ExprType::LoadZero:
    return cast<wabt::LoadZeroExpr>(&E)->opcode;
  case ExprType::SimdLaneOp:
    return cast<wabt::SimdLaneOpExpr>(&E)->opcode;
  case ExprType::SimdLoadLane:
    return cast<wabt::SimdLoadLaneExpr>(&E)->opcode;
  case ExprType::SimdStoreLane:
    return cast<wabt::SimdStoreLaneExpr>(&E)->opcode;
  case ExprType::SimdShuffleOp:
    return cast<wabt::SimdShuffleOpExpr>(&E)->opcode;
  case ExprType::Const:
    switch (cast<wabt::ConstExpr>(&E)->const_.type()) {
    case wabt::Type::I32:
      return Opcode(Opcode::I32Const);
    case wabt::Type::I64:
      return Opcode(Opcode::I64Const);
    case wabt::Type::F32:
      return Opcode(Opcode::F32Const);
    case wabt::Type::F64:
      return Opcode(Opcode::F64Const);
    default:
      return Opcode(Opcode::V128Const);
    }
  case ExprType::Select:
    return Opcode(cast<wabt::SelectExpr>(&E)->result_type.empty() ? Opcode::Select
                                                                  : Opcode::SelectT);
  case ExprType::Block:
    return Opcode(Opcode::Block);
  case ExprType::Br:
    return Opcode(Opcode::Br);
  case ExprType::BrIf:
    return Opcode(Opcode::BrIf);
  case ExprType::BrTable:
    return Opcode(Opcode::BrTable);
  case ExprType::Call:
    return Opcode(Opcode::Call);
  case ExprType::CallIndirect:
    return Opcode(Opcode::CallIndirect);
  case ExprType::CallRef:
    return Opcode(Opcode::CallRef);
  case ExprType::Drop:
    return Opcode(Opcode::Drop);
  case ExprType::GlobalGet:
    return Opcode(Opcode::GlobalGet);
  case ExprType::GlobalSet:
    return Opcode(Opcode::GlobalSet);
  case ExprType::If:
    return Opcode(Opcode::If);
  case ExprType::LocalGet:
    return Opcode(Opcode::LocalGet);
  case ExprType::LocalSet:
    return Opcode(Opcode::LocalSet);
  case ExprType::LocalTee:
    return Opcode(Opcode::LocalTee);
  case ExprType::Loop:
    return Opcode(Opcode::Loop);
  case ExprType::MemoryCopy:
    return Opcode(Opcode::MemoryCopy);
  case ExprType::DataDrop:
    return Opcode(Opcode::DataDrop);
  case ExprType::MemoryFill:
    return Opcode(Opcode::MemoryFill);
  case ExprType::MemoryGrow:
    return Opcode(Opcode::MemoryGrow);
  case ExprType::MemoryInit:
    return Opcode(Opcode::MemoryInit);
  case ExprType::MemorySize:
    return Opcode(Opcode::MemorySize);
  case ExprType::Nop:
    return Opcode(Opcode::Nop);
  case ExprType::RefIsNull:
    return Opcode(Opcode::RefIsNull);
  case ExprType::RefFunc:
    return Opcode(Opcode::RefFunc);
  case ExprType::RefNull:
    return Opcode(Opcode::RefNull);
  case ExprType::Rethrow:
    return Opcode(Opcode::Rethrow);
  case ExprType::Return:
    return Opcode(Opcode::Return);
  case ExprType::ReturnCall:
    return Opcode(Opcode::ReturnCall);
  case ExprType::ReturnCallIndirect:
    return Opcode(Opcode::ReturnCallIndirect);
  case ExprType::TableCopy:
    return Opcode(Opcode::TableCopy);
  case ExprType::ElemDrop:
    return Opcode(Opcode::ElemDrop);
  case ExprType::TableInit:
    return Opcode(Opcode::TableInit);
  case ExprType::TableGet:
    return Opcode(Opcode::TableGet);
  case ExprType::TableGrow:
    return Opcode(Opcode::TableGrow);
  case ExprType::TableSize:
    return Opcode(Opcode::TableSize);
  case ExprType::TableSet:
    return Opcode(Opcode::TableSet);
  case ExprType::TableFill:
    return Opcode(Opcode::TableFill);
  case ExprType::Throw:
    return Opcode(Opcode::Throw);
  case ExprType::Try:
    return Opcode(Opcode::Try);
  case ExprType::Unreachable:
    return Opcode(Opcode::Unreachable);
  case ExprType::CodeMetadata:
    return None;
  }
  return None;
}

wabt::Var var(Index I, const wabt::Location &Loc = wabt::Location()) { return wabt::Var(I, Loc); }

template <typename T, typename... Args> void emit(ExprList &L, Args &&...A) {
  L.push_back(std::make_unique<T>(std::forward<Args>(A)...));
}

bool isReserved(StringRef Name) {
  return Name == GasExport || Name == DepthExport || Name == StackSizeExport;
}

/// The float type whose NaN bits \p Op leaves to the machine, or None.
/// abs, neg and copysign only move the sign bit, and loads, constants,
/// reinterpretations and conversions from integers give exact bits; the
/// rest may make a NaN whose payload and sign differ between processors.
Optional<wabt::Type> nanResult(Opcode Op) {
  switch (Opcode::Enum(Op)) {
  case Opcode::F32Add:
  case Opcode::F32Sub:
  case Opcode::F32Mul:
  case Opcode::F32Div:
  case Opcode::F32Min:
  case Opcode::F32Max:
  case Opcode::F32Sqrt:
  case Opcode::F32Ceil:
  case Opcode::F32Floor:
  case Opcode::F32Trunc:
  case Opcode::F32Nearest:
  case Opcode::F32DemoteF64:
    return wabt::Type(wabt::Type::F32);
  case Opcode::F64Add:
  case Opcode::F64Sub:
  case Opcode::F64Mul:
  case Opcode::F64Div:
  case Opcode::F64Min:
  case Opcode::F64Max:
  case Opcode::F64Sqrt:
  case Opcode::F64Ceil:
  case Opcode::F64Floor:
  case Opcode::F64Trunc:
  case Opcode::F64Nearest:
  case Opcode::F64PromoteF32:
    return wabt::Type(wabt::Type::F64);
  default:
    return None;
  }
}

/// The values an instruction takes off the operand stack and puts on it.
struct StackEffect {
  uint64_t Pops = 0, Pushes = 0;
  bool EndsFlow = false; // the rest of its block is unreachable
};

const wabt::FuncSignature &signatureOf(const wabt::Module &M, const wabt::FuncDeclaration &D) {
  if (D.has_func_type)
    if (const wabt::FuncType *T = M.GetFuncType(D.type_var))
      return T->sig;
  return D.sig;
}

/// Counts the operand stack's highest point in a function, as validation
/// tracks it.
class StackWalk {
public:
  explicit StackWalk(const wabt::Module &M) : M(M) {}

  uint64_t maxHeight(const wabt::Func &F) {
    Max = 0;
    walk(F.exprs, 0);
    return Max;
  }

private:
  /// Walks \p L from \p Height; returns the height at its end.
  uint64_t walk(const ExprList &L, uint64_t Height);
  uint64_t block(const wabt::Block &B, uint64_t Height);
  StackEffect effect(const Expr &E) const;

  const wabt::Module &M;
  uint64_t Max = 0;
};

uint64_t StackWalk::block(const wabt::Block &B, uint64_t Height) {
  const wabt::FuncSignature &Sig = signatureOf(M, B.decl);
  // The parameters stay where they are and become the body's.
  walk(B.exprs, Height);
  return Height - std::min<uint64_t>(Height, Sig.GetNumParams()) + Sig.GetNumResults();
}

uint64_t StackWalk::walk(const ExprList &L, uint64_t Height) {
  for (const Expr &E : L) {
    switch (E.type()) {
    case ExprType::Block:
      Height = block(cast<wabt::BlockExpr>(&E)->block, Height);
      break;
    case ExprType::Loop:
      Height = block(cast<wabt::LoopExpr>(&E)->block, Height);
      break;
    case ExprType::If: {
      const auto *If = cast<wabt::IfExpr>(&E);
      Height -= std::min<uint64_t>(Height, 1);
      walk(If->false_, Height);
      Height = block(If->true_, Height);
      break;
    }
    default: {
      StackEffect Effect = effect(E);
      Height -= std::min(Height, Effect.Pops);
      Height += Effect.Pushes;
      Max = std::max(Max, Height);
      if (Effect.EndsFlow)
        return Height;
      break;
    }
    }
    Max = std::max(Max, Height);
  }
  return Height;
}

StackEffect StackWalk::effect(const Expr &E) const {
  auto Call = [&](const wabt::FuncSignature &Sig, uint64_t Extra) {
    return StackEffect{Sig.GetNumParams() + Extra, Sig.GetNumResults()};
  };
  switch (E.type()) {
  case ExprType::Br:
  case ExprType::Return:
  case ExprType::Unreachable:
    return {0, 0, true};
  case ExprType::BrTable:
    return {1, 0, true};
  case ExprType::BrIf:
  case ExprType::Drop:
  case ExprType::LocalSet:
  case ExprType::GlobalSet:
    return {1, 0};
  case ExprType::LocalGet:
  case ExprType::GlobalGet:
  case ExprType::Const:
  case ExprType::MemorySize:
  case ExprType::TableSize:
  case ExprType::RefNull:
  case ExprType::RefFunc:
    return {0, 1};
  case ExprType::LocalTee:
  case ExprType::MemoryGrow:
  case ExprType::RefIsNull:
  case ExprType::TableGet:
    return {1, 1};
  case ExprType::TableSet:
    return {2, 0};
  case ExprType::TableGrow:
    return {2, 1};
  case ExprType::Select:
    return {3, 1};
  case ExprType::MemoryCopy:
  case ExprType::MemoryFill:
  case ExprType::MemoryInit:
  case ExprType::TableCopy:
  case ExprType::TableInit:
  case ExprType::TableFill:
    return {3, 0};
  case ExprType::Call: {
    const wabt::Func *Callee = M.GetFunc(cast<wabt::CallExpr>(&E)->var);
    return Callee ? Call(Callee->decl.sig, 0) : StackEffect();
  }
  case ExprType::CallIndirect:
    return Call(signatureOf(M, cast<wabt::CallIndirectExpr>(&E)->decl), 1);
  default:
    break;
  }
  // The rest take and give what their opcode says.
  Optional<Opcode> Op = opcodeOf(E);
  if (!Op || Op->IsInvalid())
    return {};
  StackEffect Effect;
  for (int N = 1; N <= 3; ++N)
    Effect.Pops += Op->GetParamType(N) != wabt::Type::Void;
  Effect.Pushes = Op->GetResultType() != wabt::Type::Void;
  return Effect;
}

/// Where wasm-ld's stack pointer may go down to.
struct ShadowStack {
  uint32_t Top;
  int64_t Low;
};

/// The stack pointer's bounds, found as the interpreter finds them when it
/// instantiates the module: the stack runs from the first global's initial
/// value down to the last nonzero byte the data puts in the memory exported
/// as "memory", aligned up to 16.
Optional<ShadowStack> findShadowStack(const wabt::Module &M) {
  if (M.num_global_imports || M.globals.empty())
    return None;
  const wabt::Global &G = *M.globals.front();
  if (!G.mutable_ || G.type != wabt::Type::I32 || G.init_expr.size() != 1 ||
      G.init_expr.front().type() != ExprType::Const)
    return None;
  ShadowStack Stack{cast<wabt::ConstExpr>(&G.init_expr.front())->const_.u32(), 0};

  const wabt::Export *Memory = M.GetExport("memory");
  if (!Memory || Memory->kind != wabt::ExternalKind::Memory)
    return Stack;
  Index MemoryIndex = M.GetMemoryIndex(Memory->var);
  // An imported memory's contents are not the module's to know.
  if (MemoryIndex < M.num_memory_imports || MemoryIndex >= M.memories.size())
    return Stack;
  uint64_t Size = M.memories[MemoryIndex]->page_limits.initial * uint64_t(WABT_PAGE_SIZE);
  uint64_t End = std::min<uint64_t>(Stack.Top, Size);

  struct Placed {
    uint64_t Offset;
    const std::vector<uint8_t> *Bytes;
  };
  std::vector<Placed> Segments;
  for (const wabt::DataSegment *D : M.data_segments) {
    if (D->kind != wabt::SegmentKind::Active || M.GetMemoryIndex(D->memory_var) != MemoryIndex ||
        D->offset.size() != 1 || D->offset.front().type() != ExprType::Const)
      continue;
    const Const &Offset = cast<wabt::ConstExpr>(&D->offset.front())->const_;
    Segments.push_back({Offset.type() == wabt::Type::I64 ? Offset.u64() : Offset.u32(), &D->data});
  }
  // A later segment writes over an earlier one; the highest byte that ends
  // up nonzero below End is the top of the data.
  uint64_t DataEnd = 0;
  for (size_t J = 0; J < Segments.size(); ++J) {
    const Placed &S = Segments[J];
    uint64_t Hi = std::min(End, S.Offset + S.Bytes->size());
    for (uint64_t A = Hi; A > std::max(S.Offset, DataEnd); --A) {
      if (!(*S.Bytes)[A - 1 - S.Offset])
        continue;
      bool Overwritten =
          std::any_of(Segments.begin() + J + 1, Segments.end(), [&](const Placed &P) {
            return P.Offset <= A - 1 && A - 1 < P.Offset + P.Bytes->size();
          });
      if (Overwritten)
        continue;
      DataEnd = A;
      break;
    }
  }
  Stack.Low = int64_t(alignTo(DataEnd, 16));
  return Stack;
}

/// The instrumentation of one module.
class Meter {
public:
  Meter(wabt::Module &M, Schedule S) : M(M), S(S) {}

  Error check() const;
  void run();

private:
  Error checkCode(const ExprList &L, Index Func) const;
  void meterFunc(wabt::Func &F);
  void meterList(ExprList &L, Index Labels);

  Index addGlobal(StringRef Name, wabt::Type T, bool Mutable, Const Init);
  std::unique_ptr<wabt::IfExpr> trapSetting(Index Global, Const Value) const;
  void charge(ExprList &L, function_ref<void(ExprList &)> Amount);
  void checkGas(ExprList &L);
  void trapIfNegative(ExprList &L);
  void reloadGas(ExprList &L, bool Check = true);
  void canonicalizeNaN(ExprList &L, wabt::Type T);
  Index scratch(wabt::Type T);

  wabt::Module &M;
  Schedule S;
  Optional<ShadowStack> Stack;
  Index Gas = 0, Depth = 0;
  // The function's scratch locals, after its own: an i64 (the copy of the
  // gas), an i32, an f32 and an f64, of which only the first ScratchUsed
  // are declared.
  Index Scratch = 0;
  unsigned ScratchUsed = 0;
  // Whether the function being metered calls or loops: one that does
  // neither runs to its end and returns, and its caller checks the gas.
  bool CallsOrLoops = false;
};

/// Declared in this order, so that using one declares those before it.
constexpr wabt::Type::Enum ScratchTypes[] = {wabt::Type::I64, wabt::Type::I32, wabt::Type::F32,
                                             wabt::Type::F64};

Error Meter::check() const {
  for (const wabt::Import *I : M.imports)
    if (isReserved(I->field_name))
      return makeError("the module already imports '" + I->field_name + "'");
  for (const wabt::Export *E : M.exports)
    if (isReserved(E->name))
      return makeError("the module already exports '" + E->name + "'");
  if (!M.tags.empty())
    return makeError("exception handling cannot be metered");
  // What native code does not run, neither tier runs.
  for (const wabt::Table *T : M.tables)
    if (T->elem_type != wabt::Type::FuncRef)
      return makeError("tables of references other than functions cannot be metered");
  auto IsVector = [](wabt::Type T) { return T == wabt::Type::V128; };
  for (const wabt::Global *G : M.globals)
    if (IsVector(G->type))
      return makeError("vector globals cannot be metered");
  for (const wabt::TypeEntry *Entry : M.types)
    if (const auto *T = wabt::dyn_cast<wabt::FuncType>(Entry))
      if (any_of(T->sig.param_types, IsVector) || any_of(T->sig.result_types, IsVector))
        return makeError("vector values cannot be metered");
  for (Index I = M.num_func_imports; I < M.funcs.size(); ++I) {
    const wabt::Func &F = *M.funcs[I];
    // The body is wrapped in a block of the function's type, and blocks of
    // several results need a type of their own at a new index.
    if (F.GetNumResults() > 1)
      return makeError("function " + Twine(I) + " returns " + Twine(F.GetNumResults()) +
                       " values; metering takes at most one");
    for (const wabt::LocalTypes::Decl &D : F.local_types.decls())
      if (IsVector(D.first))
        return makeError("function " + Twine(I) + ": vector locals cannot be metered");
    if (Error E = checkCode(F.exprs, I))
      return E;
  }
  return Error::success();
}

Error Meter::checkCode(const ExprList &L, Index Func) const {
  for (const Expr &E : L) {
    if (Optional<Opcode> Op = opcodeOf(E); Op && Op->GetPrefix() == 0xfd)
      return makeError("function " + Twine(Func) + ": vector instructions cannot be metered");
    switch (E.type()) {
    case ExprType::ReturnCall:
    case ExprType::ReturnCallIndirect:
      // A tail call leaves the frame without passing its exit.
      return makeError("function " + Twine(Func) + ": tail calls cannot be metered");
    case ExprType::Try:
    case ExprType::Throw:
    case ExprType::Rethrow:
      return makeError("function " + Twine(Func) + ": exception handling cannot be metered");
    case ExprType::Block:
      if (Error Err = checkCode(cast<wabt::BlockExpr>(&E)->block.exprs, Func))
        return Err;
      break;
    case ExprType::Loop:
      if (Error Err = checkCode(cast<wabt::LoopExpr>(&E)->block.exprs, Func))
        return Err;
      break;
    case ExprType::If: {
      const auto *If = cast<wabt::IfExpr>(&E);
      if (Error Err = checkCode(If->true_.exprs, Func))
        return Err;
      if (Error Err = checkCode(If->false_, Func))
        return Err;
      break;
    }
    default:
      break;
    }
  }
  return Error::success();
}

Index Meter::addGlobal(StringRef Name, wabt::Type T, bool Mutable, Const Init) {
  Index Idx = M.globals.size();
  auto G = std::make_unique<wabt::GlobalModuleField>();
  G->global.type = T;
  G->global.mutable_ = Mutable;
  emit<wabt::ConstExpr>(G->global.init_expr, Init);
  M.AppendField(std::move(G));
  auto X = std::make_unique<wabt::ExportModuleField>();
  X->export_.name = Name.str();
  X->export_.kind = wabt::ExternalKind::Global;
  X->export_.var = var(Idx);
  M.AppendField(std::move(X));
  return Idx;
}

/// `if; Value; global.set Global; unreachable; end`
std::unique_ptr<wabt::IfExpr> Meter::trapSetting(Index Global, Const Value) const {
  auto If = std::make_unique<wabt::IfExpr>();
  emit<wabt::ConstExpr>(If->true_.exprs, Value);
  emit<wabt::GlobalSetExpr>(If->true_.exprs, var(Global));
  emit<wabt::UnreachableExpr>(If->true_.exprs);
  return If;
}

/// Takes the i64 that \p Amount pushes off the gas, which may go below
/// zero: straight-line code runs on to the next check (checkGas) or to the
/// host, which refuses to go on once the gas is below zero.  The function
/// reads the gas from a local copy, which native code keeps in a register
/// where the global would be read again after every store to memory; the
/// global is written at every charge, so the host and a trap see it as it
/// is.
void Meter::charge(ExprList &L, function_ref<void(ExprList &)> Amount) {
  Index Copy = scratch(wabt::Type::I64);
  emit<wabt::LocalGetExpr>(L, var(Copy));
  Amount(L);
  emit<wabt::BinaryExpr>(L, Opcode::I64Sub);
  emit<wabt::LocalTeeExpr>(L, var(Copy));
  emit<wabt::GlobalSetExpr>(L, var(Gas));
}

/// Traps with the gas exhausted when it is below zero: at the head of every
/// loop, and before work that grows with an operand.  (reloadGas checks at
/// calls.)
void Meter::checkGas(ExprList &L) {
  emit<wabt::LocalGetExpr>(L, var(scratch(wabt::Type::I64)));
  trapIfNegative(L);
}

/// Traps with the gas exhausted when the i64 on top is below zero.
void Meter::trapIfNegative(ExprList &L) {
  emit<wabt::ConstExpr>(L, Const::I64(0));
  emit<wabt::CompareExpr>(L, Opcode::I64LtS);
  L.push_back(trapSetting(Gas, Const::I64(GasExhausted)));
}

/// Reads the global gas into the function's copy, and checks it: at entry,
/// and after a call, which charged its callee's instructions and the
/// host's work.  Checked both ways, code past the point where the gas ran
/// out goes no further than the next call or return; a call that ran out
/// returns to no code of its callers.  Unchecked where nothing can have
/// run out: after a host function, and at the entry of a function that
/// neither calls nor loops, which returns to its caller's check.
void Meter::reloadGas(ExprList &L, bool Check) {
  emit<wabt::GlobalGetExpr>(L, var(Gas));
  if (!Check) {
    emit<wabt::LocalSetExpr>(L, var(scratch(wabt::Type::I64)));
    return;
  }
  emit<wabt::LocalTeeExpr>(L, var(scratch(wabt::Type::I64)));
  trapIfNegative(L);
}

Index Meter::scratch(wabt::Type T) {
  unsigned Slot =
      std::find(std::begin(ScratchTypes), std::end(ScratchTypes), T) - std::begin(ScratchTypes);
  ScratchUsed = std::max(ScratchUsed, Slot + 1);
  return Scratch + Slot;
}

/// Replaces a NaN of type \p T on top by the positive quiet NaN with no
/// payload: `local.tee $t; T.const nan; local.get $t; local.get $t; T.eq;
/// select`.  Only a NaN is unequal to itself.
void Meter::canonicalizeNaN(ExprList &L, wabt::Type T) {
  Index Local = scratch(T);
  bool F32 = T == wabt::Type::F32;
  emit<wabt::LocalTeeExpr>(L, var(Local));
  emit<wabt::ConstExpr>(L, F32 ? Const::F32(CanonicalNaN32) : Const::F64(CanonicalNaN64));
  emit<wabt::LocalGetExpr>(L, var(Local));
  emit<wabt::LocalGetExpr>(L, var(Local));
  emit<wabt::CompareExpr>(L, F32 ? Opcode::F32Eq : Opcode::F64Eq);
  emit<wabt::SelectExpr>(L, wabt::TypeVector());
}

void Meter::meterList(ExprList &L, Index Labels) {
  ExprList Out, Segment;
  uint64_t Cost = 0;
  auto Close = [&] {
    if (Cost)
      charge(Out, [&](ExprList &To) { emit<wabt::ConstExpr>(To, Const::I64(Cost)); });
    Out.splice(Out.end(), Segment);
    Cost = 0;
  };

  while (!L.empty()) {
    std::unique_ptr<Expr> E = L.extract_front();
    Optional<Opcode> Op = opcodeOf(*E);
    if (Op)
      Cost += instructionCost(S, *Op);
    bool Ends = false, SetsStackPointer = false;
    switch (E->type()) {
    case ExprType::Block:
      meterList(cast<wabt::BlockExpr>(E.get())->block.exprs, Labels + 1);
      Ends = true;
      break;
    case ExprType::Loop: {
      ExprList &Body = cast<wabt::LoopExpr>(E.get())->block.exprs;
      meterList(Body, Labels + 1);
      ExprList Check;
      checkGas(Check);
      Body.splice(Body.begin(), Check);
      Ends = true;
      break;
    }
    case ExprType::If: {
      auto *If = cast<wabt::IfExpr>(E.get());
      meterList(If->true_.exprs, Labels + 1);
      meterList(If->false_, Labels + 1);
      Ends = true;
      break;
    }
    case ExprType::Return:
      // To the block around the body, whose end passes the exit.
      E = std::make_unique<wabt::BrExpr>(var(Labels, E->loc), E->loc);
      Ends = true;
      break;
    case ExprType::Br:
    case ExprType::BrTable:
    case ExprType::Unreachable:
    case ExprType::BrIf:
    case ExprType::Call:
    case ExprType::CallIndirect:
    case ExprType::CallRef:
      Ends = true;
      break;
    case ExprType::MemoryCopy:
    case ExprType::MemoryFill:
    case ExprType::MemoryInit:
    case ExprType::TableCopy:
    case ExprType::TableFill:
    case ExprType::TableInit: {
      // The count of bytes or elements is on top; keep it there and charge
      // it too, bytes as the host charges them, elements one each.
      bool Bytes = E->type() == ExprType::MemoryCopy || E->type() == ExprType::MemoryFill ||
                   E->type() == ExprType::MemoryInit;
      bool Sixteenths = Bytes && S == Schedule::Default;
      emit<wabt::LocalTeeExpr>(Segment, var(scratch(wabt::Type::I32)));
      charge(Segment, [&](ExprList &To) {
        emit<wabt::LocalGetExpr>(To, var(scratch(wabt::Type::I32)));
        emit<wabt::ConvertExpr>(To, Opcode::I64ExtendI32U);
        if (Sixteenths) {
          emit<wabt::ConstExpr>(To, Const::I64(15));
          emit<wabt::BinaryExpr>(To, Opcode::I64Add);
          emit<wabt::ConstExpr>(To, Const::I64(4));
          emit<wabt::BinaryExpr>(To, Opcode::I64ShrU);
        }
      });
      checkGas(Segment);
      break;
    }
    case ExprType::MemoryGrow:
    case ExprType::TableGrow:
      // Growing maps pages: not for a call that has run out.
      checkGas(Segment);
      break;
    case ExprType::GlobalSet:
      SetsStackPointer = Stack && M.GetGlobalIndex(cast<wabt::GlobalSetExpr>(E.get())->var) == 0;
      break;
    default:
      break;
    }
    bool Calls = E->type() == ExprType::Call || E->type() == ExprType::CallIndirect ||
                 E->type() == ExprType::CallRef;
    // A host function returns only with gas left: it refuses to start
    // without, and fails the call when its work costs more.
    bool CallsHost = E->type() == ExprType::Call &&
                     M.GetFuncIndex(cast<wabt::CallExpr>(E.get())->var) < M.num_func_imports;
    CallsOrLoops |= Calls || E->type() == ExprType::Loop;
    Segment.push_back(std::move(E));
    if (Calls)
      reloadGas(Segment, /*Check=*/!CallsHost);
    if (Optional<wabt::Type> T = Op ? nanResult(*Op) : None)
      canonicalizeNaN(Segment, *T);
    if (SetsStackPointer) {
      // As the interpreter compares: the pointer signed, the bottom as is.
      if (Stack->Low > INT32_MAX) {
        emit<wabt::ConstExpr>(Segment, Const::I32(1));
      } else {
        emit<wabt::GlobalGetExpr>(Segment, var(0));
        emit<wabt::ConstExpr>(Segment, Const::I32(uint32_t(Stack->Low)));
        emit<wabt::CompareExpr>(Segment, Opcode::I32LtS);
      }
      Segment.push_back(trapSetting(Depth, Const::I32(DataStackOverflow)));
    }
    if (Ends)
      Close();
  }
  Close();
  L.splice(L.end(), Out);
}

void Meter::meterFunc(wabt::Func &F) {
  uint32_t Slots = frameSlots(M, F);
  Scratch = F.GetNumParamsAndLocals();
  ScratchUsed = 0;
  CallsOrLoops = false;
  meterList(F.exprs, 0);

  // Every exit of the body leaves through the end of this block.
  auto Body = std::make_unique<wabt::BlockExpr>();
  Body->block.decl.sig.result_types = F.decl.sig.result_types;
  Body->block.exprs.splice(Body->block.exprs.end(), F.exprs);

  ExprList &L = F.exprs;
  if (Slots > MaxStackSlots) {
    // Too big to be called at all; this also keeps the sum below in range.
    emit<wabt::ConstExpr>(L, Const::I32(CallStackExhausted));
    emit<wabt::GlobalSetExpr>(L, var(Depth));
    emit<wabt::UnreachableExpr>(L);
  } else {
    emit<wabt::GlobalGetExpr>(L, var(Depth));
    emit<wabt::ConstExpr>(L, Const::I32(Slots));
    emit<wabt::BinaryExpr>(L, Opcode::I32Add);
    emit<wabt::GlobalSetExpr>(L, var(Depth));
    emit<wabt::GlobalGetExpr>(L, var(Depth));
    emit<wabt::ConstExpr>(L, Const::I32(MaxStackSlots));
    emit<wabt::CompareExpr>(L, Opcode::I32GtU);
    L.push_back(trapSetting(Depth, Const::I32(CallStackExhausted)));
  }
  reloadGas(L, /*Check=*/CallsOrLoops);
  L.push_back(std::move(Body));
  emit<wabt::GlobalGetExpr>(L, var(Depth));
  emit<wabt::ConstExpr>(L, Const::I32(Slots));
  emit<wabt::BinaryExpr>(L, Opcode::I32Sub);
  emit<wabt::GlobalSetExpr>(L, var(Depth));

  for (unsigned I = 0; I < ScratchUsed; ++I)
    F.local_types.AppendDecl(ScratchTypes[I], 1);
}

void Meter::run() {
  // Found before the new globals: it reads the module as it came.
  Stack = findShadowStack(M);
  Gas = addGlobal(GasExport, wabt::Type::I64, true, Const::I64(0));
  Depth = addGlobal(DepthExport, wabt::Type::I32, true, Const::I32(0));
  addGlobal(StackSizeExport, wabt::Type::I32, false,
            Const::I32(Stack ? uint32_t(Stack->Top - Stack->Low) : 0));
  for (Index I = M.num_func_imports; I < M.funcs.size(); ++I)
    meterFunc(*M.funcs[I]);
}

} // namespace

uint64_t bytesCost(Schedule S, uint64_t Bytes) {
  if (S == Schedule::Weighted)
    return Bytes;
  return Bytes / 16 + (Bytes % 16 != 0);
}

uint32_t instructionCost(Schedule S, Opcode Op) {
  Class C = classify(Op);
  if (S == Schedule::Weighted)
    return WeightedCosts[size_t(C)];
  return C == Class::None ? 0 : 1;
}

StringRef scheduleName(Schedule S) { return S == Schedule::Weighted ? "weighted" : "default"; }

uint32_t frameSlots(const wabt::Module &M, const wabt::Func &F) {
  uint64_t Slots = 1 + uint64_t(F.GetNumParams()) + F.GetNumLocals() + StackWalk(M).maxHeight(F);
  return uint32_t(std::min<uint64_t>(Slots, UINT32_MAX));
}

Error meter(wabt::Module &M, Schedule S) {
  Meter Instrumentation(M, S);
  if (Error E = Instrumentation.check())
    return E;
  Instrumentation.run();
  return Error::success();
}

Expected<std::vector<uint8_t>> meterModule(StringRef Name, ArrayRef<uint8_t> Bytes, Schedule S,
                                           std::vector<uint64_t> *Locals) {
  // What the interpreter's store allows.
  wabt::Features Features;
  Expected<std::unique_ptr<wabt::Module>> Module =
      readModule(Name, Bytes, Features, Check::Validate);
  if (!Module)
    return Module.takeError();
  if (Locals)
    for (Index I = (*Module)->num_func_imports; I < (*Module)->funcs.size(); ++I)
      Locals->push_back((*Module)->funcs[I]->GetNumLocals());
  if (Error E = meter(**Module, S))
    return makeError(Name + ": " + toString(std::move(E)));
  wabt::MemoryStream Stream;
  wabt::WriteBinaryOptions Options(Features, /*canonicalize_lebs=*/true, /*relocatable=*/false,
                                   /*write_debug_names=*/false);
  if (wabt::Failed(wabt::WriteBinaryModule(&Stream, Module->get(), Options)))
    return makeError(Name + ": the metered module cannot be written");
  return std::move(Stream.output_buffer().data);
}

} // namespace zo::wasm
