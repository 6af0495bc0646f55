//===- Flow.cpp - Where the values of a function come from and go to ------===//

#include "Flow.h"

#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"

using namespace llvm;

namespace zo::vetter {

// A value with no entry is untainted (mask 0). The lookup never inserts an entry, unlike orInto.
Mask FlowState::value(const Value *V) const {
  auto Found = Values.find(V);
  return Found == Values.end() ? 0 : Found->second;
}

// Objects are keyed by what objectOf returns, so callers must pass an underlying object, not an
// arbitrary pointer.
Mask FlowState::object(const Value *Object) const {
  auto Found = Objects.find(Object);
  return Found == Objects.end() ? 0 : Found->second;
}

// getUnderlyingObject follows up to 12 steps through GEPs and casts, so every field of an alloca
// shares one entry: taint stored into one field is read back from any other.
const Value *objectOf(const Value *Pointer) { return getUnderlyingObject(Pointer, 12); }

// For example, a pointer argument whose own mask is 0 but whose object holds InputBit reaches
// InputBit.
Mask FlowState::reach(const Value *V) const {
  Mask M = value(V);
  if (V->getType()->isPointerTy())
    M |= object(objectOf(V));
  return M;
}

// A zero mask returns early without creating a slot. The result is true only when new bits were
// added, which is what drives the fixed-point loop in run.
static bool orInto(DenseMap<const Value *, Mask> &Map, const Value *Key, Mask M) {
  if (!M)
    return false;
  Mask &Slot = Map[Key];
  Mask Before = Slot;
  Slot |= M;
  return Slot != Before;
}

void FlowEngine::taintObject(const Value *Pointer, Mask M, FlowState &S, bool &Changed) {
  const Value *Object = objectOf(Pointer);
  // Constants hold what the compiler put there, whatever is stored.
  if (const auto *G = dyn_cast<GlobalVariable>(Object))
    if (G->isConstant())
      return;
  // Other constants that are not globals are skipped as well, so stores through them create no
  // entry.
  if (isa<Constant>(Object) && !isa<GlobalValue>(Object))
    return;
  Changed |= orInto(S.Objects, Object, M);
}

// Hits are merged by category and first call of the path. A sink reached from one call site
// through several inner paths keeps one hit: its Flow gathers every mask, and the first path is
// kept. Path must be non-empty, since front() is read.
void FlowEngine::hit(FlowState &S, unsigned Category, Mask Flow,
                     std::vector<const Instruction *> Path) {
  for (SinkHit &Known : S.Hits)
    if (Known.Category == Category && Known.Path.front() == Path.front()) {
      Known.Flow |= Flow;
      return;
    }
  S.Hits.push_back({Category, Flow, std::move(Path)});
}

// Checks the function that holds the call, then each frame that ModuleFacts derives from the
// call's debug location. A call inlined into a listed function therefore counts even though its IR
// function is another.
bool FlowEngine::inSanitizingCaller(const Instruction &Call) {
  const Config &C = Facts.config();
  if (nameListed(Facts.nameOf(*Call.getFunction()), C.SanitizingCallers))
    return true;
  for (const Frame &F : ModuleFacts::frames(Call.getDebugLoc().get()))
    if (F.Scope && nameListed(Facts.nameOf(*F.Scope), C.SanitizingCallers))
      return true;
  return false;
}

// The pointer arguments a source writes: the result slot when there is
// one, otherwise every pointer but a leading key, unless it is the only one.
static void sourceOutputs(const CallBase &Call, SmallVectorImpl<const Value *> &Out) {
  // A struct-return slot is the only output.
  if (Call.hasStructRetAttr()) {
    Out.push_back(Call.getArgOperand(0));
    return;
  }
  SmallVector<const Value *, 4> Pointers;
  for (const Value *Arg : Call.args())
    if (Arg->getType()->isPointerTy())
      Pointers.push_back(Arg);
  // For example, read(key*, out*) taints only out, while a call with one pointer taints that
  // pointer.
  if (Pointers.size() > 1)
    Pointers.erase(Pointers.begin());
  Out.append(Pointers.begin(), Pointers.end());
}

// memcpy and memmove copy the source's reach, both its value and its object, into the
// destination's object; memset's fill value carries only its own mask. Assume-like and debug
// intrinsics have no effect. Other intrinsics fall through to the external rule, because
// isIntrinsic keeps them out of the named path.
void FlowEngine::applyCall(const CallBase &Call, FlowState &S, bool &Changed) {
  const Config &C = Facts.config();
  const Function *Callee = ModuleFacts::callee(Call);
  if (const auto *Intrinsic = dyn_cast<IntrinsicInst>(&Call)) {
    switch (Intrinsic->getIntrinsicID()) {
    case Intrinsic::memcpy:
    case Intrinsic::memmove:
      taintObject(Call.getArgOperand(0), S.reach(Call.getArgOperand(1)), S, Changed);
      return;
    case Intrinsic::memset:
      taintObject(Call.getArgOperand(0), S.value(Call.getArgOperand(1)), S, Changed);
      return;
    default:
      if (Intrinsic->isAssumeLikeIntrinsic() || isa<DbgInfoIntrinsic>(Intrinsic))
        return;
      break;
    }
  }

  auto ArgumentReach = [&](unsigned I) { return S.reach(Call.getArgOperand(I)); };
  // All is the union of every argument's reach; storage, output and event calls report it whole,
  // and external calls spread it.
  Mask All = 0;
  for (unsigned I = 0; I < Call.arg_size(); ++I)
    All |= ArgumentReach(I);

  if (Callee && !Callee->isIntrinsic()) {
    const std::string &Name = Facts.nameOf(*Callee);
    struct {
      const std::vector<std::string> &List;
      unsigned Category;
    } Effects[] = {{C.StorageWrites, SinkStorage}, {C.Outputs, SinkOutput}, {C.Events, SinkEvent}};
    for (auto &Effect : Effects)
      if (All && nameListed(Name, Effect.List))
        hit(S, Effect.Category, All, {&Call});
    // Category FirstTaintSink + K lets taintFlows map a hit back to C.Sinks[K]. A hit needs taint
    // in the configured argument and a call outside every sanitizing caller.
    for (unsigned K = 0; K < C.Sinks.size(); ++K) {
      const TaintSink &Sink = C.Sinks[K];
      if (Sink.Argument < Call.arg_size() && nameMatches(Name, Sink.Function))
        if (Mask M = ArgumentReach(Sink.Argument); M && !inSanitizingCaller(Call))
          hit(S, FirstTaintSink + K, M, {&Call});
    }
    // These only read their arguments.
    if (nameListed(Name, C.Sanitizers) || nameListed(Name, C.StorageWrites) ||
        nameListed(Name, C.Outputs) || nameListed(Name, C.Events) || nameListed(Name, C.Guards) ||
        nameListed(Name, C.AuthChecks) || nameListed(Name, C.AuthQueries))
      return;
    // A name listed as both a storage read and an input counts as storage.
    Mask Source = nameListed(Name, C.StorageReads) ? StorageBit
                  : nameListed(Name, C.Inputs)     ? InputBit
                                                   : 0;
    if (Source) {
      Changed |= orInto(S.Values, &Call, Source);
      SmallVector<const Value *, 4> Outputs;
      sourceOutputs(Call, Outputs);
      for (const Value *Out : Outputs)
        taintObject(Out, Source, S, Changed);
    }
    // For a function defined in the module, produced adds what the callee reads from sources of
    // its own. Each tainted argument's summary then maps SeedBit back to this call's mask M. The
    // return keeps defined callees off the external rule below.
    if (!Callee->isDeclaration()) {
      const Produced &Own = produced(*Callee);
      Changed |= orInto(S.Values, &Call, Own.Returned);
      for (unsigned J = 0; J < Call.arg_size() && J < Own.PointerArguments.size(); ++J)
        taintObject(Call.getArgOperand(J), Own.PointerArguments[J], S, Changed);
      for (unsigned I = 0; I < Call.arg_size() && I < Callee->arg_size(); ++I) {
        Mask M = ArgumentReach(I);
        if (!M)
          continue;
        const Summary &Sum = summary(*Callee, I);
        if (Sum.Returns)
          Changed |= orInto(S.Values, &Call, M);
        // Capped at 64 because PointerArguments is a 64-bit set.
        for (unsigned J = 0; J < Call.arg_size() && J < 64; ++J)
          if (Sum.PointerArguments & (uint64_t(1) << J))
            taintObject(Call.getArgOperand(J), M, S, Changed);
        // Inner paths get this call prepended, e.g. {sinkCall} becomes {thisCall, sinkCall}.
        for (const SinkHit &Inner : Sum.Hits) {
          std::vector<const Instruction *> Path = {&Call};
          Path.insert(Path.end(), Inner.Path.begin(), Inner.Path.end());
          hit(S, Inner.Category, M, std::move(Path));
        }
      }
      return;
    }
  }

  // An external function: what goes in may come out anywhere it can write.
  if (!All)
    return;
  // The result gets All, and so does each pointer argument that the callee may write and that is
  // not a by-value copy.
  Changed |= orInto(S.Values, &Call, All);
  for (unsigned I = 0; I < Call.arg_size(); ++I) {
    const Value *Arg = Call.getArgOperand(I);
    // A by-value argument is the callee's own copy.
    if (Arg->getType()->isPointerTy() && !Call.onlyReadsMemory(I) && !Call.isByValArgument(I))
      taintObject(Arg, All, S, Changed);
  }
}

// Masks only grow by OR, so rounds over every instruction repeat until none grows. After 64 rounds
// the loop stops with the masks reached so far.
void FlowEngine::run(const Function &F, FlowState &S) {
  for (unsigned Round = 0; Round < 64; ++Round) {
    bool Changed = false;
    for (const Instruction &I : instructions(F)) {
      if (const auto *Load = dyn_cast<LoadInst>(&I)) {
        // The load takes the address's reach: the pointer's own mask and that of its object.
        Changed |= orInto(S.Values, &I, S.reach(Load->getPointerOperand()));
      } else if (const auto *Store = dyn_cast<StoreInst>(&I)) {
        taintObject(Store->getPointerOperand(), S.reach(Store->getValueOperand()), S, Changed);
      } else if (const auto *Call = dyn_cast<CallBase>(&I)) {
        applyCall(*Call, S, Changed);
      } else if (const auto *Ret = dyn_cast<ReturnInst>(&I)) {
        if (const Value *V = Ret->getReturnValue()) {
          Mask Before = S.Returned;
          S.Returned |= S.reach(V);
          Changed |= S.Returned != Before;
        }
      } else if (!I.getType()->isVoidTy()) {
        // Other value-producing instructions (arithmetic, casts, phis, GEPs, comparisons) take the
        // union of their operands' value masks, not of their objects.
        Mask M = 0;
        for (const Value *Operand : I.operands())
          M |= S.value(Operand);
        Changed |= orInto(S.Values, &I, M);
      }
    }
    if (!Changed)
      return;
  }
}

void FlowEngine::runWithArguments(const Function &F, const std::vector<Mask> &Arguments,
                                  FlowState &S) {
  // Pointer arguments are seeded as their own objects as well, matching what objectOf returns for
  // a pointer that starts at an argument. Masks beyond F's parameters are ignored.
  for (unsigned I = 0; I < Arguments.size() && I < F.arg_size(); ++I) {
    const Argument *Arg = F.getArg(I);
    orInto(S.Values, Arg, Arguments[I]);
    if (Arg->getType()->isPointerTy())
      orInto(S.Objects, Arg, Arguments[I]);
  }
  run(F, S);
}

// Runs F with only argument Argument seeded by SeedBit, then records three things: whether the
// seed reaches a return, which other pointer parameters' objects receive it, and the hits it
// reaches. The result is cached per function and argument. Callers replace SeedBit with their real
// mask.
const FlowEngine::Summary &FlowEngine::summary(const Function &F, unsigned Argument) {
  static const Summary Nothing;
  auto Key = std::make_pair(&F, Argument);
  auto Found = Summaries.find(Key);
  if (Found != Summaries.end())
    return Found->second;
  // A recursive call sees nothing of itself: it is not followed around.
  if (!InProgress.insert(Key).second)
    return Nothing;
  std::vector<Mask> Arguments(F.arg_size(), 0);
  Arguments[Argument] = SeedBit;
  FlowState S;
  runWithArguments(F, Arguments, S);
  Summary Sum;
  Sum.Returns = S.Returned & SeedBit;
  for (unsigned J = 0; J < F.arg_size() && J < 64; ++J)
    if (J != Argument && F.getArg(J)->getType()->isPointerTy() && (S.object(F.getArg(J)) & SeedBit))
      Sum.PointerArguments |= uint64_t(1) << J;
  for (SinkHit &H : S.Hits)
    if (H.Flow & SeedBit)
      Sum.Hits.push_back({H.Category, SeedBit, std::move(H.Path)});
  InProgress.erase(Key);
  return Summaries[Key] = std::move(Sum);
}

// Runs F with nothing seeded and keeps only source bits: what F's own input and storage reads put
// into its result and into the memory behind non-by-value pointer parameters. The result is cached
// per function, and recursion yields an empty result.
const FlowEngine::Produced &FlowEngine::produced(const Function &F) {
  static const Produced Nothing;
  auto Found = Productions.find(&F);
  if (Found != Productions.end())
    return Found->second;
  if (!ProducingInProgress.insert(&F).second)
    return Nothing;
  FlowState S;
  run(F, S);
  Produced Own;
  Own.Returned = S.Returned & SourceBits;
  for (const Argument &Arg : F.args())
    Own.PointerArguments.push_back(
        Arg.getType()->isPointerTy() && !Arg.hasByValAttr() ? S.object(&Arg) & SourceBits : 0);
  ProducingInProgress.erase(&F);
  return Productions[&F] = std::move(Own);
}

// Only the storage, output and event categories count, and only for flows that carry SeedBit.
static bool reachesAnEffect(const FlowState &S) {
  for (const SinkHit &H : S.Hits)
    if (H.Category < FirstTaintSink && (H.Flow & SeedBit))
      return true;
  return false;
}

// A seeded return of an entry function counts as output. Otherwise, at each direct call of F, the
// call's result and the objects passed for seeded pointer parameters are seeded in the caller,
// which is run again and checked. This repeats upward while Depth stays above 0.
bool FlowEngine::effectInCallers(const Function &F, const FlowState &S,
                                 const std::set<const Function *> &Entries, unsigned Depth) {
  bool Returns = S.Returned & SeedBit;
  if (Returns && Entries.count(&F))
    return true;
  uint64_t Pointers = 0;
  for (unsigned J = 0; J < F.arg_size() && J < 64; ++J)
    if (F.getArg(J)->getType()->isPointerTy() && (S.object(F.getArg(J)) & SeedBit))
      Pointers |= uint64_t(1) << J;
  if ((!Returns && !Pointers) || Depth == 0)
    return false;
  for (const User *U : F.users()) {
    const auto *Call = dyn_cast<CallBase>(U);
    if (!Call || ModuleFacts::callee(*Call) != &F)
      continue;
    FlowState Caller;
    if (Returns)
      Caller.Values[Call] = SeedBit;
    for (unsigned J = 0; J < Call->arg_size() && J < 64; ++J)
      if (Pointers & (uint64_t(1) << J))
        Caller.Objects[objectOf(Call->getArgOperand(J))] |= SeedBit;
    const Function &Outer = *Call->getFunction();
    run(Outer, Caller);
    if (reachesAnEffect(Caller) || effectInCallers(Outer, Caller, Entries, Depth - 1))
      return true;
  }
  return false;
}

// V alone carries SeedBit. Its own function is tried first, then up to Depth levels of callers.
bool FlowEngine::reachesEffect(const Instruction &V, const std::set<const Function *> &Entries,
                               unsigned Depth) {
  FlowState S;
  S.Values[&V] = SeedBit;
  const Function &F = *V.getFunction();
  run(F, S);
  return reachesAnEffect(S) || effectInCallers(F, S, Entries, Depth);
}

} // namespace zo::vetter
