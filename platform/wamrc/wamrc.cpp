//===- wamrc.cpp - Compiling a contract's module to native code -----------===//
//
//   wamrc [-use-new-gas-insn] [-skip-mem-bound-check] [--target=T]
//         [--cpu=CPU] [--cpu-features=+F,-G] [--size-level=N] -o OUT IN
//   wamrc --verify FILE
//
// zo++ runs the first form for -aot builds.  Every error is one line and
// writes nothing; the image is put in place atomically.
//
//===----------------------------------------------------------------------===//

#include "AotFile.h"
#include "AtomicFile.h"
#include "Compiler.h"
#include "Escape.h"
#include "Files.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace zo;

static cl::OptionCategory WamrcCategory("wamrc options");

static cl::list<std::string> Inputs(cl::Positional, cl::desc("<module.wasm>"),
                                    cl::cat(WamrcCategory));
static cl::opt<std::string> OutputPath("o", cl::desc("Write the native image to <file>"),
                                       cl::value_desc("file"), cl::cat(WamrcCategory));
static cl::opt<std::string> Target("target", cl::desc("Target architecture: x86_64 or aarch64"),
                                   cl::init("x86_64"), cl::cat(WamrcCategory));
static cl::opt<std::string> Cpu("cpu", cl::desc("Target CPU (default: the target's baseline)"),
                                cl::cat(WamrcCategory));
static cl::opt<std::string> CpuFeatures("cpu-features",
                                        cl::desc("CPU features, e.g. +soft-float,-avx"),
                                        cl::cat(WamrcCategory));
// Read as text, so that a bad value gets this tool's one-line message.
static cl::opt<std::string> SizeLevel("size-level",
                                      cl::desc("0 fastest (-O3), 1 -O2, 2 -Os, 3 smallest (-Oz)"),
                                      cl::init("1"), cl::cat(WamrcCategory));
static cl::opt<bool> WeightedGas("use-new-gas-insn",
                                 cl::desc("Record the weighted metering schedule"),
                                 cl::cat(WamrcCategory));
static cl::opt<bool> SkipBoundsCheck("skip-mem-bound-check",
                                     cl::desc("No bounds checks: the runner maps guard pages"),
                                     cl::cat(WamrcCategory));
static cl::opt<bool> Verify("verify", cl::desc("Check the .aot <file> and describe it"),
                            cl::cat(WamrcCategory));
// Run by the toolchain's build, not by users.
static cl::opt<bool> BuildRuntime("build-runtime",
                                  cl::desc("Compile the runtime's shared parts into its directory"),
                                  cl::Hidden, cl::cat(WamrcCategory));

static Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

static Error usage(const Twine &Message) { return makeError(Message + " (see wamrc --help)"); }

// Prefixes the path, passed through escaped(), to the error's own message; toString consumes E, so
// the caller hands over ownership with std::move.
static Error withFile(StringRef Path, Error E) {
  return makeError(escaped(Path) + ": " + toString(std::move(E)));
}

// The runtime is installed beside bin/, as lib/corvane/wamrc.
static std::string runtimeDir(const char *Argv0) {
  // The address of this static lets getMainExecutable find the running binary when argv[0] alone
  // does not locate it.
  static int Anchor;
  return aot::runtimeDirBeside(sys::fs::getMainExecutable(Argv0, &Anchor));
}

// Takes exactly one positional argument and no -o; anything else is a usage error, so `--verify a
// b` and `--verify -o x a` both fail before any file is read.
static Error verify() {
  if (Inputs.size() != 1 || !OutputPath.empty())
    return usage("expected --verify FILE");
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Inputs[0]);
  if (!Bytes)
    return withFile(Inputs[0], Bytes.takeError());
  // Read errors and parse errors both come back prefixed with the input path, so each is a single
  // line naming the file.
  Expected<aot::AotFile> F = aot::readAotFile((*Bytes)->getBuffer());
  if (!F)
    return withFile(Inputs[0], F.takeError());
  // Prints one `key value` line per header field, plus the image length, and writes nothing else.
  outs() << "target " << F->Triple << "\ncpu " << F->Cpu << "\nfeatures " << F->Features
         << "\nmetering " << wasm::scheduleName(F->Schedule) << "\nbounds-checks "
         << (F->Flags & aot::FlagSkipBoundsCheck ? "guard-pages" : "explicit") << "\nsize-level "
         << F->SizeLevel << "\nmodule-sha256 " << aot::hex(F->ModuleSha256) << "\nimage "
         << F->Image.size() << " bytes\n";
  return Error::success();
}

static Error compile(const char *Argv0) {
  // The -o check comes before the input count, so a run with neither gets the -o message.
  if (OutputPath.empty())
    return usage("no output file: expected -o OUT IN");
  if (Inputs.size() != 1)
    return usage(Inputs.empty() ? "no input module" : "expected one input module");
  aot::CompileOptions Options;
  Options.Target = Target;
  Options.Cpu = Cpu;
  Options.Features = CpuFeatures;
  // Accepts exactly one character from '0' to '3': "", "10", "-1" and "4" all fail here with a
  // usage message, and "2" becomes SizeLevel 2 on the next line.
  if (SizeLevel.size() != 1 || SizeLevel[0] < '0' || SizeLevel[0] > '3')
    return usage("bad size level '" + escaped(SizeLevel) + "' (expected 0-3)");
  Options.SizeLevel = SizeLevel[0] - '0';
  Options.Schedule = WeightedGas ? aot::Metering::Weighted : aot::Metering::Default;
  Options.SkipBoundsCheck = SkipBoundsCheck;
  // The options are checked before the input is read or the toolchain is looked up, so a bad
  // option fails without touching any file.
  if (Error E = aot::checkOptions(Options))
    return E;

  Expected<std::unique_ptr<MemoryBuffer>> Module = readRegularFile(Inputs[0]);
  if (!Module)
    return withFile(Inputs[0], Module.takeError());
  // The toolchain is looked up in the runtime directory beside the executable; its error is
  // returned without a file prefix because it concerns no input.
  Expected<aot::Toolchain> Tools = aot::findToolchain(runtimeDir(Argv0));
  if (!Tools)
    return Tools.takeError();
  StringRef Bytes = (*Module)->getBuffer();
  Expected<std::string> Image =
      aot::compileModule(Inputs[0], arrayRefFromStringRef(Bytes), Options, *Tools);
  if (!Image)
    return withFile(Inputs[0], Image.takeError());
  // Nothing is written until compilation has succeeded, so a failed compile leaves any existing
  // OUT as it was.
  if (Error E = writeFileAtomically(OutputPath, *Image))
    return withFile(OutputPath, std::move(E));
  return Error::success();
}

int main(int argc, char **argv) {
  cl::HideUnrelatedOptions(WamrcCategory);
  cl::SetVersionPrinter([](raw_ostream &OS) {
    OS << "wamrc (Corvane toolchain), .aot format version " << aot::Version << "\n";
  });
  // The parse errors are collected in a string instead of going to stderr, so they can be reduced
  // to the single line printed below.
  std::string Diagnostics;
  raw_string_ostream ParseErrors(Diagnostics);
  if (!cl::ParseCommandLineOptions(argc, argv,
                                   "Corvane ahead-of-time compiler: WebAssembly to native code\n",
                                   &ParseErrors)) {
    // The command-line library may add a suggestion on a second line, and
    // names the program by the path it was run as.
    StringRef First = StringRef(Diagnostics).split('\n').first.trim();
    // The library may name the program by the path it was run as or by its bare name, so both
    // prefixes are stripped before this tool's own prefix is added.
    First.consume_front(StringRef(argv[0]).str() + ": ");
    First.consume_front("wamrc: ");
    // Drops a suggestion that follows ".  Try:" on the same line; the suggestion's own line was
    // already cut off by split('\n').
    First = First.split(".  Try:").first;
    errs() << "wamrc: " << First << " (see wamrc --help)\n";
    return 1;
  }
  // --build-runtime takes precedence over --verify, and compile runs only when neither is set.
  auto Run = [&]() -> Error {
    if (!BuildRuntime)
      return Verify ? verify() : compile(argv[0]);
    Expected<aot::Toolchain> Tools = aot::findToolchain(runtimeDir(argv[0]));
    return Tools ? aot::buildRuntime(*Tools) : Tools.takeError();
  };
  if (Error E = Run()) {
    errs() << "wamrc: " << toString(std::move(E)) << "\n";
    return 1;
  }
  // The flush comes before has_error, so a failed write of the verify report still ends in exit
  // status 1.
  outs().flush();
  return outs().has_error() ? 1 : 0;
}
