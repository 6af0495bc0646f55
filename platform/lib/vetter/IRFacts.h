//===- IRFacts.h - What the detectors ask of a module -----------*- C++ -*-===//
//
// Names of functions as the configuration lists them, source locations
// through inlined-at chains, dominance, and the conditions that guard code:
// a conditional branch, a select, or a configured guard call such as
// corvane::check.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_IRFACTS_H
#define ZO_VETTER_IRFACTS_H

#include "Config.h"
#include "Report.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zo::vetter {

/// "corvane::table::set" for the symbol of corvane::table<K, V>::set(...):
/// scopes and name without parameters, template arguments or ABI tags.
/// Symbols that are not C++ names are returned as they are.
std::string qualifiedName(llvm::StringRef Symbol);

/// One level of an inlined-at chain.
struct Frame {
  SourceLocation Where;
  const llvm::DISubprogram *Scope = nullptr;
};

class ModuleFacts {
public:
  ModuleFacts(llvm::Module &M, const Config &C);

  const Config &config() const { return C; }
  llvm::Module &module() const { return M; }

  /// The qualified name of a callee, or of a subprogram.
  const std::string &nameOf(const llvm::Function &F);
  std::string nameOf(const llvm::DISubprogram &SP) const;
  /// The function a call calls directly, if any.
  static const llvm::Function *callee(const llvm::Instruction &I);
  bool calls(const llvm::Instruction &I, const std::vector<std::string> &List);

  /// The frames of \p L, outermost first.
  static std::vector<Frame> frames(const llvm::DILocation *L);
  bool isLibraryFile(const SourceLocation &L) const;
  /// Whether \p I is the contract's own code, not library code inlined
  /// into it.
  bool inUserCode(const llvm::Instruction &I) const;
  /// Where a function is defined.
  SourceLocation definition(const llvm::Function &F) const;
  /// A function's name for messages: "credit", "table::set".
  std::string displayName(const llvm::Function &F) const;
  std::string displayName(const llvm::DISubprogram *SP) const;

  llvm::DominatorTree &dominators(const llvm::Function &F);
  /// Whether guard \p G, a branch, select or guard call, has run whenever
  /// \p I runs.
  bool guardDominates(const llvm::Instruction &G, const llvm::Instruction &I);
  /// Whether \p I is a guard call that fails whatever happens, as
  /// check(false, ...) does.
  bool failsAlways(const llvm::Instruction &I);
  using BlockEdges = std::set<std::pair<const llvm::BasicBlock *, const llvm::BasicBlock *>>;
  /// Whether \p I can run on a way from its function's entry that takes
  /// none of \p Edges and passes none of \p Stops, nor a guard call that
  /// always fails.
  bool reachableAvoiding(const llvm::Instruction &I, const BlockEdges &Edges,
                         const llvm::SmallPtrSetImpl<const llvm::Instruction *> &Stops);

  /// The branches, selects and guard calls that \p V decides, following
  /// negations, extensions, comparisons with constants and and/or.
  void guardUses(const llvm::Value *V, llvm::SmallVectorImpl<const llvm::Instruction *> &Out);

  /// The variable a value holds, from the debug information, or "".
  static std::string variableName(const llvm::Value *V);

private:
  llvm::Module &M;
  const Config &C;
  llvm::DenseMap<const llvm::Function *, std::string> Names;
  std::map<const llvm::Function *, std::unique_ptr<llvm::DominatorTree>> Trees;
};

} // namespace zo::vetter

#endif
