//===- IRFacts.cpp - What the detectors ask of a module -------------------===//

#include "IRFacts.h"

#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/IntrinsicInst.h"

#include <cstdlib>

using namespace llvm;

namespace zo::vetter {

// Drops template argument lists and ABI tags: "a<b<c>>::f[abi:x]" -> "a::f".
static std::string withoutArguments(StringRef Name) {
  // Out keeps only characters outside every '<...>' and '[...]' nesting. Angles and Brackets count
  // the open levels of each. Tracing "a<b<c>>::f[abi:x]": the two '<' raise Angles to 2 and the
  // two '>' bring it back to 0. After "::f" is copied, '[' raises Brackets and ']' lowers it, so
  // Out is "a::f".
  std::string Out;
  int Angles = 0, Brackets = 0;
  for (char Ch : Name) {
    if (Ch == '<' && !Brackets) {
      ++Angles;
      continue;
    }
    // A '>' with no open '<' is not consumed here, so it falls through and is copied to Out.
    if (Ch == '>' && Angles && !Brackets) {
      --Angles;
      continue;
    }
    if (Ch == '[' && !Angles) {
      ++Brackets;
      continue;
    }
    if (Ch == ']' && Brackets) {
      --Brackets;
      continue;
    }
    if (!Angles && !Brackets)
      Out += Ch;
  }
  return Out;
}

std::string qualifiedName(StringRef Symbol) {
  // The demangler points into the text it was given while it is used.
  std::string Text = Symbol.str();
  ItaniumPartialDemangler D;
  // Text that does not start with "_Z" is never handed to the demangler. A nonzero partialDemangle
  // result means failure. A symbol that demangles to something other than a function is also
  // returned unchanged.
  if (!Symbol.startswith("_Z") || D.partialDemangle(Text.c_str()) || !D.isFunction())
    return Symbol.str();
  // A null buffer makes the demangler allocate the text, which is released with std::free. For a
  // context "ns::table<K, V>" and a base "set", the pieces become "ns::table" and "set", and
  // Result is "ns::table::set".
  std::string Result;
  size_t Size = 0;
  if (char *Context = D.getFunctionDeclContextName(nullptr, &Size)) {
    Result = withoutArguments(Context);
    std::free(Context);
  }
  // The previous call left the context's length in Size, so it is cleared before asking for the
  // base name.
  Size = 0;
  if (char *Base = D.getFunctionBaseName(nullptr, &Size)) {
    // A free function has an empty context, so no leading "::" is written.
    if (!Result.empty())
      Result += "::";
    Result += withoutArguments(Base);
    std::free(Base);
  }
  return Result;
}

ModuleFacts::ModuleFacts(Module &M, const Config &C) : M(M), C(C) {}

// Each function is demangled once; later lookups return the cached string from Names.
const std::string &ModuleFacts::nameOf(const Function &F) {
  auto Found = Names.find(&F);
  if (Found != Names.end())
    return Found->second;
  return Names[&F] = qualifiedName(F.getName());
}

std::string ModuleFacts::nameOf(const DISubprogram &SP) const {
  // When debug info has a linkage name, it is the mangled symbol, so it is qualified the same way
  // as a callee. Otherwise only the bare source name is left, with no scopes.
  if (!SP.getLinkageName().empty())
    return qualifiedName(SP.getLinkageName());
  return SP.getName().str();
}

const Function *ModuleFacts::callee(const Instruction &I) {
  const auto *Call = dyn_cast<CallBase>(&I);
  if (!Call)
    return nullptr;
  // stripPointerCasts lets a call through a cast of a function still name that function. Calls
  // through any other value, and instructions that are not calls, give null.
  return dyn_cast<Function>(Call->getCalledOperand()->stripPointerCasts());
}

bool ModuleFacts::calls(const Instruction &I, const std::vector<std::string> &List) {
  const Function *F = callee(I);
  // Intrinsics are excluded, so an llvm.* call never matches a configured name list.
  return F && !F->isIntrinsic() && nameListed(nameOf(*F), List);
}

static SourceLocation locationOf(const DILocation *L) {
  SourceLocation Where;
  Where.File = L->getFilename().str();
  Where.Directory = L->getDirectory().str();
  Where.Line = L->getLine();
  Where.Column = L->getColumn();
  return Where;
}

// The walk starts at the innermost location and follows inlined-at outward, inserting each frame
// at the front. For code of f inlined into g, which is inlined into h, the frames come out as h,
// g, f.
std::vector<Frame> ModuleFacts::frames(const DILocation *L) {
  std::vector<Frame> Out;
  for (; L; L = L->getInlinedAt())
    Out.insert(Out.begin(), Frame{locationOf(L), L->getScope()->getSubprogram()});
  return Out;
}

bool ModuleFacts::isLibraryFile(const SourceLocation &L) const {
  std::string Path = L.path();
  // The match is a substring test on the joined path, so a fragment matches anywhere in it. An
  // empty LibraryPaths means no file is library code.
  for (const std::string &Fragment : C.LibraryPaths)
    if (StringRef(Path).contains(Fragment))
      return true;
  return false;
}

bool ModuleFacts::inUserCode(const Instruction &I) const {
  const DILocation *L = I.getDebugLoc().get();
  return L && L->getLine() && !isLibraryFile(locationOf(L));
}

// Subprograms carry no column, so Column keeps its default. A function without debug info gets an
// empty location.
SourceLocation ModuleFacts::definition(const Function &F) const {
  SourceLocation Where;
  if (const DISubprogram *SP = F.getSubprogram()) {
    Where.File = SP->getFilename().str();
    Where.Directory = SP->getDirectory().str();
    Where.Line = SP->getLine();
  }
  return Where;
}

// Only a composite-type scope adds a prefix. Namespace scopes are left out, so a method of
// ns::table<K> displays as "table::set".
std::string ModuleFacts::displayName(const DISubprogram *SP) const {
  if (!SP)
    return "?";
  std::string Name = SP->getName().str();
  if (const auto *Type = dyn_cast_or_null<DICompositeType>(SP->getScope()))
    Name = withoutArguments(Type->getName()) + "::" + Name;
  return Name;
}

std::string ModuleFacts::displayName(const Function &F) const {
  if (const DISubprogram *SP = F.getSubprogram())
    return displayName(SP);
  return qualifiedName(F.getName());
}

// Trees[&F] creates an empty slot on first use. The tree is then built once and reused for every
// later query on F.
DominatorTree &ModuleFacts::dominators(const Function &F) {
  std::unique_ptr<DominatorTree> &Tree = Trees[&F];
  if (!Tree)
    Tree = std::make_unique<DominatorTree>(const_cast<Function &>(F));
  return *Tree;
}

bool ModuleFacts::guardDominates(const Instruction &G, const Instruction &I) {
  // A guard in another function never counts.
  if (G.getFunction() != I.getFunction())
    return false;
  DominatorTree &DT = dominators(*G.getFunction());
  // A branch guards what only one of its ways leads to, not what both
  // join again for, unless the other way fails first (check(false, ...)).
  if (const auto *Br = dyn_cast<BranchInst>(&G)) {
    // An unconditional branch, or one whose two ways go to the same block, decides nothing.
    if (!Br->isConditional() || Br->getSuccessor(0) == Br->getSuccessor(1))
      return false;
    SmallPtrSet<const Instruction *, 1> NoStops;
    return any_of(Br->successors(), [&](const BasicBlock *To) {
      return DT.dominates(BasicBlockEdge(G.getParent(), To), I.getParent()) ||
             !reachableAvoiding(I, {{G.getParent(), To}}, NoStops);
    });
  }
  if (isa<SwitchInst>(G))
    return G.getParent() != I.getParent() && DT.dominates(G.getParent(), I.getParent());
  // Guard calls and selects use instruction dominance, which inside one block means G comes first.
  return DT.dominates(&G, &I);
}

bool ModuleFacts::failsAlways(const Instruction &I) {
  const auto *Call = dyn_cast<CallBase>(&I);
  // Only calls to configured guards qualify, and only when their first argument is the constant
  // false (integer zero).
  if (!Call || !Call->arg_size() || !calls(I, C.Guards))
    return false;
  const auto *Condition = dyn_cast<ConstantInt>(Call->getArgOperand(0));
  return Condition && Condition->isZero();
}

// The search is depth-first over blocks from the entry, and Seen visits each block once. Edges
// listed in the set are never followed.
bool ModuleFacts::reachableAvoiding(const Instruction &I, const BlockEdges &Edges,
                                    const SmallPtrSetImpl<const Instruction *> &Stops) {
  const Function &F = *I.getFunction();
  SmallVector<const BasicBlock *, 16> Work = {&F.getEntryBlock()};
  SmallPtrSet<const BasicBlock *, 16> Seen;
  while (!Work.empty()) {
    const BasicBlock *B = Work.pop_back_val();
    if (!Seen.insert(B).second)
      continue;
    bool Stopped = false;
    for (const Instruction &Each : *B) {
      if (&Each == &I)
        return true;
      // The assignment records why the scan ended, so the block's successors are then skipped.
      if ((Stopped = Stops.count(&Each) || failsAlways(Each)))
        break;
    }
    if (Stopped)
      continue;
    for (const BasicBlock *To : successors(B))
      if (!Edges.count({B, To}))
        Work.push_back(To);
  }
  return false;
}

// Users of V are walked forward, and each deciding instruction found is added to Out. Values
// derived from V are expanded in turn.
void ModuleFacts::guardUses(const Value *V, SmallVectorImpl<const Instruction *> &Out) {
  SmallVector<std::pair<const Value *, unsigned>, 8> Work = {{V, 0}};
  SmallPtrSet<const Value *, 16> Seen;
  while (!Work.empty()) {
    auto [Each, Depth] = Work.pop_back_val();
    // Depth counts the steps taken from V. Values more than six steps away are not expanded, and
    // Seen keeps phi cycles from looping.
    if (!Seen.insert(Each).second || Depth > 6)
      continue;
    for (const User *U : Each->users()) {
      const auto *I = dyn_cast<Instruction>(U);
      if (!I)
        continue;
      // A conditional branch can use a value only as its condition, so any such user is a guard.
      if (const auto *Br = dyn_cast<BranchInst>(I)) {
        if (Br->isConditional())
          Out.push_back(Br);
      } else if (const auto *Sel = dyn_cast<SelectInst>(I)) {
        // A select of booleans is && or ||: what it decides is decided
        // further on.
        if (Sel->getCondition() == Each && !Sel->getType()->isIntegerTy(1))
          Out.push_back(Sel);
        else
          Work.push_back({I, Depth + 1});
      } else if (isa<SwitchInst>(I)) {
        // A switch's only value operand is its condition.
        Out.push_back(I);
      } else if (calls(*I, C.Guards)) {
        // A configured guard call counts whichever of its arguments carries the value.
        Out.push_back(I);
      } else if (const auto *Assume = dyn_cast<IntrinsicInst>(I)) {
        // An llvm.assume counts as a guard; other intrinsics are neither recorded nor followed.
        if (Assume->getIntrinsicID() == Intrinsic::assume)
          Out.push_back(I);
      } else if (isa<CastInst>(I) || isa<CmpInst>(I) || isa<PHINode>(I) ||
                 isa<ExtractValueInst>(I) || isa<FreezeInst>(I) ||
                 (isa<BinaryOperator>(I) && I->getType()->isIntegerTy(1))) {
        // The boolean binary operators followed here are and, or and xor on i1 values, which
        // combine conditions.
        Work.push_back({I, Depth + 1});
      }
    }
  }
}

std::string ModuleFacts::variableName(const Value *V) {
  SmallVector<DbgVariableIntrinsic *, 2> Uses;
  // findDbgUsers takes a non-const value. The first named local variable among the debug
  // intrinsics is returned.
  findDbgUsers(Uses, const_cast<Value *>(V));
  for (DbgVariableIntrinsic *Use : Uses)
    if (DILocalVariable *Var = Use->getVariable())
      if (!Var->getName().empty())
        return Var->getName().str();
  return "";
}

} // namespace zo::vetter
