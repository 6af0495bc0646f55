//===- ResourceDetectors.cpp - Nondeterminism and stack frames ------------===//

#include "Analysis.h"

#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"

#include <algorithm>

using namespace llvm;

namespace zo::vetter::detail {

// Whether \p Alloca is live only between lifetime markers, so that slots
// whose lifetimes do not overlap share their bytes of the frame.
static bool hasLifetimeMarkers(const AllocaInst &Alloca) {
  // Follows the slot through bitcasts and all-zero-index GEPs, which still point at its first
  // byte; a lifetime.start found anywhere on that chain counts, and other users are not followed.
  SmallVector<const Value *, 4> Work = {&Alloca};
  while (!Work.empty()) {
    const Value *V = Work.pop_back_val();
    for (const User *U : V->users()) {
      if (const auto *Marker = dyn_cast<IntrinsicInst>(U)) {
        if (Marker->getIntrinsicID() == Intrinsic::lifetime_start)
          return true;
      } else if (isa<BitCastInst>(U) ||
                 (isa<GetElementPtrInst>(U) && cast<GetElementPtrInst>(U)->hasAllZeroIndices())) {
        Work.push_back(U);
      }
    }
  }
  return false;
}

static bool usesFloatingPoint(const Instruction &I) {
  if (isa<DbgInfoIntrinsic>(I))
    return false;
  if (I.getType()->isFPOrFPVectorTy())
    return true;
  // An instruction with an integer result but a float operand, such as a float compare or a
  // float-to-integer conversion, counts too.
  return any_of(I.operands(), [](const Value *Op) { return Op->getType()->isFPOrFPVectorTy(); });
}

void Analysis::nondeterminism(const Entry &E) {
  // Reached holds, for each function, the call path that first reached it from the entry; a
  // function is pushed only once, so recursion and shared callees end the walk.
  std::map<const Function *, Path> Reached = {{E.F, {}}};
  std::vector<const Function *> Work = {E.F};
  // Floating point is reported once per function of the contract.
  std::set<std::string> UsesFloat;
  while (!Work.empty()) {
    const Function *F = Work.back();
    Work.pop_back();
    // Each instruction's path extends this copy, so the stored path of F stays unchanged.
    Path Calls = Reached[F];
    for (const Instruction &I : instructions(*F)) {
      const Function *Callee = ModuleFacts::callee(I);
      Path P = Calls;
      P.push_back(&I);
      // The contract's own functions may be named like a clock or file
      // call ('open', 'read'); only the library's are those calls.
      bool LibraryCallee =
          Callee && (Callee->isDeclaration() || Facts.isLibraryFile(Facts.definition(*Callee)));
      // Each matching library call is reported, and such a call is not checked for floating point.
      if (LibraryCallee && Facts.calls(I, C.Nondeterministic)) {
        Findings.push_back(finding("nondeterminism", &E, P,
                                   "action '" + E.Action + "' calls '" + Facts.nameOf(*Callee) +
                                       "', whose result differs between nodes"));
      } else if (usesFloatingPoint(I) && Facts.inUserCode(I)) {
        Finding Found = finding("nondeterminism", &E, P,
                                "action '" + E.Action +
                                    "' uses floating point, whose results may differ between "
                                    "nodes");
        // Keyed by the reported function name: only the first float instruction in each function,
        // in instruction order, is kept.
        if (UsesFloat.insert(Found.Function).second)
          Findings.push_back(std::move(Found));
      }
      // Declarations have no body to walk, and a callee reached again keeps its first path.
      if (Callee && !Callee->isDeclaration() && !Reached.count(Callee)) {
        Reached[Callee] = P;
        Work.push_back(Callee);
      }
    }
  }
}

void Analysis::stackFrames() {
  const DataLayout &DL = M.getDataLayout();
  for (const Function &F : M) {
    if (F.isDeclaration())
      continue;
    // Slots with lifetime markers are counted as if none overlapped but
    // the largest: a bound from below, as stack colouring shares the rest.
    uint64_t Frame = 0, Largest = 0, LargestMarked = 0;
    const AllocaInst *Biggest = nullptr;
    // Only static allocas of the entry block are counted; dynamic ones are skipped.
    for (const Instruction &I : F.getEntryBlock()) {
      const auto *Alloca = dyn_cast<AllocaInst>(&I);
      if (!Alloca || !Alloca->isStaticAlloca())
        continue;
      Optional<TypeSize> Size = Alloca->getAllocationSizeInBits(DL);
      // An unknown size counts as 0 bytes. Each slot is rounded up to 8: unmarked slots of 12 and
      // 40 bytes give 16 + 40 = 56, marked ones of 100 and 64 add only 104, so the frame is 160.
      uint64_t Bytes = Size ? Size->getFixedSize() / 8 : 0;
      if (hasLifetimeMarkers(*Alloca))
        LargestMarked = std::max(LargestMarked, alignTo(Bytes, 8));
      else
        Frame += alignTo(Bytes, 8);
      // Biggest is the largest slot by raw bytes, marked or not; on a tie the first one is kept.
      if (Bytes > Largest) {
        Largest = Bytes;
        Biggest = Alloca;
      }
    }
    Frame += LargestMarked;
    // A frame exactly at the limit passes.
    if (Frame <= C.StackSize)
      continue;
    SourceLocation Definition = Facts.definition(F);
    // Library functions are skipped only when their definition has a line; functions without one
    // are still reported.
    if (Definition.Line && Facts.isLibraryFile(Definition))
      continue;
    Finding Found;
    const DetectorInfo &D = *findDetector("stack-frame");
    Found.Detector = D.Id;
    Found.Level = effectiveSeverity(D, C);
    Found.Trust = D.Trust;
    Found.Function = Facts.displayName(F);
    Found.Where =
        Definition.File.empty() ? SourceLocation{M.getSourceFileName(), "", 0, 0} : Definition;
    Found.Message = "function '" + Found.Function + "' needs a stack frame of " +
                    std::to_string(Frame) + " bytes, more than the " + std::to_string(C.StackSize) +
                    "-byte stack";
    SmallVector<DbgVariableIntrinsic *, 1> Declares;
    // Frame exceeds the limit only when some slot has nonzero bytes, so Biggest is set here.
    findDbgUsers(Declares, const_cast<AllocaInst *>(Biggest));
    for (DbgVariableIntrinsic *Declare : Declares) {
      const DILocalVariable *Var = Declare->getVariable();
      if (!Var || !Var->getLine())
        continue;
      SourceLocation At{Var->getFilename().str(), Var->getDirectory().str(), Var->getLine(), 0};
      if (Facts.isLibraryFile(At))
        continue;
      // The finding moves to the variable's declaration, while the definition stays a line where
      // an ignore comment silences it; only the first variable outside library files is used.
      Found.AlsoSilencedAt.push_back(Found.Where);
      Found.Where = At;
      Found.Notes.push_back({Definition, "in function '" + Found.Function + "'"});
      Found.Message +=
          ": '" + Var->getName().str() + "' alone takes " + std::to_string(Largest) + " bytes";
      break;
    }
    Findings.push_back(std::move(Found));
  }
}

} // namespace zo::vetter::detail
