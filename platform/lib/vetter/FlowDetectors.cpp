//===- FlowDetectors.cpp - Arithmetic, division, loops and taint flows ----===//

#include "Analysis.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/ConstantRange.h"
#include "llvm/IR/InstIterator.h"

#include <optional>

using namespace llvm;

namespace zo::vetter::detail {

void Analysis::visit(const Entry &E, const Function &F, const std::vector<Mask> &Arguments,
                     Path Calls) {
  if (Calls.size() > 8 || !Visited.insert({&F, Arguments}).second)
    return;
  FlowState S;
  Flow.runWithArguments(F, Arguments, S);
  for (const Instruction &I : instructions(F)) {
    if (const auto *B = dyn_cast<BinaryOperator>(&I)) {
      arithmetic(E, *B, S, Calls);
      division(E, *B, S, Calls);
    }
  }
  loops(E, F, S, Calls);
  taintFlows(E, S, Calls);
  for (const Instruction &I : instructions(F)) {
    const auto *Call = dyn_cast<CallBase>(&I);
    const Function *Callee = ModuleFacts::callee(I);
    if (!Call || !Callee || Callee->isDeclaration() || Callee->isIntrinsic())
      continue;
    std::vector<Mask> Inner;
    for (unsigned A = 0; A < Call->arg_size() && A < Callee->arg_size(); ++A)
      Inner.push_back(S.reach(Call->getArgOperand(A)) & SourceBits);
    Path Deeper = Calls;
    Deeper.push_back(&I);
    visit(E, *Callee, Inner, Deeper);
  }
}

// Whether \p A and \p B compute the same value: the same instructions on
// the same operands, loads from the same address included (a call between
// them makes the compiler load a field again).
static bool sameComputation(const Value *A, const Value *B, unsigned Depth = 0) {
  if (A == B)
    return true;
  const auto *IA = dyn_cast<Instruction>(A);
  const auto *IB = dyn_cast<Instruction>(B);
  if (!IA || !IB || Depth > 5 || IA->getOpcode() != IB->getOpcode() ||
      IA->getNumOperands() != IB->getNumOperands() || IA->getType() != IB->getType() ||
      IA->mayHaveSideEffects() || isa<PHINode>(IA) || isa<CallBase>(IA))
    return false;
  for (unsigned I = 0; I < IA->getNumOperands(); ++I)
    if (!sameComputation(IA->getOperand(I), IB->getOperand(I), Depth + 1))
      return false;
  return true;
}

// \p V and the values it is computed from by casts and size arithmetic:
// what a check of \p V may compare instead, such as the byte length that
// a container's size is computed from.
static void forms(const Value *V, SmallVectorImpl<const Value *> &Out, unsigned Depth = 0) {
  if (isa<Constant>(V) || Depth > 3 || is_contained(Out, V))
    return;
  Out.push_back(V);
  const auto *I = dyn_cast<Instruction>(V);
  if (!I)
    return;
  switch (I->getOpcode()) {
  case Instruction::ZExt:
  case Instruction::SExt:
  case Instruction::Trunc:
  case Instruction::PtrToInt:
  case Instruction::Sub:
  case Instruction::SDiv:
  case Instruction::UDiv:
  case Instruction::LShr:
  case Instruction::AShr:
    for (const Value *Operand : I->operands())
      forms(Operand, Out, Depth + 1);
    break;
  default:
    break;
  }
}

// Whether a comparison of one of \p Operands, or of what they are computed
// from, decides a guard that runs before \p At, or, when \p After, after
// it (an overflow test of the result).
bool Analysis::compared(const Instruction &At, ArrayRef<const Value *> Operands, bool After) {
  const Function &F = *At.getFunction();
  DominatorTree &DT = Facts.dominators(F);
  SmallVector<const Value *, 8> Forms;
  for (const Value *Operand : Operands)
    forms(Operand, Forms);
  for (const Instruction &I : instructions(F)) {
    const auto *Cmp = dyn_cast<ICmpInst>(&I);
    if (!Cmp || none_of(Cmp->operands(), [&](const Value *Side) {
          return any_of(Forms, [&](const Value *Form) { return sameComputation(Side, Form); });
        }))
      continue;
    SmallVector<const Instruction *, 4> Guards;
    Facts.guardUses(Cmp, Guards);
    for (const Instruction *G : Guards)
      if (Facts.guardDominates(*G, At) || (After && DT.dominates(&At, G)))
        return true;
  }
  return false;
}

// Whether the operands' known ranges rule out wrap-around, as for
// amount / 10000 * 150.
bool Analysis::cannotWrap(const BinaryOperator &B) {
  const DataLayout &DL = M.getDataLayout();
  DominatorTree &DT = Facts.dominators(*B.getFunction());
  const Value *L = B.getOperand(0), *R = B.getOperand(1);
  // Signed arithmetic in C++ carries nsw: it wraps at the signed limits.
  bool Signed = B.hasNoSignedWrap();
  OverflowResult Result = OverflowResult::MayOverflow;
  switch (B.getOpcode()) {
  case Instruction::Add:
    Result = Signed ? computeOverflowForSignedAdd(L, R, DL, nullptr, &B, &DT)
                    : computeOverflowForUnsignedAdd(L, R, DL, nullptr, &B, &DT);
    break;
  case Instruction::Sub:
    Result = Signed ? computeOverflowForSignedSub(L, R, DL, nullptr, &B, &DT)
                    : computeOverflowForUnsignedSub(L, R, DL, nullptr, &B, &DT);
    break;
  case Instruction::Mul:
    Result = Signed ? computeOverflowForSignedMul(L, R, DL, nullptr, &B, &DT)
                    : computeOverflowForUnsignedMul(L, R, DL, nullptr, &B, &DT);
    break;
  default:
    break;
  }
  return Result == OverflowResult::NeverOverflows;
}

void Analysis::arithmetic(const Entry &E, const BinaryOperator &B, const FlowState &S,
                          const Path &Calls) {
  // C++ computes in int at least: narrower arithmetic in the IR is the
  // compiler's, for results that are truncated anyway (hex digits, bytes).
  if (!on("arith-overflow") || !B.getType()->isIntegerTy() ||
      B.getType()->getIntegerBitWidth() < 32)
    return;
  const Value *L = B.getOperand(0), *R = B.getOperand(1);
  const auto *LC = dyn_cast<ConstantInt>(L);
  const auto *RC = dyn_cast<ConstantInt>(R);
  const char *Kind = nullptr;
  switch (B.getOpcode()) {
  case Instruction::Add:
    // A counter's increment cannot reach the end of its range, but a
    // caller's value can be anything; adding a negative constant is a
    // subtraction that can.
    if (((LC && !LC->isNegative()) || (RC && !RC->isNegative())) &&
        !(S.value(LC ? R : L) & (AllParameters | InputBit)))
      return;
    Kind = (LC && LC->isNegative()) || (RC && RC->isNegative()) ? "subtraction" : "addition";
    break;
  case Instruction::Sub:
    if (RC && RC->isZero())
      return;
    Kind = "subtraction";
    break;
  case Instruction::Mul:
    if ((LC && LC->getValue().ule(1)) || (RC && RC->getValue().ule(1)))
      return;
    Kind = "multiplication";
    break;
  case Instruction::Shl:
    if (!RC || RC->isZero())
      return;
    Kind = "multiplication";
    break;
  default:
    return;
  }
  Mask From = (S.value(L) | S.value(R)) & SourceBits;
  if (!From || !Facts.inUserCode(B) || cannotWrap(B))
    return;
  const Value *Operands[] = {&B, stripCasts(L), stripCasts(R)};
  if (compared(B, Operands, /*After=*/true))
    return;
  if (!Flow.reachesEffect(B, EntryFunctions))
    return;
  Path P = Calls;
  P.push_back(&B);
  std::string Names;
  std::string LN = ModuleFacts::variableName(stripCasts(L)),
              RN = ModuleFacts::variableName(stripCasts(R));
  if (!LN.empty() && !RN.empty() && !LC && !RC)
    Names = " of '" + LN + "' and '" + RN + "'";
  Findings.push_back(finding("arith-overflow", &E, P,
                             std::string(Kind) + Names + " on values from " + origin(From, E) +
                                 " can wrap around, and no check rules it out before the "
                                 "result reaches storage, output or an event"));
}

// What guard \p G on \p Cmp says of operand \p Side of \p Cmp wherever
// \p At runs, as a predicate with that operand on the left: the branch's
// way that leads to \p At, or a guard call on the comparison itself.
static std::optional<CmpInst::Predicate> predicateAt(ModuleFacts &Facts, const ICmpInst &Cmp,
                                                     unsigned Side, const Instruction &G,
                                                     const Instruction &At) {
  CmpInst::Predicate P = Cmp.getPredicate();
  const auto *Br = dyn_cast<BranchInst>(&G);
  if (Br && Br->getCondition() == &Cmp) {
    // The guard is known to decide At: At runs only on the true way when
    // it cannot be reached without taking it.
    SmallPtrSet<const Instruction *, 1> NoStops;
    if (Facts.reachableAvoiding(At, {{G.getParent(), Br->getSuccessor(0)}}, NoStops))
      P = Cmp.getInversePredicate();
  } else if (const auto *Call = dyn_cast<CallBase>(&G);
             !Call || !Call->arg_size() || stripCasts(Call->getArgOperand(0)) != &Cmp) {
    return std::nullopt;
  }
  return Side == 1 ? CmpInst::getSwappedPredicate(P) : P;
}

// Whether a guard before \p B leaves \p Divisor other than -1, as
// check(parts > 0) does, or its known range does.
bool Analysis::minusOneRuledOut(const BinaryOperator &B, const Value *Divisor) {
  if (!computeConstantRange(Divisor, /*UseInstrInfo=*/true)
           .contains(APInt::getAllOnes(Divisor->getType()->getIntegerBitWidth())))
    return true;
  for (const Instruction &I : instructions(*B.getFunction())) {
    const auto *Cmp = dyn_cast<ICmpInst>(&I);
    if (!Cmp)
      continue;
    for (unsigned Side = 0; Side < 2; ++Side) {
      const auto *Limit = dyn_cast<ConstantInt>(Cmp->getOperand(1 - Side));
      if (!Limit || !sameComputation(stripCasts(Cmp->getOperand(Side)), stripCasts(Divisor)))
        continue;
      SmallVector<const Instruction *, 4> Guards;
      Facts.guardUses(Cmp, Guards);
      for (const Instruction *G : Guards) {
        if (isa<SelectInst>(G) || !Facts.guardDominates(*G, B))
          continue;
        std::optional<CmpInst::Predicate> P = predicateAt(Facts, *Cmp, Side, *G, B);
        if (P && !ConstantRange::makeExactICmpRegion(*P, Limit->getValue())
                      .contains(APInt::getAllOnes(Limit->getBitWidth())))
          return true;
      }
    }
  }
  return false;
}

void Analysis::division(const Entry &E, const BinaryOperator &B, const FlowState &S,
                        const Path &Calls) {
  if (!on("div-by-input"))
    return;
  unsigned Op = B.getOpcode();
  if (Op != Instruction::UDiv && Op != Instruction::SDiv && Op != Instruction::URem &&
      Op != Instruction::SRem)
    return;
  const Value *Divisor = B.getOperand(1);
  Mask From = S.value(Divisor) & SourceBits;
  if (isa<Constant>(Divisor) || !From || !Facts.inUserCode(B))
    return;
  const Value *Operands[] = {Divisor};
  bool Checked = compared(B, Operands, /*After=*/false);
  // A signed division traps on the lowest value divided by -1 as well.
  bool Signed = Op == Instruction::SDiv || Op == Instruction::SRem;
  if (Checked &&
      (!Signed || !(S.value(B.getOperand(0)) & SourceBits) || minusOneRuledOut(B, Divisor)))
    return;
  Path P = Calls;
  P.push_back(&B);
  std::string Name = ModuleFacts::variableName(stripCasts(Divisor));
  bool Remainder = Op == Instruction::URem || Op == Instruction::SRem;
  Findings.push_back(finding("div-by-input", &E, P,
                             std::string(Remainder ? "remainder" : "division") + " by " +
                                 (Name.empty() ? "a value" : "'" + Name + "'") + " from " +
                                 origin(From, E) +
                                 (Checked ? " that may be -1: the lowest value divided by -1 traps"
                                          : " that is never checked: a zero divisor traps")));
}

// Whether guard \p G on \p Cmp leaves operand \p Side at most the other
// where \p Head runs, as "n <= 100" does; an unrolled loop's "n < 4" leads
// to the loop on the other way. Guards that test the comparison otherwise
// are taken as they are.
static bool boundsFromAbove(ModuleFacts &Facts, const ICmpInst &Cmp, unsigned Side,
                            const Instruction &G, const Instruction &Head) {
  std::optional<CmpInst::Predicate> P = predicateAt(Facts, Cmp, Side, G, Head);
  return !P || *P == CmpInst::ICMP_EQ || ICmpInst::isLT(*P) || ICmpInst::isLE(*P);
}

// Whether a guard before the loop compares a value of the same origin
// with a constant, as check(n <= 100) does.
static bool boundChecked(ModuleFacts &Facts, const Loop &L, const FlowState &S, Mask Bound) {
  const Function &F = *L.getHeader()->getParent();
  const Instruction &Head = L.getHeader()->front();
  for (const Instruction &I : instructions(F)) {
    const auto *Cmp = dyn_cast<ICmpInst>(&I);
    if (!Cmp || L.contains(Cmp))
      continue;
    for (unsigned Side = 0; Side < 2; ++Side) {
      const auto *Limit = dyn_cast<ConstantInt>(Cmp->getOperand(1 - Side));
      // Comparing with zero, or for inequality, bounds nothing.
      if (!Limit || Limit->isZero() || Cmp->getPredicate() == ICmpInst::ICMP_NE ||
          !(S.value(Cmp->getOperand(Side)) & Bound))
        continue;
      SmallVector<const Instruction *, 4> Guards;
      Facts.guardUses(Cmp, Guards);
      for (const Instruction *G : Guards)
        if (!isa<SelectInst>(G) && Facts.guardDominates(*G, Head) &&
            boundsFromAbove(Facts, *Cmp, Side, *G, Head))
          return true;
    }
  }
  return false;
}

// Whether a loop bound's known range is small enough for any caller, as
// n % 1200 is.
static bool smallRange(const Value *Bound) {
  constexpr uint64_t Small = 65536;
  if (!Bound->getType()->isIntegerTy())
    return false;
  ConstantRange Range = computeConstantRange(Bound, /*UseInstrInfo=*/true);
  return !Range.isFullSet() && Range.getUnsignedMax().ule(Small);
}

void Analysis::loops(const Entry &E, const Function &F, const FlowState &S, const Path &Calls) {
  if (!on("input-bound-loop"))
    return;
  LoopInfo LI(Facts.dominators(F));
  for (const Loop *L : LI.getLoopsInPreorder()) {
    SmallVector<BasicBlock *, 4> Exiting;
    L->getExitingBlocks(Exiting);
    for (const BasicBlock *Block : Exiting) {
      const auto *Br = dyn_cast<BranchInst>(Block->getTerminator());
      // The contract's own loop: its exit branch is in the contract's code,
      // though the comparison may be an inlined library operator.
      if (!Br || !Br->isConditional() || !Facts.inUserCode(*Br))
        continue;
      // The comparisons the exit depends on, through && and ||.
      SmallVector<const Value *, 4> Conditions = {Br->getCondition()};
      Mask Bound = 0;
      for (size_t Next = 0; Next < Conditions.size() && Next < 8; ++Next) {
        const auto *Cond = dyn_cast<Instruction>(Conditions[Next]);
        if (Cond && (isa<SelectInst>(Cond) || Cond->getOpcode() == Instruction::And ||
                     Cond->getOpcode() == Instruction::Or)) {
          for (const Value *Operand : Cond->operands())
            if (Operand->getType()->isIntegerTy(1))
              Conditions.push_back(Operand);
          continue;
        }
        const auto *Cmp = dyn_cast_or_null<ICmpInst>(Cond);
        if (!Cmp)
          continue;
        for (unsigned Side = 0; Side < 2; ++Side) {
          const Value *Fixed = Cmp->getOperand(Side), *Moving = Cmp->getOperand(1 - Side);
          if (L->isLoopInvariant(Fixed) && !L->isLoopInvariant(Moving) && !smallRange(Fixed))
            Bound |= S.value(Fixed) & (AllParameters | InputBit);
        }
      }
      if (!Bound || boundChecked(Facts, *L, S, Bound))
        continue;
      Path P = Calls;
      P.push_back(Br);
      Findings.push_back(finding("input-bound-loop", &E, P,
                                 "loop runs as many times as " + origin(Bound, E) +
                                     " says, and no bound on it is checked before the loop"));
      break;
    }
  }
}

static unsigned sourceKinds(Mask M) {
  unsigned Kinds = 0;
  if (M & AllParameters)
    Kinds |= SourceParameters;
  if (M & InputBit)
    Kinds |= SourceInput;
  if (M & StorageBit)
    Kinds |= SourceStorage;
  return Kinds;
}

void Analysis::taintFlows(const Entry &E, const FlowState &S, const Path &Calls) {
  if (!on("taint-flow"))
    return;
  for (const SinkHit &H : S.Hits) {
    if (H.Category < FirstTaintSink)
      continue;
    const TaintSink &Sink = C.Sinks[H.Category - FirstTaintSink];
    unsigned Kinds = sourceKinds(H.Flow) & Sink.Sources & C.TaintSources;
    if (!Kinds)
      continue;
    Mask Shown = (Kinds & SourceParameters ? AllParameters & H.Flow : 0) |
                 (Kinds & SourceInput ? InputBit : 0) | (Kinds & SourceStorage ? StorageBit : 0);
    Path P = Calls;
    P.insert(P.end(), H.Path.begin(), H.Path.end());
    Findings.push_back(finding("taint-flow", &E, P,
                               "action '" + E.Action + "' passes data from " + origin(Shown, E) +
                                   " to " + Sink.What + " with no sanitizer on the way"));
  }
}

} // namespace zo::vetter::detail
