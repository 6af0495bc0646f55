//===- Runner.cpp - Running scenarios in process, and judging them --------===//

#include "Runner.h"
#include "Escape.h"
#include "Failure.h"

#include "llvm/Support/Endian.h"
#include "llvm/Support/raw_ostream.h"

#include <corvane/host.h>

using namespace llvm;
using namespace zo::engine;

namespace zo::fuzz {

// Each enumerator has its own case, so the unreachable marker is reached only by a value outside
// the enum.
StringRef Finding::kindName() const {
  switch (Kind) {
  case FindingKind::Trap:
    return "trap";
  case FindingKind::Assertion:
    return "assertion";
  case FindingKind::Exhausted:
    return "exhausted";
  case FindingKind::Invariant:
    return "invariant";
  }
  llvm_unreachable("unknown finding kind");
}

// The aborts of the runtime that mean the contract broke its own
// assumptions; every other abort is a rejection it meant (check,
// require_auth, arguments that do not decode).
static bool isAssertion(StringRef AbortMessage) {
  // Matching is by prefix of the message the runtime passed to aborted(). An empty message, from a
  // call that never reported one, matches nothing and so counts as a rejection.
  for (StringRef Prefix :
       {"assertion failed", "abort() called", "stack smashing detected", "exit("})
    if (AbortMessage.startswith(Prefix))
      return true;
  return false;
}

// All three conditions must hold: the name prefix, no parameters, and a bool result. Only actions
// that pass are called after each successful call.
static bool isInvariant(const abi::Action &A) {
  return StringRef(A.Name).startswith("invariant_") && A.Params.empty() &&
         A.Result->Kind == abi::Type::Bool;
}

Runner::Runner(const ContractCode &Code, const RunnerOptions &Options)
    : Code(Code), Options(Options) {}

Expected<std::unique_ptr<Runner>> Runner::create(const ContractCode &Code,
                                                 const RunnerOptions &Options) {
  // The constructor is private, so make_unique cannot reach it. The runner becomes the
  // transaction's observer before the host is built on that transaction, so aborted() captures
  // each abort message. Log output goes to nulls().
  std::unique_ptr<Runner> R(new Runner(Code, Options));
  R->T.Observer = R.get();
  R->H = std::make_unique<Host>(R->T, nulls(), Options.MaxInstructions, RunOptions().MaxLogBytes);
  R->H->setInterface(Code.interface());
  R->H->setFuzzFeedback(&R->Feedback);
  R->H->setBacktraces(false);
  RunOptions Run;
  Run.Use = Options.Use;
  Run.NativeRuntimeDir = Options.NativeRuntimeDir;
  Run.JitCacheDir = Options.JitCacheDir;
  // The contract is instantiated and started once here, and every call of every scenario reuses
  // it.
  Expected<std::unique_ptr<ContractInstance>> I = instantiate(Code, *R->H, Run);
  if (!I)
    return I.takeError();
  R->Instance = std::move(*I);
  if (Error E = R->Instance->start())
    return E;
  // EmptyStore is readied once; run copies it at the start of each scenario instead of preparing a
  // store again.
  if (Error E = R->EmptyStore.prepareFor(Code.interface(), Code.Name))
    return E;
  R->InvariantAuth = {Options.InvariantCaller};
  // Each invariant's input is encoded once, with no arguments, and reused for every check. An
  // action the codec refuses makes create fail.
  if (const abi::Interface *Iface = Code.interface())
    for (const abi::Action &A : Iface->Actions)
      if (isInvariant(A)) {
        ScenarioCall C;
        C.Action = &A;
        if (Error E = encodeInput(C))
          return E;
        R->Invariants.push_back(&A);
        R->InvariantInputs.push_back(std::move(C.Input));
      }
  return R;
}

void Runner::observe(CallObserverFn Observe) {
  ArrayRef<uint8_t> Memory = H->callMemory();
  // Maps an (offset, length) pair the contract reported onto its call memory. The sum is taken in
  // 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 exceeds any 32-bit memory and
  // gives an empty slice, where a 32-bit sum would give 0x10.
  auto Region = [&](const Optional<std::pair<uint32_t, uint32_t>> &R) {
    if (!R || uint64_t(R->first) + R->second > Memory.size())
      return ArrayRef<uint8_t>();
    return Memory.slice(R->first, R->second);
  };
  Trace.Counters = Region(Feedback.Counters);
  SawCounters |= !Trace.Counters.empty();
  Trace.Comparisons.clear();
  ArrayRef<uint8_t> Table = Region(Feedback.Comparisons);
  // struct corvane_fuzz_table: written, capacity, then the records.
  constexpr size_t Header = offsetof(corvane_fuzz_table, records);
  constexpr size_t Record = sizeof(corvane_fuzz_comparison);
  // The layout is wasm32's too: nothing in it depends on the pointer size.
  static_assert(Header == 8 && Record == 24, "the comparison table's layout changed");
  // The count is the smallest of records written, the table's capacity, and whole records that fit
  // in the slice. Example: written 100, capacity 64 and a 248-byte slice give min(100, 64, 240/24
  // = 10) = 10. Each record holds A at 0, B at 8, the width at 16 and the constant flag at 20.
  if (Table.size() >= Header) {
    using namespace support;
    uint32_t Written = endian::read32le(Table.data());
    uint32_t Capacity = endian::read32le(Table.data() + 4);
    uint64_t Kept = std::min<uint64_t>({Written, Capacity, (Table.size() - Header) / Record});
    for (uint64_t N = 0; N < Kept; ++N) {
      const uint8_t *At = Table.data() + Header + N * Record;
      Trace.Comparisons.push_back({endian::read64le(At), endian::read64le(At + 8),
                                   unsigned(endian::read32le(At + 16)),
                                   endian::read32le(At + 20) != 0});
    }
  }
  // This points into Feedback, which the next call clears, so a trace is good only until then.
  Trace.Compared = &Feedback.Compared;
  Observe(Trace);
}

Expected<Runner::Outcome> Runner::call(const std::string &Caller,
                                       const std::vector<std::string> &Authorizations,
                                       const std::string &Input, bool Commit,
                                       CallObserverFn Observe, Finding &Failed) {
  // Per-call state is reset first so that output, feedback and abort text from the previous call,
  // an invariant included, never leak into this one.
  T.Input = Input;
  T.Caller = Caller;
  T.Authorizations = Authorizations;
  T.Store = StorageView(&Store);
  T.Output.clear();
  Feedback.clear();
  AbortMessage.clear();
  H->beginTransaction();
  Error E = Instance->callApply();
  ++Calls;
  // Observation happens before the outcome is judged, so the fuzzer also sees the coverage of
  // calls that were rejected or failed.
  observe(Observe);
  if (!E) {
    if (Commit)
      Store.commit(T.Store.changes());
    return Outcome::Succeeded;
  }
  Optional<Outcome> Result;
  // Only engine::Failure is handled. An error of any other type stays in Rest and is returned as
  // is. Every handled path either sets Result or returns an error, so Result is set whenever Rest
  // is empty.
  Error Rest = handleErrors(std::move(E), [&](const engine::Failure &F) -> Error {
    switch (F.status()) {
    case ExitStatus::Abort:
      if (!isAssertion(AbortMessage)) {
        Result = Outcome::Rejected;
        return Error::success();
      }
      Failed.Kind = FindingKind::Assertion;
      break;
    case ExitStatus::Trap:
      Failed.Kind = FindingKind::Trap;
      break;
    case ExitStatus::Exhausted:
      Failed.Kind = FindingKind::Exhausted;
      break;
    default:
      // The contract cannot run at all: no scenario will do better.
      return make_error<engine::Failure>(F.status(), F.message());
    }
    Failed.Message = F.message();
    Result = Outcome::Failed;
    return Error::success();
  });
  if (Rest)
    return Rest;
  return *Result;
}

Expected<Optional<Finding>> Runner::run(const Scenario &S, CallObserverFn Observe) {
  // Copying EmptyStore makes every scenario start from the same state, whatever earlier scenarios
  // committed.
  Store = EmptyStore;
  for (size_t N = 0; N < S.Calls.size(); ++N) {
    const ScenarioCall &C = S.Calls[N];
    Finding F;
    // Call is set before the invariants run, so a failing invariant reports the index of the call
    // it followed.
    F.Call = N;
    Expected<Outcome> O = call(C.Caller, C.Authorizations, C.Input, /*Commit=*/true, Observe, F);
    if (!O)
      return O.takeError();
    if (*O == Outcome::Failed)
      return F;
    // A rejected call committed nothing, so the invariants are not checked again.
    if (*O == Outcome::Rejected)
      continue;
    // An invariant's own changes are dropped: it only looks.
    for (size_t I = 0; I < Invariants.size(); ++I) {
      O = call(Options.InvariantCaller, InvariantAuth, InvariantInputs[I], /*Commit=*/false,
               Observe, F);
      if (!O)
        return O.takeError();
      // The invariant holds only when it succeeds and outputs exactly the single byte 1, its
      // encoded true. An empty or longer output counts as false.
      bool Holds = *O == Outcome::Succeeded && T.Output == StringRef("\x01", 1);
      if (Holds)
        continue;
      // A failed invariant call has already filled F from the engine; a rejected one carries only
      // the abort text. Example message: "invariant_supply returned false".
      std::string Why =
          *O == Outcome::Succeeded
              ? "returned false"
              : "failed: " + (*O == Outcome::Failed ? F.Message : escaped(AbortMessage));
      F.Kind = FindingKind::Invariant;
      F.Invariant = Invariants[I];
      F.Message = Invariants[I]->Name + " " + Why;
      return F;
    }
  }
  // Every call ran and every invariant held after each successful call.
  return None;
}

} // namespace zo::fuzz
