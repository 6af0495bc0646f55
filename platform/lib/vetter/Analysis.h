//===- Analysis.h - The detectors' shared state -----------------*- C++ -*-===//
//
// The analysis of one module from its actions, shared by the detectors'
// sources: the entries, the facts and flows of the module, and the findings
// made so far. Internal to the library; Analyzer.h is its interface.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_ANALYSIS_H
#define ZO_VETTER_ANALYSIS_H

#include "Analyzer.h"
#include "Flow.h"
#include "IRFacts.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Instructions.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zo::vetter::detail {

/// An action, where the analysis starts: the function that implements it,
/// and the origin of each of its arguments.
struct Entry {
  std::string Action;
  const llvm::Function *F = nullptr;
  std::vector<Mask> Arguments;
  const abi::Action *Declared = nullptr;
  /// The parameters arrive encoded, not one per argument.
  bool Decoded = false;
  /// Where the action is defined.
  SourceLocation Definition;
};

/// Calls from an action's function down to a place, then the place.
using Path = std::vector<const llvm::Instruction *>;

/// Runs the enabled detectors from every action. Each detector is a member
/// defined in the source of its kind (AuthDetectors.cpp, ...).
class Analysis {
public:
  Analysis(llvm::Module &M, const abi::Interface &Interface, const Config &C,
           const std::set<std::string> &Enabled)
      : M(M), Interface(Interface), C(C), Enabled(Enabled), Facts(M, C), Flow(Facts) {}

  std::vector<Finding> run();
  /// The actions of the interface that the module does not define.
  const std::vector<std::string> &missingActions() const { return MissingActions; }

private:
  bool on(llvm::StringRef Id) const { return Enabled.count(Id.str()); }
  void findEntries();
  const llvm::Function *actionFunction(llvm::StringRef Name);
  const llvm::Function *actionRunner(llvm::StringRef Name);

  Finding finding(llvm::StringRef Id, const Entry *E, const Path &P, std::string Message);
  std::string origin(Mask M, const Entry &E) const;

  // missing-auth
  bool isAuthQuery(const llvm::Instruction &I);
  void computeAuthFunctions();
  bool authChecked(const llvm::Instruction &I);
  std::optional<Path> unguardedWrite(const llvm::Function &F);
  std::optional<Path> unguardedWrite(const llvm::Function &F, size_t &Reentered);
  const llvm::GlobalVariable *tableObject(const llvm::Instruction &I);
  std::string tableNamedBy(const llvm::Instruction &I);
  std::string tableOf(const Path &P);
  void missingAuth(const Entry &E);
  void uncheckedAuth();

  // Visits the functions an action reaches, with the taint of their
  // arguments in that action.
  void visit(const Entry &E, const llvm::Function &F, const std::vector<Mask> &Arguments,
             Path Calls);
  bool compared(const llvm::Instruction &At, llvm::ArrayRef<const llvm::Value *> Operands,
                bool After);
  bool cannotWrap(const llvm::BinaryOperator &B);
  void arithmetic(const Entry &E, const llvm::BinaryOperator &B, const FlowState &S,
                  const Path &Calls);
  bool minusOneRuledOut(const llvm::BinaryOperator &B, const llvm::Value *Divisor);
  void division(const Entry &E, const llvm::BinaryOperator &B, const FlowState &S,
                const Path &Calls);
  void loops(const Entry &E, const llvm::Function &F, const FlowState &S, const Path &Calls);
  void taintFlows(const Entry &E, const FlowState &S, const Path &Calls);

  void nondeterminism(const Entry &E);
  void stackFrames();

  llvm::Module &M;
  const abi::Interface &Interface;
  const Config &C;
  const std::set<std::string> &Enabled;
  ModuleFacts Facts;
  FlowEngine Flow;
  std::vector<Entry> Entries;
  std::vector<std::string> MissingActions;
  std::set<const llvm::Function *> EntryFunctions;
  std::vector<Finding> Findings;

  std::set<const llvm::Function *> AuthEnsuring, AuthQuerying;
  std::map<const llvm::Function *, std::optional<Path>> Unguarded;
  /// The functions whose search is under way, with their depth.
  std::map<const llvm::Function *, size_t> UnguardedInProgress;
  std::set<std::pair<const llvm::Function *, std::vector<Mask>>> Visited;
};

/// \p V without the casts around it.
const llvm::Value *stripCasts(const llvm::Value *V);

} // namespace zo::vetter::detail

#endif
