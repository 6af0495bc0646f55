//===- Runner.h - Running scenarios in process, and judging them ----------===//
//
// A scenario runs on the engine ctrrun uses, one instance of the contract
// for the whole run (each call still gets a fresh instance of the module,
// as on chain), over a store held in memory.  After each call the runner
// hands the fuzzer what the call left in the contract's memory: its edge
// counters and comparison records.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_FUZZ_RUNNER_H
#define ZO_FUZZ_RUNNER_H

#include "Scenario.h"

#include "ContractCode.h"
#include "ContractInstance.h"
#include "Host.h"
#include "Storage.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/Optional.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/Error.h"

#include <memory>
#include <string>
#include <vector>

namespace zo::fuzz {

/// What ctrfuzz reports.  A call that ends in a `check` (or any other
/// abort of the SDK's) is a rejection the contract meant, not a finding.
enum class FindingKind {
  Trap,      // a trap of the code: out of bounds, unreachable, divide by zero, stack...
  Assertion, // a failed assert, abort() or exit()
  Exhausted, // the call ran out of instructions
  Invariant, // an invariant_* action returned false or failed
};

struct Finding {
  FindingKind Kind;
  /// One line: the engine's message, or the invariant's failure.
  std::string Message;
  /// The call (from 0) that failed, or after which the invariant failed.
  size_t Call = 0;
  /// The invariant that failed.
  const abi::Action *Invariant = nullptr;

  /// "trap", "assertion", "exhausted" or "invariant".
  llvm::StringRef kindName() const;
  /// The same finding, wherever in a scenario it happens.
  bool sameAs(const Finding &Other) const { return Kind == Other.Kind && Message == Other.Message; }
};

/// What a call left for the fuzzer, valid until the next call.
struct CallTrace {
  /// The edge counters, empty when the contract has none.
  llvm::ArrayRef<uint8_t> Counters;
  /// Integer comparison operands: (a, b, a is a constant).
  struct Comparison {
    uint64_t A, B;
    unsigned Bytes;
    bool Constant;
  };
  std::vector<Comparison> Comparisons;
  /// memcmp, strcmp and strncmp operands.
  const std::vector<std::pair<std::string, std::string>> *Compared = nullptr;
};

using CallObserverFn = llvm::function_ref<void(const CallTrace &)>;

struct RunnerOptions {
  /// Each call's instruction limit.
  uint64_t MaxInstructions = 10000000;
  engine::Tier Use = engine::Tier::Auto;
  /// As engine::RunOptions: where to compile natively from, and where to
  /// keep what was compiled.
  std::string NativeRuntimeDir;
  std::string JitCacheDir;
  /// Who calls the invariants.
  std::string InvariantCaller = "alice";
};

class Runner final : private engine::CallObserver {
public:
  /// Instantiates the contract; \p Code must outlive the runner.
  static llvm::Expected<std::unique_ptr<Runner>> create(const engine::ContractCode &Code,
                                                        const RunnerOptions &Options);

  /// Runs \p S from an empty store, checking the invariants after each call
  /// that succeeded, up to the first finding.  Errors are the engine's,
  /// for a contract that cannot run at all.
  llvm::Expected<llvm::Optional<Finding>> run(const Scenario &S, CallObserverFn Observe);

  /// The actions named invariant_* that take nothing and return bool.
  llvm::ArrayRef<const abi::Action *> invariants() const { return Invariants; }
  /// Calls run so far, invariants included.
  uint64_t calls() const { return Calls; }
  /// Whether any call so far registered edge counters.
  bool sawCounters() const { return SawCounters; }

private:
  Runner(const engine::ContractCode &Code, const RunnerOptions &Options);

  enum class Outcome { Succeeded, Rejected, Failed };
  /// Runs one call; commits its changes when it succeeds and \p Commit.
  llvm::Expected<Outcome> call(const std::string &Caller,
                               const std::vector<std::string> &Authorizations,
                               const std::string &Input, bool Commit, CallObserverFn Observe,
                               Finding &Failed);
  void observe(CallObserverFn Observe);

  void logged(llvm::StringRef) override {}
  void emitted(llvm::StringRef, llvm::StringRef, llvm::StringRef) override {}
  void aborted(llvm::StringRef Message) override { AbortMessage = Message.str(); }

  const engine::ContractCode &Code;
  RunnerOptions Options;
  engine::Transaction T;
  std::unique_ptr<engine::Host> H;
  engine::FuzzFeedback Feedback;
  std::unique_ptr<engine::ContractInstance> Instance;
  engine::MemoryStorage Store;
  /// The store each scenario starts from, readied for the contract once.
  engine::MemoryStorage EmptyStore;
  std::vector<const abi::Action *> Invariants;
  std::vector<std::string> InvariantAuth;
  std::vector<std::string> InvariantInputs;
  std::string AbortMessage;
  CallTrace Trace;
  uint64_t Calls = 0;
  bool SawCounters = false;
};

} // namespace zo::fuzz

#endif
