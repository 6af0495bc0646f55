//===- fuzzhooks.cpp - Trace the operands of comparisons for a fuzzer -----===//
//
// clang's inline 8-bit counters tell a fuzzer which edges a call took, not
// how near it came to the others.  This pass passes the operands of every
// integer comparison and switch to the fuzzing runtime (libzofuzz), so
// that a fuzzer learns the values a branch waits for:
//
//   icmp of N-bit integers         __zofuzz_trace_cmp{1,2,4,8}(a, b)
//   ... with one constant operand  __zofuzz_trace_const_cmp{1,2,4,8}(k, v)
//   switch on v                    __zofuzz_trace_switch(v, cases)
//
// Operands are zero-extended to 32 bits, or to 64 for those wider than
// 32.  Comparisons with 0, 1 and -1 are left alone.  `cases` is a constant array of i64: the number
// of cases, the width of v in bits, then the case values.  memcmp, strcmp and strncmp are host
// functions, so the host sees their operands without instrumentation.
//
// Like entryhooks, the library links no LLVM library.
//
//===----------------------------------------------------------------------===//

#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/LegacyPassManager.h"
#include "llvm/IR/Module.h"
#include "llvm/Pass.h"
#include "llvm/Transforms/IPO/PassManagerBuilder.h"

using namespace llvm;

namespace {

class FuzzhooksPass : public FunctionPass {
public:
  static char ID;

  FuzzhooksPass() : FunctionPass(ID) {}

  bool runOnFunction(Function &F) override;

private:
  void traceCompare(ICmpInst &Cmp, unsigned Bytes);
  void traceSwitch(SwitchInst &Switch);
};

} // end anonymous namespace

char FuzzhooksPass::ID = 0;

/// The width in bytes the runtime records an integer of \p Bits bits as, or
/// 0 for integers it does not trace: booleans and those wider than 64 bits.
static unsigned tracedBytes(Type *Ty) {
  auto *Int = dyn_cast<IntegerType>(Ty);
  if (!Int || Int->getBitWidth() < 2 || Int->getBitWidth() > 64)
    return 0;
  return PowerOf2Ceil(divideCeil(Int->getBitWidth(), 8));
}

/// The type an operand of \p Bytes bytes is passed as.
static Type *passedType(LLVMContext &Ctx, unsigned Bytes) {
  return Bytes == 8 ? Type::getInt64Ty(Ctx) : Type::getInt32Ty(Ctx);
}

void FuzzhooksPass::traceCompare(ICmpInst &Cmp, unsigned Bytes) {
  Value *A = Cmp.getOperand(0), *B = Cmp.getOperand(1);
  bool ConstA = isa<Constant>(A), ConstB = isa<Constant>(B);
  if (ConstA && ConstB)
    return;
  // Tests against 0, 1 and -1 (null checks, flags, the sign) are the
  // most common comparisons by far, and a fuzzer tries those values
  // anyway: tracing them would only slow the contract down.
  if (auto *K = dyn_cast<ConstantInt>(ConstA ? A : B))
    if (K->isZero() || K->isOne() || K->isMinusOne())
      return;
  // The constant, if any, goes first.
  if (ConstB)
    std::swap(A, B);
  LLVMContext &Ctx = Cmp.getContext();
  Type *Arg = passedType(Ctx, Bytes);
  std::string Name = (ConstA || ConstB ? "__zofuzz_trace_const_cmp" : "__zofuzz_trace_cmp") +
                     std::to_string(Bytes);
  FunctionCallee Trace = Cmp.getModule()->getOrInsertFunction(
      Name, FunctionType::get(Type::getVoidTy(Ctx), {Arg, Arg}, false));
  IRBuilder<> Builder(&Cmp);
  Builder.CreateCall(Trace, {Builder.CreateZExt(A, Arg), Builder.CreateZExt(B, Arg)});
}

void FuzzhooksPass::traceSwitch(SwitchInst &Switch) {
  Value *Cond = Switch.getCondition();
  if (isa<Constant>(Cond) || Switch.getNumCases() == 0)
    return;
  LLVMContext &Ctx = Switch.getContext();
  Type *Int64Ty = Type::getInt64Ty(Ctx);
  SmallVector<Constant *, 16> Cases = {
      ConstantInt::get(Int64Ty, Switch.getNumCases()),
      ConstantInt::get(Int64Ty, Cond->getType()->getIntegerBitWidth())};
  for (const auto &Case : Switch.cases())
    Cases.push_back(ConstantInt::get(Int64Ty, Case.getCaseValue()->getZExtValue()));
  auto *ArrayTy = ArrayType::get(Int64Ty, Cases.size());
  Module &M = *Switch.getModule();
  auto *Table = new GlobalVariable(M, ArrayTy, /*isConstant=*/true, GlobalValue::PrivateLinkage,
                                   ConstantArray::get(ArrayTy, Cases), "__zofuzz_switch_cases");
  FunctionCallee Trace = M.getOrInsertFunction(
      "__zofuzz_trace_switch",
      FunctionType::get(Type::getVoidTy(Ctx), {Int64Ty, Int64Ty->getPointerTo()}, false));
  IRBuilder<> Builder(&Switch);
  Builder.CreateCall(Trace, {Builder.CreateZExt(Cond, Int64Ty),
                             Builder.CreatePointerCast(Table, Int64Ty->getPointerTo())});
}

bool FuzzhooksPass::runOnFunction(Function &F) {
  // Collected first: tracing adds instructions to the blocks it walks.
  SmallVector<std::pair<ICmpInst *, unsigned>, 32> Compares;
  SmallVector<SwitchInst *, 4> Switches;
  for (BasicBlock &BB : F)
    for (Instruction &I : BB) {
      // The instrumentation of other tools is not the contract's.
      if (I.getMetadata("nosanitize"))
        continue;
      if (auto *Cmp = dyn_cast<ICmpInst>(&I)) {
        if (unsigned Bytes = tracedBytes(Cmp->getOperand(0)->getType()))
          Compares.emplace_back(Cmp, Bytes);
      } else if (auto *Switch = dyn_cast<SwitchInst>(&I)) {
        if (tracedBytes(Switch->getCondition()->getType()))
          Switches.push_back(Switch);
      }
    }
  for (auto [Cmp, Bytes] : Compares)
    traceCompare(*Cmp, Bytes);
  for (SwitchInst *Switch : Switches)
    traceSwitch(*Switch);
  return !Compares.empty() || !Switches.empty();
}

static RegisterPass<FuzzhooksPass> Registration("fuzzhooks", "Trace comparisons for fuzzing",
                                                /*CFGOnly=*/false,
                                                /*is_analysis=*/false);

static void addFuzzhooksPass(const PassManagerBuilder &, legacy::PassManagerBase &PM) {
  PM.add(new FuzzhooksPass());
}

// Last in the optimisation pipeline, so that the comparisons traced are
// those the code still makes; at -O0 the pipeline has no such point and
// the pass runs where the other -O0 extensions do.  The extensions are
// never removed (the library is linked with -z nodelete).
static const PassManagerBuilder::GlobalExtensionID OptimizerLast =
    PassManagerBuilder::addGlobalExtension(PassManagerBuilder::EP_OptimizerLast, addFuzzhooksPass);
static const PassManagerBuilder::GlobalExtensionID OptLevel0 =
    PassManagerBuilder::addGlobalExtension(PassManagerBuilder::EP_EnabledOnOptLevel0,
                                           addFuzzhooksPass);
