//===- Analyzer.cpp - The contract security analysis ----------------------===//

#include "Analyzer.h"

#include "Flow.h"
#include "IRFacts.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/ConstantRange.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"

#include <functional>
#include <map>
#include <optional>

using namespace llvm;

namespace zo::vetter {

Expected<std::unique_ptr<Module>> loadModule(StringRef Path, LLVMContext &Context) {
  SMDiagnostic Diagnostic;
  std::unique_ptr<Module> M = parseIRFile(Path, Diagnostic, Context);
  if (!M)
    return createStringError(inconvertibleErrorCode(), Twine(Diagnostic.getLineNo()) + ":" +
                                                           Twine(Diagnostic.getColumnNo() + 1) +
                                                           ": " + Diagnostic.getMessage());
  std::string Problems;
  raw_string_ostream OS(Problems);
  if (verifyModule(*M, &OS)) {
    StringRef First = StringRef(OS.str()).split('\n').first;
    return createStringError(inconvertibleErrorCode(), "invalid IR: " + First);
  }
  return M;
}

void optimizeIfUnoptimized(Module &M) {
  bool Unoptimized =
      any_of(M, [](const Function &F) { return F.hasFnAttribute(Attribute::OptimizeNone); });
  if (!Unoptimized)
    return;
  for (Function &F : M) {
    F.removeFnAttr(Attribute::OptimizeNone);
    F.removeFnAttr(Attribute::NoInline);
  }
  LoopAnalysisManager LAM;
  FunctionAnalysisManager FAM;
  CGSCCAnalysisManager CGAM;
  ModuleAnalysisManager MAM;
  PassBuilder PB;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  ModulePassManager MPM = PB.buildPerModuleDefaultPipeline(OptimizationLevel::O1);
  MPM.run(M, MAM);
}

namespace {

struct Entry {
  std::string Action;
  const Function *F = nullptr;
  std::vector<Mask> Arguments;
  const abi::Action *Declared = nullptr;
  /// The parameters arrive encoded, not one per argument.
  bool Decoded = false;
  /// Where the action is defined.
  SourceLocation Definition;
};

using Path = std::vector<const Instruction *>;

class Analysis {
public:
  Analysis(Module &M, const abi::Interface &Interface, const Config &C,
           const std::set<std::string> &Enabled)
      : M(M), Interface(Interface), C(C), Enabled(Enabled), Facts(M, C), Flow(Facts) {}

  std::vector<Finding> run();

private:
  bool on(StringRef Id) const { return Enabled.count(Id.str()); }
  void findEntries();
  const Function *actionFunction(StringRef Name);
  const Function *actionRunner(StringRef Name);

  Finding finding(StringRef Id, const Entry *E, const Path &P, std::string Message);
  std::string origin(Mask M, const Entry &E) const;

  // missing-auth
  bool isAuthQuery(const Instruction &I);
  void computeAuthFunctions();
  bool authChecked(const Instruction &I);
  std::optional<Path> unguardedWrite(const Function &F);
  const GlobalVariable *tableObject(const Instruction &I);
  std::string tableNamedBy(const Instruction &I);
  std::string tableOf(const Path &P);
  void missingAuth(const Entry &E);
  void uncheckedAuth();

  // Visits the functions an action reaches, with the taint of their
  // arguments in that action.
  void visit(const Entry &E, const Function &F, const std::vector<Mask> &Arguments, Path Calls);
  bool compared(const Instruction &At, ArrayRef<const Value *> Operands, bool After);
  bool cannotWrap(const BinaryOperator &B);
  void arithmetic(const Entry &E, const BinaryOperator &B, const FlowState &S, const Path &Calls);
  void division(const Entry &E, const BinaryOperator &B, const FlowState &S, const Path &Calls);
  void loops(const Entry &E, const Function &F, const FlowState &S, const Path &Calls);
  void taintFlows(const Entry &E, const FlowState &S, const Path &Calls);

  void nondeterminism(const Entry &E);
  void stackFrames();

  Module &M;
  const abi::Interface &Interface;
  const Config &C;
  const std::set<std::string> &Enabled;
  ModuleFacts Facts;
  FlowEngine Flow;
  std::vector<Entry> Entries;
  std::set<const Function *> EntryFunctions;
  std::vector<Finding> Findings;

  std::set<const Function *> AuthEnsuring, AuthQuerying;
  std::map<const Function *, std::optional<Path>> Unguarded;
  std::set<const Function *> UnguardedInProgress;
  std::set<std::pair<const Function *, std::vector<Mask>>> Visited;
};

const Value *stripCasts(const Value *V) {
  while (const auto *Cast = dyn_cast<CastInst>(V))
    V = Cast->getOperand(0);
  return V;
}

const Function *Analysis::actionFunction(StringRef Name) {
  const Function *Best = nullptr;
  for (const Function &F : M) {
    const DISubprogram *SP = F.getSubprogram();
    if (F.isDeclaration() || !SP || SP->getName() != Name ||
        isa_and_nonnull<DIType>(SP->getScope()))
      continue;
    StringRef Qualified = Facts.nameOf(F);
    if (Qualified == Name || Qualified == ("(anonymous namespace)::" + Name).str())
      return &F;
    Best = &F;
  }
  return Best;
}

// The name in "...run<&(ns::name(args))>(...)": the action a runner runs.
static std::string runnerAction(StringRef Symbol) {
  std::string Text = demangle(Symbol.str());
  size_t At = Text.find("<&");
  if (At == std::string::npos)
    return "";
  StringRef Rest = StringRef(Text).substr(At + 2).ltrim('(');
  StringRef Name = Rest.take_until([](char Ch) { return Ch == '(' || Ch == '>' || Ch == ','; });
  size_t Colons = Name.rfind("::");
  return (Colons == StringRef::npos ? Name : Name.substr(Colons + 2)).str();
}

const Function *Analysis::actionRunner(StringRef Name) {
  if (C.ActionRunner.empty())
    return nullptr;
  for (const Function &F : M)
    if (!F.isDeclaration() && Facts.nameOf(F) == C.ActionRunner &&
        runnerAction(F.getName()) == Name)
      return &F;
  return nullptr;
}

void Analysis::findEntries() {
  for (const abi::Action &A : Interface.Actions) {
    Entry E;
    E.Action = A.Name;
    E.Declared = &A;
    if ((E.F = actionFunction(A.Name))) {
      unsigned Param = 0;
      for (const Argument &Arg : E.F->args())
        E.Arguments.push_back(Arg.hasStructRetAttr() ? 0 : parameterBit(Param++));
      E.Definition = Facts.definition(*E.F);
    } else if ((E.F = actionRunner(A.Name))) {
      E.Decoded = true;
      E.Arguments.assign(E.F->arg_size(), parameterBit(ParameterBits - 1));
      // The action was inlined into its runner: its definition is that of
      // the subprogram of its name that the runner's code came from.
      for (const Instruction &I : instructions(*E.F))
        for (const DILocation *L = I.getDebugLoc().get(); L && !E.Definition.Line;
             L = L->getInlinedAt())
          if (const DISubprogram *SP = L->getScope()->getSubprogram();
              SP->getName() == A.Name && !isa_and_nonnull<DIType>(SP->getScope()))
            E.Definition = {SP->getFilename().str(), SP->getDirectory().str(), SP->getLine(), 0};
    } else {
      continue;
    }
    EntryFunctions.insert(E.F);
    Entries.push_back(std::move(E));
  }
}

std::string Analysis::origin(Mask M, const Entry &E) const {
  std::vector<std::string> Parts;
  if (M & AllParameters) {
    if (E.Decoded || !E.Declared) {
      Parts.push_back("its parameters");
    } else {
      std::vector<std::string> Names;
      for (unsigned I = 0; I < E.Declared->Params.size() && I < ParameterBits; ++I)
        if (M & parameterBit(I))
          Names.push_back("'" + E.Declared->Params[I].Name + "'");
      std::string Joined = Names.empty() ? "its parameters" : Names[0];
      for (size_t I = 1; I < Names.size(); ++I)
        Joined += (I + 1 == Names.size() ? " and " : ", ") + Names[I];
      Parts.push_back((Names.size() > 1 ? "parameters " : "parameter ") + Joined);
    }
  }
  if (M & InputBit)
    Parts.push_back("the call input");
  if (M & StorageBit)
    Parts.push_back("storage");
  std::string Out;
  for (size_t I = 0; I < Parts.size(); ++I)
    Out += (I == 0 ? "" : I + 1 == Parts.size() ? " and " : ", ") + Parts[I];
  return Out.empty() ? "its input" : Out;
}

Finding Analysis::finding(StringRef Id, const Entry *E, const Path &P, std::string Message) {
  const DetectorInfo *D = findDetector(Id);
  Finding F;
  F.Detector = Id.str();
  F.Level = effectiveSeverity(*D, C);
  F.Trust = D->Trust;
  F.Message = std::move(Message);
  if (E) {
    F.Action = E->Action;
    F.AlsoSilencedAt.push_back(E->Definition);
  }
  // The contract's own frames along the path, outermost first.
  std::vector<Frame> Frames;
  for (const Instruction *I : P)
    for (const Frame &Each : ModuleFacts::frames(I->getDebugLoc().get()))
      if (Each.Where.Line && !Facts.isLibraryFile(Each.Where))
        Frames.push_back(Each);
  if (Frames.empty()) {
    const Function &Where = *P.back()->getFunction();
    F.Where = Facts.definition(Where);
    if (F.Where.File.empty())
      F.Where.File = M.getSourceFileName();
    F.Function = Facts.displayName(Where);
    return F;
  }
  F.Where = Frames.back().Where;
  F.Function = Facts.displayName(Frames.back().Scope);
  for (size_t I = 0; I + 1 < Frames.size(); ++I) {
    std::string Caller = Facts.displayName(Frames[I].Scope);
    std::string Callee = Facts.displayName(Frames[I + 1].Scope);
    if (Caller == Callee)
      continue;
    std::string Text = "'" + Caller + "' calls '" + Callee + "' here";
    if (I == 0 && E)
      Text = "action " + Text;
    F.Notes.push_back({Frames[I].Where, Text});
  }
  return F;
}

//===----------------------------------------------------------------------===//
// missing-auth and unchecked-auth
//===----------------------------------------------------------------------===//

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

bool Analysis::authChecked(const Instruction &I) {
  const Function &F = *I.getFunction();
  for (const Instruction &Check : instructions(F)) {
    const Function *Callee = ModuleFacts::callee(Check);
    if (Callee && (AuthEnsuring.count(Callee) || Facts.calls(Check, C.AuthChecks)) &&
        Facts.dominators(F).dominates(&Check, &I))
      return true;
    if (isa<CallBase>(Check) && isAuthQuery(Check)) {
      SmallVector<const Instruction *, 4> Guards;
      Facts.guardUses(&Check, Guards);
      for (const Instruction *G : Guards)
        if (!isa<SelectInst>(G) && Facts.guardDominates(*G, I))
          return true;
    }
  }
  return false;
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
  auto Known = Unguarded.find(&F);
  if (Known != Unguarded.end())
    return Known->second;
  if (!UnguardedInProgress.insert(&F).second)
    return std::nullopt;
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
      std::optional<Path> Inner = unguardedWrite(*Callee);
      if (Inner && !authChecked(I)) {
        Found = Path{&I};
        Found->insert(Found->end(), Inner->begin(), Inner->end());
        break;
      }
    }
  }
  UnguardedInProgress.erase(&F);
  return Unguarded[&F] = Found;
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
      if (!isa<CallBase>(I) || !Facts.calls(I, C.AuthQueries) || !Facts.inUserCode(I))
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
      std::string Query = Facts.displayName(*ModuleFacts::callee(I));
      Findings.push_back(finding("unchecked-auth", nullptr, {&I},
                                 "the result of '" + Query +
                                     "' guards nothing: the call goes on whether or not "
                                     "the account authorized it"));
    }
  }
}

//===----------------------------------------------------------------------===//
// arith-overflow, div-by-input, input-bound-loop, taint-flow
//===----------------------------------------------------------------------===//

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
    // A counter's increment cannot reach the end of its range; adding a
    // negative constant is a subtraction that can.
    if ((LC && !LC->isNegative()) || (RC && !RC->isNegative()))
      return;
    Kind = (LC || RC) ? "subtraction" : "addition";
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
  if (Checked)
    return;
  Path P = Calls;
  P.push_back(&B);
  std::string Name = ModuleFacts::variableName(stripCasts(Divisor));
  bool Remainder = Op == Instruction::URem || Op == Instruction::SRem;
  Findings.push_back(finding("div-by-input", &E, P,
                             std::string(Remainder ? "remainder" : "division") + " by " +
                                 (Name.empty() ? "a value" : "'" + Name + "'") + " from " +
                                 origin(From, E) + " that is never checked: a zero divisor traps"));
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
        if (!isa<SelectInst>(G) && Facts.guardDominates(*G, Head))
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

//===----------------------------------------------------------------------===//
// nondeterminism and stack-frame
//===----------------------------------------------------------------------===//

static bool usesFloatingPoint(const Instruction &I) {
  if (isa<DbgInfoIntrinsic>(I))
    return false;
  if (I.getType()->isFPOrFPVectorTy())
    return true;
  return any_of(I.operands(), [](const Value *Op) { return Op->getType()->isFPOrFPVectorTy(); });
}

void Analysis::nondeterminism(const Entry &E) {
  std::map<const Function *, Path> Reached = {{E.F, {}}};
  std::vector<const Function *> Work = {E.F};
  // Floating point is reported once per function of the contract.
  std::set<std::string> UsesFloat;
  while (!Work.empty()) {
    const Function *F = Work.back();
    Work.pop_back();
    Path Calls = Reached[F];
    for (const Instruction &I : instructions(*F)) {
      const Function *Callee = ModuleFacts::callee(I);
      Path P = Calls;
      P.push_back(&I);
      if (Callee && Facts.calls(I, C.Nondeterministic)) {
        Findings.push_back(finding("nondeterminism", &E, P,
                                   "action '" + E.Action + "' calls '" + Facts.nameOf(*Callee) +
                                       "', whose result differs between nodes"));
      } else if (usesFloatingPoint(I) && Facts.inUserCode(I)) {
        Finding Found = finding("nondeterminism", &E, P,
                                "action '" + E.Action +
                                    "' uses floating point, whose results may differ between "
                                    "nodes");
        if (UsesFloat.insert(Found.Function).second)
          Findings.push_back(std::move(Found));
      }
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
    uint64_t Frame = 0, Largest = 0;
    const AllocaInst *Biggest = nullptr;
    for (const Instruction &I : F.getEntryBlock()) {
      const auto *Alloca = dyn_cast<AllocaInst>(&I);
      if (!Alloca || !Alloca->isStaticAlloca())
        continue;
      Optional<TypeSize> Size = Alloca->getAllocationSizeInBits(DL);
      uint64_t Bytes = Size ? Size->getFixedSize() / 8 : 0;
      Frame += alignTo(Bytes, 8);
      if (Bytes > Largest) {
        Largest = Bytes;
        Biggest = Alloca;
      }
    }
    if (Frame <= C.StackSize)
      continue;
    SourceLocation Definition = Facts.definition(F);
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
    findDbgUsers(Declares, const_cast<AllocaInst *>(Biggest));
    for (DbgVariableIntrinsic *Declare : Declares) {
      const DILocalVariable *Var = Declare->getVariable();
      if (!Var || !Var->getLine())
        continue;
      SourceLocation At{Var->getFilename().str(), Var->getDirectory().str(), Var->getLine(), 0};
      if (Facts.isLibraryFile(At))
        continue;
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

std::vector<Finding> Analysis::run() {
  findEntries();
  if (on("missing-auth") || on("unchecked-auth"))
    computeAuthFunctions();
  for (const Entry &E : Entries) {
    if (on("missing-auth"))
      missingAuth(E);
    if (on("arith-overflow") || on("div-by-input") || on("input-bound-loop") || on("taint-flow")) {
      // Each action sees the helpers it shares with others anew.
      Visited.clear();
      visit(E, *E.F, E.Arguments, {});
    }
    if (on("nondeterminism"))
      nondeterminism(E);
  }
  if (on("unchecked-auth"))
    uncheckedAuth();
  if (on("stack-frame"))
    stackFrames();
  dropSilenced(Findings);
  sortAndUnique(Findings);
  return std::move(Findings);
}

} // namespace

std::vector<Finding> analyze(Module &M, const abi::Interface &Interface, const Config &C,
                             const std::set<std::string> &Enabled) {
  return Analysis(M, Interface, C, Enabled).run();
}

} // namespace zo::vetter
