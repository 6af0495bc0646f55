//===- Analyzer.cpp - The contract security analysis ----------------------===//

#include "Analyzer.h"

#include "Analysis.h"

#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/DebugInfo.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"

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
  // verifyModule returns true when the module is broken; its full report goes to the string
  // stream, and only the report's first line is kept in the error.
  if (verifyModule(*M, &OS)) {
    StringRef First = StringRef(OS.str()).split('\n').first;
    return createStringError(inconvertibleErrorCode(), "invalid IR: " + First);
  }
  return M;
}

void optimizeIfUnoptimized(Module &M) {
  // One optnone function is enough to treat the whole module as unoptimized; a module with none is
  // returned untouched, so optimized IR is never run through the pipeline again.
  bool Unoptimized =
      any_of(M, [](const Function &F) { return F.hasFnAttribute(Attribute::OptimizeNone); });
  if (!Unoptimized)
    return;
  // Both attributes are removed from every function before the pipeline runs: optnone would keep
  // the passes from changing a function, and noinline would keep it from being inlined into its
  // callers.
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
  // The four analysis managers must be cross-registered before any pass runs, so that passes at
  // one level can reach analyses kept at another; the default O1 module pipeline then runs over
  // the whole module.
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  ModulePassManager MPM = PB.buildPerModuleDefaultPipeline(OptimizationLevel::O1);
  MPM.run(M, MAM);
}

namespace detail {

const Value *stripCasts(const Value *V) {
  // Nested casts are peeled one at a time, so a chain of casts reduces to the first value that is
  // not a cast.
  while (const auto *Cast = dyn_cast<CastInst>(V))
    V = Cast->getOperand(0);
  return V;
}

const Function *Analysis::actionFunction(StringRef Name) {
  const Function *Best = nullptr;
  for (const Function &F : M) {
    const DISubprogram *SP = F.getSubprogram();
    // Only defined functions with debug info whose subprogram has the action's short name, and
    // whose scope is not a type, are candidates.
    if (F.isDeclaration() || !SP || SP->getName() != Name ||
        isa_and_nonnull<DIType>(SP->getScope()))
      continue;
    StringRef Qualified = Facts.nameOf(F);
    // An exact qualified match, at global or anonymous-namespace scope, is returned at once;
    // otherwise the last candidate with that short name, such as one in a named namespace, is
    // returned, or null when there is none.
    if (Qualified == Name || Qualified == ("(anonymous namespace)::" + Name).str())
      return &F;
    Best = &F;
  }
  return Best;
}

// The name in "...run<&(ns::name(args))>(...)": the action a runner runs.
static std::string runnerAction(StringRef Symbol) {
  // For example, a demangled "runner::run<&(ns::transfer(int))>(...)" gives "transfer": the text
  // after "<&" loses its leading parentheses, is cut at the first '(', '>' or ',', and drops the
  // qualifier before the last "::". A symbol without "<&" gives an empty name.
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
  // With no runner configured there is no fallback; otherwise the first defined function with the
  // runner's qualified name whose template argument names the action is taken.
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
    // A direct definition comes first: each parameter gets its own taint bit in order, while an
    // sret parameter gets mask 0 and uses no bit, so (sret, a, b) gets 0, bit 0 and bit 1.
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
      // An action with neither a definition nor a runner is only recorded: it gets no entry, so no
      // detector runs from it.
      MissingActions.push_back(A.Name);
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
      // For example, a mask with bits 0 and 2 and declared parameters a, b and c gives "parameters
      // 'a' and 'c'"; three names are joined as "'a', 'b' and 'c'".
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
  // The detector lookup is dereferenced without a check, so Id must name a known detector.
  F.Level = effectiveSeverity(*D, C);
  F.Trust = D->Trust;
  F.Message = std::move(Message);
  if (E) {
    F.Action = E->Action;
    // The action's definition is kept as a second place where this finding can be silenced.
    F.AlsoSilencedAt.push_back(E->Definition);
  }
  // The contract's own frames along the path, outermost first.
  std::vector<Frame> Frames;
  for (const Instruction *I : P)
    for (const Frame &Each : ModuleFacts::frames(I->getDebugLoc().get()))
      if (Each.Where.Line && !Facts.isLibraryFile(Each.Where))
        Frames.push_back(Each);
  if (Frames.empty()) {
    // When no frame of the contract's own code remains, the finding falls back to the definition
    // of the function that holds the path's last step, or to the module's source file when that
    // definition has no file.
    const Function &Where = *P.back()->getFunction();
    F.Where = Facts.definition(Where);
    if (F.Where.File.empty())
      F.Where.File = M.getSourceFileName();
    F.Function = Facts.displayName(Where);
    return F;
  }
  F.Where = Frames.back().Where;
  F.Function = Facts.displayName(Frames.back().Scope);
  // The last frame is where the finding is reported; each pair of consecutive frames adds a note
  // at the caller's position, but neighbours with the same display name add none.
  for (size_t I = 0; I + 1 < Frames.size(); ++I) {
    std::string Caller = Facts.displayName(Frames[I].Scope);
    std::string Callee = Facts.displayName(Frames[I + 1].Scope);
    if (Caller == Callee)
      continue;
    std::string Text = "'" + Caller + "' calls '" + Callee + "' here";
    // The first note is marked as the action's own call only when the finding comes from an entry.
    if (I == 0 && E)
      Text = "action " + Text;
    F.Notes.push_back({Frames[I].Where, Text});
  }
  return F;
}

std::vector<Finding> Analysis::run() {
  findEntries();
  // The sets of functions that check or query authorization are computed once, before any action,
  // because missing-auth and unchecked-auth both read them.
  if (on("missing-auth") || on("unchecked-auth"))
    computeAuthFunctions();
  for (const Entry &E : Entries) {
    if (on("missing-auth"))
      missingAuth(E);
    if (on("arith-overflow") || on("div-by-input") || on("input-bound-loop") || on("taint-flow")) {
      // Each action sees the helpers it shares with others anew.
      Visited.clear();
      // The walk starts at the action's function with the entry's argument masks and an empty call
      // path.
      visit(E, *E.F, E.Arguments, {});
    }
    if (on("nondeterminism"))
      nondeterminism(E);
  }
  if (on("unchecked-auth"))
    uncheckedAuth();
  if (on("stack-frame"))
    stackFrames();
  // Silenced findings are dropped before sorting, so duplicates are removed only among the
  // findings that are kept.
  dropSilenced(Findings);
  sortAndUnique(Findings);
  return std::move(Findings);
}

} // namespace detail

std::vector<Finding> analyze(Module &M, const abi::Interface &Interface, const Config &C,
                             const std::set<std::string> &Enabled,
                             std::vector<std::string> *Missing) {
  detail::Analysis A(M, Interface, C, Enabled);
  std::vector<Finding> Findings = A.run();
  // The missing actions are copied out only when the caller passed somewhere to put them.
  if (Missing)
    *Missing = A.missingActions();
  return Findings;
}

} // namespace zo::vetter
