//===- AuthDetectors.cpp - Authorization checks, missing and unused -------===//

#include "Analysis.h"

#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"

#include <algorithm>
#include <cstdint>
#include <functional>

using namespace llvm;

namespace zo::vetter::detail {

bool Analysis::isAuthQuery(const Instruction &I) {
  const Function *F = ModuleFacts::callee(I);
  return F && (AuthQuerying.count(F) || Facts.calls(I, C.AuthQueries));
}

// Whether \p V is computed from an authorization query's result.
static bool fromAuthQuery(const Value *V, const std::function<bool(const Instruction &)> &Query,
                          unsigned Depth = 0) {
  const auto *I = dyn_cast<Instruction>(V);
  if (!I || Depth > 6)
    return false;
  if (isa<CallBase>(I))
    return Query(*I);
  if (isa<CastInst>(I) || isa<CmpInst>(I) || isa<BinaryOperator>(I) || isa<PHINode>(I) ||
      isa<SelectInst>(I) || isa<FreezeInst>(I))
    return any_of(I->operands(),
                  [&](const Value *Op) { return fromAuthQuery(Op, Query, Depth + 1); });
  return false;
}

namespace {
/// Where an authorization query's result, true, lets execution on: the
/// edges of branches taken when it holds, and the guard calls and
/// assumptions it passes.
struct AuthPassed {
  SmallPtrSet<const Instruction *, 8> Stops;
  ModuleFacts::BlockEdges Edges;
};
} // namespace

// Follows a query's result through negations, extensions and and/or to the
// branches and guards it decides, knowing which way means "authorized".
static void collectPassed(const Value *Query, ModuleFacts &Facts, AuthPassed &Out) {
  const Config &C = Facts.config();
  SmallVector<std::pair<const Value *, bool>, 8> Work = {{Query, true}};
  std::set<std::pair<const Value *, bool>> Seen;
  while (!Work.empty()) {
    auto [V, Holds] = Work.pop_back_val();
    if (!Seen.insert({V, Holds}).second || Seen.size() > 64)
      continue;
    for (const User *U : V->users()) {
      const auto *I = dyn_cast<Instruction>(U);
      if (!I)
        continue;
      if (const auto *Br = dyn_cast<BranchInst>(I)) {
        if (Br->isConditional())
          Out.Edges.insert({Br->getParent(), Br->getSuccessor(Holds ? 0 : 1)});
      } else if (const auto *Cmp = dyn_cast<ICmpInst>(I)) {
        const auto *Zero = dyn_cast<ConstantInt>(Cmp->getOperand(1));
        if (Zero && Zero->isZero() && Cmp->isEquality())
          Work.push_back({I, Cmp->getPredicate() == CmpInst::ICMP_EQ ? !Holds : Holds});
      } else if (I->getOpcode() == Instruction::Xor) {
        const auto *One = dyn_cast<ConstantInt>(I->getOperand(1));
        if (One && One->isOne() && I->getType()->isIntegerTy(1))
          Work.push_back({I, !Holds});
      } else if (isa<CastInst>(I) || isa<PHINode>(I) || isa<FreezeInst>(I) ||
                 (isa<SelectInst>(I) && I->getType()->isIntegerTy(1)) ||
                 (isa<BinaryOperator>(I) && I->getType()->isIntegerTy(1))) {
        Work.push_back({I, Holds});
      } else if (Holds && (Facts.calls(*I, C.Guards) || isa<AssumeInst>(I))) {
        Out.Stops.insert(I);
      }
    }
  }
}

bool Analysis::authChecked(const Instruction &I) {
  const Function &F = *I.getFunction();
  AuthPassed Passed;
  for (const Instruction &Check : instructions(F)) {
    const Function *Callee = ModuleFacts::callee(Check);
    if (Callee && (AuthEnsuring.count(Callee) || Facts.calls(Check, C.AuthChecks))) {
      if (Facts.dominators(F).dominates(&Check, &I))
        return true;
      Passed.Stops.insert(&Check);
    }
    if (isa<CallBase>(Check) && isAuthQuery(Check)) {
      SmallVector<const Instruction *, 4> Guards;
      Facts.guardUses(&Check, Guards);
      for (const Instruction *G : Guards)
        if (!isa<SelectInst>(G) && Facts.guardDominates(*G, I))
          return true;
      collectPassed(&Check, Facts, Passed);
    }
  }
  if (Passed.Stops.empty() && Passed.Edges.empty())
    return false;
  // Checks that pass on different ways ("owner or admin") guard together
  // what cannot be reached from the entry but through one of them.
  return !Facts.reachableAvoiding(I, Passed.Edges, Passed.Stops);
}

void Analysis::computeAuthFunctions() {
  auto Query = [&](const Instruction &I) { return isAuthQuery(I); };
  for (bool Changed = true; Changed;) {
    Changed = false;
    for (const Function &F : M) {
      if (F.isDeclaration())
        continue;
      SmallVector<const ReturnInst *, 4> Returns;
      for (const Instruction &I : instructions(F))
        if (const auto *Ret = dyn_cast<ReturnInst>(&I))
          Returns.push_back(Ret);
      if (Returns.empty())
        continue;
      if (!AuthQuerying.count(&F) && F.getReturnType()->isIntegerTy() &&
          any_of(Returns,
                 [&](const ReturnInst *R) { return fromAuthQuery(R->getReturnValue(), Query); }))
        Changed |= AuthQuerying.insert(&F).second;
      if (!AuthEnsuring.count(&F) &&
          all_of(Returns, [&](const ReturnInst *R) { return authChecked(*R); }))
        Changed |= AuthEnsuring.insert(&F).second;
    }
  }
}

std::optional<Path> Analysis::unguardedWrite(const Function &F) {
  size_t Reentered;
  return unguardedWrite(F, Reentered);
}

// \p Reentered is the depth of the outermost function in progress that the
// search met again. An answer that met one above \p F is incomplete: that
// function's other writes were not looked at yet, so it is not kept.
std::optional<Path> Analysis::unguardedWrite(const Function &F, size_t &Reentered) {
  Reentered = SIZE_MAX;
  auto Known = Unguarded.find(&F);
  if (Known != Unguarded.end())
    return Known->second;
  auto [Progress, Started] = UnguardedInProgress.try_emplace(&F, UnguardedInProgress.size());
  size_t Depth = Progress->second;
  if (!Started) {
    Reentered = Depth;
    return std::nullopt;
  }
  std::optional<Path> Found;
  for (const Instruction &I : instructions(F)) {
    const Function *Callee = ModuleFacts::callee(I);
    if (!Callee || Callee->isIntrinsic())
      continue;
    if (Facts.calls(I, C.StorageWrites)) {
      if (!authChecked(I)) {
        Found = Path{&I};
        break;
      }
    } else if (!Callee->isDeclaration() && !AuthEnsuring.count(Callee)) {
      size_t InnerReentered;
      std::optional<Path> Inner = unguardedWrite(*Callee, InnerReentered);
      Reentered = std::min(Reentered, InnerReentered);
      if (Inner && !authChecked(I)) {
        Found = Path{&I};
        Found->insert(Found->end(), Inner->begin(), Inner->end());
        break;
      }
    }
  }
  UnguardedInProgress.erase(&F);
  if (Found || Reentered >= Depth)
    Unguarded[&F] = Found;
  return Found;
}

static std::string tableVariable(const GlobalVariable &G) {
  SmallVector<DIGlobalVariableExpression *, 1> Debug;
  G.getDebugInfo(Debug);
  if (!Debug.empty())
    return Debug.front()->getVariable()->getName().str();
  std::string Plain = demangle(G.getName().str());
  size_t Colons = Plain.rfind("::");
  return Colons == std::string::npos ? Plain : Plain.substr(Colons + 2);
}

// The global a call of a table method is made on, if it is one.
const GlobalVariable *Analysis::tableObject(const Instruction &I) {
  const auto *Call = dyn_cast<CallBase>(&I);
  const Function *Callee = ModuleFacts::callee(I);
  if (!Call || !Callee || !Call->arg_size() || !nameMatches(Facts.nameOf(*Callee), C.TableClass))
    return nullptr;
  return dyn_cast<GlobalVariable>(objectOf(Call->getArgOperand(0)));
}

// The table that code of a table method names: a table global, or, once
// the compiler folded the table away, the string its keys start with.
std::string Analysis::tableNamedBy(const Instruction &I) {
  if (const GlobalVariable *G = tableObject(I))
    return tableVariable(*G);
  std::string TableType = "class." + C.TableClass;
  for (const Value *Operand : I.operands()) {
    const auto *G = dyn_cast<GlobalVariable>(getUnderlyingObject(Operand));
    if (!G)
      continue;
    if (auto *Type = dyn_cast<StructType>(G->getValueType()))
      if (Type->hasName() && Type->getName().startswith(TableType))
        return tableVariable(*G);
    const auto *Text =
        G->hasInitializer() ? dyn_cast<ConstantDataSequential>(G->getInitializer()) : nullptr;
    if (Text && Text->isCString())
      for (const abi::Table &T : Interface.Tables)
        if (Text->getAsCString() == T.Name)
          return T.Name;
  }
  return "";
}

// The table a write goes to, from the table method on its path, called or
// inlined.
std::string Analysis::tableOf(const Path &P) {
  if (C.TableClass.empty())
    return "";
  for (const Instruction *I : P)
    if (const GlobalVariable *G = tableObject(*I))
      return tableVariable(*G);
  SmallPtrSet<const DILocation *, 4> TableCalls;
  for (const DILocation *L = P.back()->getDebugLoc().get(); L; L = L->getInlinedAt())
    if (L->getInlinedAt() &&
        nameMatches(Facts.nameOf(*L->getScope()->getSubprogram()), C.TableClass))
      TableCalls.insert(L->getInlinedAt());
  auto InTable = [&](const Instruction &I) {
    if (nameMatches(Facts.nameOf(*I.getFunction()), C.TableClass))
      return true;
    for (const DILocation *L = I.getDebugLoc().get(); L; L = L->getInlinedAt())
      if (TableCalls.count(L))
        return true;
    return false;
  };
  // The functions to look in: those of the path, and the table methods
  // they call.
  std::vector<const Function *> Scope;
  for (const Instruction *Step : P)
    Scope.push_back(Step->getFunction());
  for (size_t Next = 0; Next < Scope.size() && Next < 16; ++Next)
    for (const Instruction &I : instructions(*Scope[Next])) {
      if (!InTable(I))
        continue;
      if (std::string Name = tableNamedBy(I); !Name.empty())
        return Name;
      const Function *Callee = ModuleFacts::callee(I);
      if (Callee && !Callee->isDeclaration() && nameMatches(Facts.nameOf(*Callee), C.TableClass) &&
          !is_contained(Scope, Callee))
        Scope.push_back(Callee);
    }
  return "";
}

void Analysis::missingAuth(const Entry &E) {
  std::optional<Path> Write = unguardedWrite(*E.F);
  if (!Write)
    return;
  std::string Table = tableOf(*Write);

  std::string What = Table.empty() ? "storage" : "table '" + Table + "'";
  Findings.push_back(
      finding("missing-auth", &E, *Write,
              "action '" + E.Action + "' writes " + What + " without checking authorization"));
}

void Analysis::uncheckedAuth() {
  for (const Function &F : M) {
    if (F.isDeclaration())
      continue;
    for (const Instruction &I : instructions(F)) {
      if (!isa<CallBase>(I) || !isAuthQuery(I) || !Facts.inUserCode(I))
        continue;
      SmallVector<const Instruction *, 4> Guards;
      Facts.guardUses(&I, Guards);
      if (!Guards.empty())
        continue;
      // A result that is returned or kept is judged where it is used.
      bool Escapes = false;
      SmallVector<const Value *, 8> Work = {&I};
      SmallPtrSet<const Value *, 16> Seen;
      while (!Work.empty() && !Escapes) {
        const Value *V = Work.pop_back_val();
        if (!Seen.insert(V).second)
          continue;
        for (const User *U : V->users()) {
          if (isa<ReturnInst>(U) || isa<StoreInst>(U) || isa<CallBase>(U) ||
              isa<InsertValueInst>(U))
            Escapes = true;
          else if (isa<Instruction>(U))
            Work.push_back(U);
        }
      }
      if (Escapes)
        continue;
      std::string Query = Facts.nameOf(*ModuleFacts::callee(I));
      Findings.push_back(finding("unchecked-auth", nullptr, {&I},
                                 "the result of '" + Query +
                                     "' guards nothing: the call goes on whether or not "
                                     "the account authorized it"));
    }
  }
}

} // namespace zo::vetter::detail
