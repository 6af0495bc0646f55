//===- Run.cpp - Running a transaction's calls -----------------------------===//

#include "ContractInstance.h"
#include "Failure.h"
#include "Interpreter.h"
#include "JitCache.h"
#include "Native.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/BinaryFormat/ELF.h"

using namespace llvm;

namespace zo::engine {

ContractInstance::~ContractInstance() = default;

// The first call reuses the instance runCalls already started. Each later call instantiates and
// runs start again before apply, so with three calls only the second and third do so.
Error ContractInstance::callApply() {
  H.beginCall();
  if (Calls++ > 0) {
    if (Error E = instantiate())
      return E;
    if (Error E = start())
      return E;
  }
  Error E = runApply();
  H.endCall();
  return E;
}

// These texts are the interpreter's trap messages, which trapWords maps back onto these kinds.
StringRef trapText(TrapKind Kind) {
  switch (Kind) {
  case TrapKind::OutOfBounds:
    return "out of bounds memory access";
  case TrapKind::IntegerOverflow:
    return "integer overflow";
  case TrapKind::DivideByZero:
    return "integer divide by zero";
  case TrapKind::InvalidConversion:
    return "invalid conversion to integer";
  case TrapKind::Unreachable:
    return "unreachable executed";
  case TrapKind::IndirectCall:
    return "invalid indirect call";
  case TrapKind::CallStackExhausted:
    return "call stack exhausted";
  }
  llvm_unreachable("unknown trap kind");
}

// The message names the stack size the call ran with, so the reader sees how many bytes proved too
// few.
std::string stackOverflowMessage(uint32_t StackSize) {
  return "stack overflow: the call needs more than " + std::to_string(StackSize) +
         " bytes of stack; build with -stack-size=N";
}

// What names the budget that ran out. With "the call" and a Limit of 1000, the message reads "the
// call exceeded the limit of 1000 instructions".
Error exhaustedFailure(StringRef What, uint64_t Limit) {
  return fail(ExitStatus::Exhausted,
              What + " exceeded the limit of " + Twine(Limit) + " instructions");
}

// Native code knows the kind of a trap, not the address or the table entry
// behind it: the interpreter's details go, so that both say the same.
std::string trapWords(StringRef Message) {
  // Messages are matched by prefix, so one with details after the known words still maps, and one
  // matching no entry passes through unchanged. For example, "indirect call signature mismatch"
  // becomes "invalid indirect call", the words native code reports.
  static const std::pair<StringRef, TrapKind> Kinds[] = {
      {"out of bounds memory access", TrapKind::OutOfBounds},
      // Native code tells a table's bounds from a memory's no more than
      // the contract's source does.
      {"out of bounds table access", TrapKind::OutOfBounds},
      {"integer overflow", TrapKind::IntegerOverflow},
      {"integer divide by zero", TrapKind::DivideByZero},
      {"invalid conversion to integer", TrapKind::InvalidConversion},
      {"unreachable executed", TrapKind::Unreachable},
      {"undefined table index", TrapKind::IndirectCall},
      {"uninitialized table element", TrapKind::IndirectCall},
      {"indirect call signature mismatch", TrapKind::IndirectCall},
      {"call stack exhausted", TrapKind::CallStackExhausted},
  };
  for (auto [Prefix, Kind] : Kinds)
    if (Message.startswith(Prefix))
      return trapText(Kind).str();
  return Message.str();
}

// Only the two concrete tiers are offered here; Tier::Auto is not among these choices.
cl::ValuesClass tierChoices() {
  return cl::values(clEnumValN(Tier::Interpreter, "interp", "the module, in the interpreter"),
                    clEnumValN(Tier::Native, "native", "the native image (-aot)"));
}

Expected<std::unique_ptr<ContractInstance>> instantiate(const ContractCode &Code, Host &H,
                                                        const RunOptions &Options) {
  // Compiling on the spot needs both a native runtime directory and the module itself.
  bool CanCompile = !Options.NativeRuntimeDir.empty() && !Code.Module.empty();
  Tier Use = Options.Use;
  // Auto picks native when an image is present, or when the code allows compiling and compiling is
  // possible. Code with only a module and Jit unset therefore runs in the interpreter.
  if (Use == Tier::Auto)
    Use = Code.Native || (Code.Jit && CanCompile) ? Tier::Native : Tier::Interpreter;
  if (Use == Tier::Native) {
    Optional<aot::AotFile> Compiled;
    wasm::Schedule Wanted = Options.Schedule.getValueOr(wasm::Schedule::Default);
    // Without a shipped image, one is compiled for this machine with the wanted schedule, by way
    // of the cache directory.
    if (!Code.Native) {
      if (!CanCompile)
        return fail(ExitStatus::BadContainer,
                    Code.Name + " has no native image: build it with -aot to run it natively");
      aot::CompileOptions Native;
      Native.Target = hostElfMachine() == ELF::EM_AARCH64 ? "aarch64" : "x86_64";
      Native.Schedule = Wanted;
      // What the host refuses to run is refused as the interpreter would,
      // before anything is compiled; a cached image passed that already.
      Optional<Error> Refused;
      // Creating an interpreter runs the same checks the interpreter path would. Its error is kept
      // so that the caller sees it rather than a compile failure.
      auto CheckModule = [&] {
        H.setSchedule(Wanted);
        Expected<std::unique_ptr<Interpreter>> Check = Interpreter::create(Code, H);
        if (!Check)
          Refused = Check.takeError();
        return bool(Check);
      };
      Expected<aot::AotFile> Image =
          jitImage(Code.Name, Code.Module, Native, Options.NativeRuntimeDir, Options.JitCacheDir,
                   CheckModule);
      // A refusal wins over whatever jitImage returned, and jitImage's own error is dropped.
      if (Refused) {
        consumeError(Image.takeError());
        return std::move(*Refused);
      }
      if (!Image)
        return fail(ExitStatus::Unrunnable,
                    Code.Name + ": cannot compile it natively: " + toString(Image.takeError()));
      Compiled = std::move(*Image);
    }
    const aot::AotFile &Image = Compiled ? *Compiled : *Code.Native;
    // An explicitly requested schedule must match the image's, because the metering is compiled
    // into the image.
    if (Options.Schedule && Image.Schedule != *Options.Schedule)
      return fail(ExitStatus::Usage, Code.Name + ": its native image is metered by the " +
                                         scheduleName(Image.Schedule) +
                                         " schedule; run its module with --tier=interp for "
                                         "another");
    // The host meters by the image's schedule, whatever default would otherwise apply.
    H.setSchedule(Image.Schedule);
    Expected<std::unique_ptr<NativeInstance>> N = NativeInstance::create(Code, Image, H);
    if (!N)
      return N.takeError();
    return std::unique_ptr<ContractInstance>(std::move(*N));
  }
  // An image shipped without its module has nothing the interpreter could run.
  if (Code.Native && Code.Module.empty())
    return fail(ExitStatus::BadContainer,
                Code.Name + " is a native image without its module: the interpreter cannot run it");
  H.setSchedule(Options.Schedule.getValueOr(wasm::Schedule::Default));
  Expected<std::unique_ptr<Interpreter>> I = Interpreter::create(Code, H);
  if (!I)
    return I.takeError();
  return std::unique_ptr<ContractInstance>(std::move(*I));
}

Error runCalls(const ContractCode &Code, Transaction &T, raw_ostream &Diagnostics,
               const RunOptions &Options, CallOutputHandler OnOutput,
               Optional<uint64_t> &Executed) {
  // One host carries the transaction and the limits for every call of this run.
  Host H(T, Diagnostics, Options.MaxInstructions, Options.MaxLogBytes);
  H.setInterface(Code.interface());
  Expected<std::unique_ptr<ContractInstance>> I = instantiate(Code, H, Options);
  if (!I)
    return I.takeError();
  ContractInstance &Contract = **I;
  // This runs on every return, errors included, so the caller learns the executed instruction
  // count even when a call fails.
  auto Report = make_scope_exit([&] { Executed = Contract.instructions(); });
  // The start function runs once here, and the first callApply does not run it again.
  if (Error E = Contract.start())
    return E;

  for (unsigned N = 0; N < Options.Calls; ++N) {
    if (Error E = Contract.callApply())
      return E;
    // Each call's output is handed on before the next call runs.
    if (Error E = OnOutput(T.Output))
      return E;
    // The start function's output, if any, went with the first call's.
    T.Output.clear();
  }
  return Error::success();
}

} // namespace zo::engine
