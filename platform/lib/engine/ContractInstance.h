//===- ContractInstance.h - A contract instantiated by an execution tier -===//
//
// The engine runs a contract's calls through this interface, whichever tier
// executes the code; every tier meters the same instructions against the
// same limit, so a call costs the same wherever it runs.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ENGINE_CONTRACTINSTANCE_H
#define ZO_ENGINE_CONTRACTINSTANCE_H

#include "ContractCode.h"
#include "Host.h"
#include "Module.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/Error.h"

#include <memory>

namespace zo::engine {

// The instruction limit does not bound what a few instructions allocate:
// a call sets up every local of its callee at once, and memory.grow and
// table.grow take whole pages and tables.  These limits do, on every tier.
using wasm::MaxLocals;
constexpr uint64_t MaxMemoryPages = 4096; // 256 MiB
constexpr uint64_t MaxTableSize = 1 << 20;

/// The traps of the contract's own code, which every tier reports in the
/// same words.
enum class TrapKind {
  OutOfBounds,
  IntegerOverflow,
  DivideByZero,
  InvalidConversion,
  Unreachable,
  IndirectCall,
  CallStackExhausted,
};
llvm::StringRef trapText(TrapKind Kind);
/// The words for a trap wabt's interpreter reports as \p Message: a trap
/// of the code in trapText's words, anything else (a host function's
/// message) as it is.
std::string trapWords(llvm::StringRef Message);
/// Why a call whose shadow stack of \p StackSize bytes overflowed failed.
std::string stackOverflowMessage(uint32_t StackSize);
/// The failure of \p What (apply, the start function) that ran out of the
/// \p Limit instructions it was given.
llvm::Error exhaustedFailure(llvm::StringRef What, uint64_t Limit);

class ContractInstance {
public:
  virtual ~ContractInstance();

  /// Runs the module's start function, if it has one, counted like a call.
  virtual llvm::Error start() = 0;

  /// Calls the export `apply` once.  Every call after the first runs in a
  /// fresh instance, start function included: no memory, global or table
  /// carries over from one call to the next.
  llvm::Error callApply();

  /// Instructions executed so far, the host's work included, over all
  /// calls.
  uint64_t instructions() const { return H.executed(); }

protected:
  explicit ContractInstance(Host &H) : H(H) {}

  /// Makes a fresh instance of the module, all but its start function.
  virtual llvm::Error instantiate() = 0;
  /// Runs `apply` in the instance there is.
  virtual llvm::Error runApply() = 0;

  Host &H;

private:
  unsigned Calls = 0;
};

/// Which code runs the calls.
enum class Tier {
  Auto,        // the native image when there is one, else the interpreter
  Interpreter, // the module, in the interpreter
  Native,      // the native image
};

/// The tiers a command line chooses from (--tier=interp|native), for the
/// tools' cl::opt<Tier>.
llvm::cl::ValuesClass tierChoices();

/// What a transaction of calls runs with.
struct RunOptions {
  RunOptions(unsigned Calls = 1, uint64_t MaxInstructions = 10000000000ULL,
             uint64_t MaxLogBytes = 1 << 20, Tier Use = Tier::Auto)
      : Calls(Calls), MaxInstructions(MaxInstructions), MaxLogBytes(MaxLogBytes), Use(Use) {}

  unsigned Calls;
  uint64_t MaxInstructions;
  /// Bytes of log text and event data each call may write.
  uint64_t MaxLogBytes;
  Tier Use;
  /// The schedule to meter by; a native image is metered by its own, which
  /// this must match when given.
  llvm::Optional<wasm::Schedule> Schedule;
  /// Where wamrc's runtime is installed, to compile modules natively on
  /// first run (-jit containers, and any module run with Tier::Native);
  /// empty: nothing is compiled, and -jit containers run in the
  /// interpreter.
  std::string NativeRuntimeDir;
  /// Where compiled images are kept; empty: nowhere.
  std::string JitCacheDir;
};

/// The contract \p Code, its imports bound to \p H, ready to start, on
/// the tier \p Options choose.  It meters its instructions with H's.
llvm::Expected<std::unique_ptr<ContractInstance>>
instantiate(const ContractCode &Code, Host &H, const RunOptions &Options = RunOptions());

/// Receives each call's output as the call ends; an error fails the run.
using CallOutputHandler = llvm::function_ref<llvm::Error(llvm::StringRef Output)>;

/// Runs \p Options.Calls calls of `apply` over \p T, with log lines and
/// events going to \p Diagnostics, and hands each call's output to
/// \p OnOutput.  Nothing of a call stays behind in the host once it
/// ended.  \p Executed is set once the contract is instantiated, whether
/// or not its calls succeed.  An abort is a Failure with status Abort and
/// the contract's message.
llvm::Error runCalls(const ContractCode &Code, Transaction &T, llvm::raw_ostream &Diagnostics,
                     const RunOptions &Options, CallOutputHandler OnOutput,
                     llvm::Optional<uint64_t> &Executed);

} // namespace zo::engine

#endif
