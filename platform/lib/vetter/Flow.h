//===- Flow.h - Where the values of a function come from and go to -*- C++ -*-===//
//
// A forward taint analysis over LLVM IR: every value and every memory object
// (an alloca, a global, an argument or a loaded pointer) carries a mask of
// the origins of the data in it. Stores taint the object they write, loads
// read the taint of their object and of their address, and calls of
// functions in the module apply per-argument summaries, so flows through
// helpers that were not inlined are followed. Calls of external functions
// spread the taint of their arguments to their result and to the memory
// their pointers name. It is flow-insensitive within a function: a
// location's taint is all it ever holds.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_FLOW_H
#define ZO_VETTER_FLOW_H

#include "IRFacts.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instruction.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace zo::vetter {

using Mask = uint64_t;
/// Bit I for action parameter I; the last parameter bit stands for all
/// parameters when they are decoded together.
constexpr unsigned ParameterBits = 32;
constexpr Mask AllParameters = (Mask(1) << ParameterBits) - 1;
constexpr Mask InputBit = Mask(1) << 32;
constexpr Mask StorageBit = Mask(1) << 33;
/// The origin that a flow from one chosen value follows.
constexpr Mask SeedBit = Mask(1) << 40;
constexpr Mask SourceBits = AllParameters | InputBit | StorageBit;

inline Mask parameterBit(unsigned Index) {
  return Mask(1) << (Index < ParameterBits ? Index : ParameterBits - 1);
}

/// What a flow reaches: storage writes, output and events, then the
/// configured taint sinks in their order.
enum SinkCategory : unsigned { SinkStorage = 0, SinkOutput, SinkEvent, FirstTaintSink };

struct SinkHit {
  unsigned Category;
  Mask Flow;
  /// Calls from the analysed function down to the sink call.
  std::vector<const llvm::Instruction *> Path;
};

struct FlowState {
  llvm::DenseMap<const llvm::Value *, Mask> Values;
  llvm::DenseMap<const llvm::Value *, Mask> Objects;
  Mask Returned = 0;
  std::vector<SinkHit> Hits;

  Mask value(const llvm::Value *V) const;
  Mask object(const llvm::Value *Object) const;
  /// The taint of a value and, for a pointer, of the memory it points into.
  Mask reach(const llvm::Value *V) const;
};

/// The object a pointer points into, as far as it can be told.
const llvm::Value *objectOf(const llvm::Value *Pointer);

class FlowEngine {
public:
  explicit FlowEngine(ModuleFacts &Facts) : Facts(Facts) {}

  /// Propagates the taint already in \p S through \p F until nothing
  /// changes, recording the sinks it reaches.
  void run(const llvm::Function &F, FlowState &S);

  /// Seeds \p S with the arguments' masks and runs it.
  void runWithArguments(const llvm::Function &F, const std::vector<Mask> &Arguments, FlowState &S);

  /// Whether a call of \p Call's function, possibly inlined into it, sits
  /// inside a configured sanitizing caller.
  bool inSanitizingCaller(const llvm::Instruction &Call);

  /// Whether the value \p V reaches storage, output or an event, in its own
  /// function or, through returns and pointer arguments, in its callers up
  /// to \p Depth levels; \p Entries' returns count as output.
  bool reachesEffect(const llvm::Instruction &V, const std::set<const llvm::Function *> &Entries,
                     unsigned Depth = 3);

private:
  struct Summary {
    bool Returns = false;
    uint64_t PointerArguments = 0;
    std::vector<SinkHit> Hits;
  };
  const Summary &summary(const llvm::Function &F, unsigned Argument);
  /// What a function reads from sources of its own: into its result and
  /// into the memory its pointer arguments name.
  struct Produced {
    Mask Returned = 0;
    std::vector<Mask> PointerArguments;
  };
  const Produced &produced(const llvm::Function &F);
  void applyCall(const llvm::CallBase &Call, FlowState &S, bool &Changed);
  void taintObject(const llvm::Value *Pointer, Mask M, FlowState &S, bool &Changed);
  void hit(FlowState &S, unsigned Category, Mask Flow, std::vector<const llvm::Instruction *> Path);
  bool effectInCallers(const llvm::Function &F, const FlowState &S,
                       const std::set<const llvm::Function *> &Entries, unsigned Depth);

  ModuleFacts &Facts;
  std::map<std::pair<const llvm::Function *, unsigned>, Summary> Summaries;
  std::set<std::pair<const llvm::Function *, unsigned>> InProgress;
  std::map<const llvm::Function *, Produced> Productions;
  std::set<const llvm::Function *> ProducingInProgress;
};

} // namespace zo::vetter

#endif
