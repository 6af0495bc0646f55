//===- Host.h - The Corvane host interface for wabt's interpreter ----------===//
//
// The functions a contract may import from "env" (corvane/host.h and the C
// library functions the host lends), implemented over one transaction.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ENGINE_HOST_H
#define ZO_ENGINE_HOST_H

#include "Escape.h"
#include "Failure.h"
#include "GcovData.h"
#include "Interface.h"
#include "Metering.h"
#include "Storage.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/Optional.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"

#include "wabt/interp/interp.h"

#include <map>
#include <string>
#include <vector>

namespace zo::coverage {
class Collector;
}

namespace zo::engine {

/// Receives what a call logs, emits and aborts with, as the contract wrote
/// it (not escaped), for hosts that keep it rather than print it.
class CallObserver {
public:
  virtual ~CallObserver();
  virtual void logged(llvm::StringRef Text) = 0;
  /// \p Fields is the data decoded as the description declares the event,
  /// a JSON array; empty for an event it does not declare.
  virtual void emitted(llvm::StringRef Name, llvm::StringRef Data, llvm::StringRef Fields) = 0;
  virtual void aborted(llvm::StringRef Message) = 0;
};

/// What the calls of one transaction see and leave behind.
struct Transaction {
  std::string Input;
  std::string Caller;
  std::vector<std::string> Authorizations;
  /// The call context: the contract's own account, and the block the call
  /// is in (its height, and its time in seconds since 1970-01-01 UTC).
  std::string Self = "contract";
  uint64_t BlockHeight = 1;
  uint64_t BlockTime = 0;
  /// The store under the transaction's changes; whoever runs the
  /// transaction commits the changes or drops them.
  StorageView Store;
  /// What the current call has written.
  std::string Output;
  /// Told of log lines, events and aborts besides the diagnostics stream.
  CallObserver *Observer = nullptr;
  /// Gathers the coverage counters of each call, however it ends; without
  /// it the contract's descriptions of its counters are ignored.
  coverage::Collector *Coverage = nullptr;
};

/// Why the host ended a call: the call traps, and the tier reports this
/// failure instead of the trap.
struct HostFault {
  ExitStatus Status;
  std::string Message;
};

class Host;

/// What a fuzzer learns from a call: where the contract's fuzzing runtime
/// (libzofuzz, zo++ -fuzz) keeps its edge counters and comparison records,
/// and the operands of the byte and string comparisons the host makes for
/// the contract.  The host fills it only when a fuzzer gave it one.
struct FuzzFeedback {
  /// (address, length) in the contract's memory, as the call registered
  /// them.
  llvm::Optional<std::pair<uint32_t, uint32_t>> Counters;
  llvm::Optional<std::pair<uint32_t, uint32_t>> Comparisons;
  /// memcmp, strcmp and strncmp operands, each cut to MaxComparedBytes.
  std::vector<std::pair<std::string, std::string>> Compared;

  static constexpr size_t MaxComparedBytes = 64;
  static constexpr size_t MaxCompared = 256;

  void clear() {
    Counters.reset();
    Comparisons.reset();
    Compared.clear();
  }
};

/// What the host reaches of the instance a call runs in, whichever tier
/// runs it.
class InstanceState {
public:
  virtual ~InstanceState();
  /// The contract's exported memory, empty when it has none.  Valid until
  /// the memory grows.
  virtual llvm::MutableArrayRef<uint8_t> memory() = 0;
  /// The instructions the instance's own metering has left, when it meters
  /// itself; the host keeps the count while one of its functions runs.
  virtual llvm::Optional<uint64_t> gasLeft() = 0;
  virtual void setGasLeft(uint64_t Left) = 0;
};

/// One importable host function.  All parameters are i32, as is the result
/// when there is one, unless it is wide (i64).
struct HostFunction {
  const char *Name;
  unsigned NumParams;
  bool HasResult;
  /// Takes pointers into the contract's memory.
  bool UsesMemory;
  llvm::Error (*Impl)(Host &, const wabt::interp::Values &Args, uint64_t &Result);
  bool WideResult = false;

  wabt::interp::FuncType type() const;
};

class Host {
public:
  static constexpr const char *ModuleName = "env";

  /// Log lines and events go to Diagnostics as they happen.  The host's
  /// work counts against MaxInstructions with the contract's own; each
  /// call may log at most MaxLogBytes bytes of text and event data.
  Host(Transaction &T, llvm::raw_ostream &Diagnostics, uint64_t MaxInstructions,
       uint64_t MaxLogBytes);

  static llvm::ArrayRef<HostFunction> functions();
  /// The function the host offers as Module.Name, or null.
  static const HostFunction *find(llvm::StringRef Module, llvm::StringRef Name);

  wabt::interp::HostFunc::Ptr bind(wabt::interp::Store &S, const HostFunction &F);
  /// Runs \p F for the contract, counting from and back into the
  /// instance's metering.  The error is the trap's message.
  llvm::Error call(const HostFunction &F, const wabt::interp::Values &Args, uint64_t &Result);
  /// The instance calls run in, once it is instantiated; it outlives them.
  void setInstance(InstanceState *I) { Instance = I; }
  /// Forgets \p I, when it is the instance calls run in.
  void forgetInstance(InstanceState *I) {
    if (Instance == I)
      Instance = nullptr;
  }
  /// The contract's interface description, which declares the events it
  /// emits; none for a bare module.  The caller keeps it alive.
  void setInterface(const abi::Interface *I) { Iface = I; }
  const abi::Interface *interface() const { return Iface; }

  Transaction &transaction() { return T; }
  llvm::raw_ostream &diagnostics() { return Diagnostics; }

  /// Changes to the transaction, within the host's limits.
  llvm::Error output(llvm::StringRef Data);
  llvm::Error store(llvm::StringRef Key, llvm::StringRef Value);
  llvm::Error erase(llvm::StringRef Key);
  /// Writes a log line or an event, within the call's log budget.
  llvm::Error log(llvm::StringRef Line, uint64_t DataBytes);

  /// Instructions executed, the contract's and the host's, over all calls.
  uint64_t executed() const { return Executed; }
  uint64_t maxInstructions() const { return MaxInstructions; }
  /// Instructions left before the limit.
  uint64_t remaining() const { return MaxInstructions - Executed; }
  /// The instance's metering left \p Left instructions of the limit.
  void setLeft(uint64_t Left) { Executed = MaxInstructions - std::min(Left, MaxInstructions); }
  /// The call ran out: the count stays at the limit.
  void exhaust() { Executed = MaxInstructions; }
  /// Charges host work as Units instructions.  Past the limit, the call
  /// ends with an Exhausted fault and the count stays at the limit.
  llvm::Error charge(uint64_t Units);
  /// Charges for touching Bytes bytes of memory or data, as the schedule
  /// prices them.
  llvm::Error chargeBytes(uint64_t Bytes);
  /// The schedule the contract's code is metered by.
  void setSchedule(wasm::Schedule S) { Schedule = S; }
  wasm::Schedule schedule() const { return Schedule; }

  /// Starts the next call: its log budget is full again.
  void beginCall() {
    LoggedBytes = 0;
    CounterFiles.clear();
    CoverageDescribed = 0;
  }
  /// Ends the call, however it ended: the coverage counters it described
  /// go to the transaction's collector.
  void endCall();
  /// Where the call's counters for one data file are in its memory.
  struct CounterFile {
    /// The functions, their counters not read yet.
    coverage::DataFile Counts;
    std::vector<uint32_t> Addresses;
  };
  /// By the data file's name.
  using CounterFileMap = std::map<std::string, CounterFile, std::less<>>;
  CounterFileMap &counterFiles() { return CounterFiles; }
  /// The bytes of descriptions, functions and counters the call has
  /// described so far, which its memory bounds.
  uint64_t &coverageDescribed() { return CoverageDescribed; }
  /// Starts a new transaction on the same instance: nothing is counted
  /// yet against the instruction and output limits.
  void beginTransaction() {
    Executed = 0;
    OutputBytes = 0;
  }

  /// Fuzzing: the host records what a call tells a fuzzer in \p F, or
  /// nothing when it is null.  The caller keeps it alive.
  void setFuzzFeedback(FuzzFeedback *F) { Fuzz = F; }
  FuzzFeedback *fuzzFeedback() { return Fuzz; }
  /// Whether a failure carries the contract's call stack.  A fuzzer whose
  /// calls fail on purpose by the thousand does without.
  void setBacktraces(bool On) { Backtraces = On; }
  bool backtraces() const { return Backtraces; }
  /// The memory of the instance the last call ran in, as it left it (after
  /// a trap too), until the next call starts.
  llvm::ArrayRef<uint8_t> callMemory() { return memory(); }
  /// Ends the call with a fault, returned as the trap that unwinds it.
  llvm::Error fault(ExitStatus Status, const llvm::Twine &Message);
  /// Ends the call with the failure \p E reports, or a plain trap.
  llvm::Error fault(llvm::Error E);
  /// The fault that ended the last call, if the host ended it.
  llvm::Optional<HostFault> takeFault();

  /// Checked views of the contract's memory.  They are valid until the
  /// memory grows, i.e. for the rest of one host call.
  llvm::Expected<llvm::MutableArrayRef<uint8_t>> bytes(uint32_t Ptr, uint32_t Len);
  llvm::Expected<llvm::StringRef> text(uint32_t Ptr, uint32_t Len);
  /// The length of the NUL-terminated string at Ptr.
  llvm::Expected<uint32_t> cstringLength(uint32_t Ptr);
  /// The byte at Ptr.
  llvm::Expected<uint8_t> byteAt(uint64_t Ptr);

private:
  llvm::Error outOfBounds(uint64_t Begin, uint64_t End);
  llvm::MutableArrayRef<uint8_t> memory() {
    return Instance ? Instance->memory() : llvm::MutableArrayRef<uint8_t>();
  }

  Transaction &T;
  llvm::raw_ostream &Diagnostics;
  InstanceState *Instance = nullptr;
  const abi::Interface *Iface = nullptr;
  uint64_t MaxInstructions;
  uint64_t Executed = 0;
  wasm::Schedule Schedule = wasm::Schedule::Default;
  uint64_t MaxLogBytes;
  uint64_t LoggedBytes = 0;
  /// Output over all calls of the transaction.
  uint64_t OutputBytes = 0;
  llvm::Optional<HostFault> Fault;
  CounterFileMap CounterFiles;
  uint64_t CoverageDescribed = 0;
  FuzzFeedback *Fuzz = nullptr;
  bool Backtraces = true;
};

} // namespace zo::engine

#endif
