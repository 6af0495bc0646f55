//===- ctrfuzz.cpp - Fuzz a Corvane contract's actions --------------------===//
//
// Runs sequences of well-typed action calls against a container, in process
// on the engine ctrrun uses, guided by the edge counters and comparisons of
// a zo++ -fuzz build, until a call traps, asserts or runs out of
// instructions, or an invariant_* action fails.  Findings are saved as
// scenario files, which -replay and ctrrun run again.
//
//===----------------------------------------------------------------------===//

#include "Compiler.h"
#include "ContractCode.h"
#include "Escape.h"
#include "Failure.h"
#include "Files.h"
#include "Fuzzer.h"
#include "JitCache.h"

#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/InitLLVM.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/raw_ostream.h"

#include <chrono>

using namespace llvm;
using namespace zo;
using namespace zo::engine;
using namespace zo::fuzz;

namespace {
/// The exit status of a run that found something, as libFuzzer's.
constexpr int FindingStatus = 77;

// The options share one category, so that HideUnrelatedOptions in main leaves only these in the
// -help listing.
cl::OptionCategory Category("ctrfuzz options");

// The container to fuzz; readOptions turns an empty path into a usage error before anything is
// read.
cl::opt<std::string> ContainerPath(cl::Positional, cl::desc("<container>"), cl::cat(Category));
// The value goes into FuzzOptions::Runs as given, so 0, the default, is the no-limit case the
// description names.
cl::opt<unsigned long long> Runs("runs", cl::desc("Run at most <n> scenarios (default: no limit)"),
                                 cl::value_desc("n"), cl::init(0), cl::cat(Category));
cl::opt<unsigned> MaxTotalTime("max-total-time",
                               cl::desc("Stop after <s> seconds (default: no limit)"),
                               cl::value_desc("s"), cl::init(0), cl::cat(Category));
// No cl::init here: readOptions asks getNumOccurrences, so any seed written on the command line, 0
// included, replaces the clock.
cl::opt<unsigned long long>
    Seed("seed",
         cl::desc("Seed the choices: the same seed makes the same run (default: the clock)"),
         cl::value_desc("n"), cl::cat(Category));
cl::opt<std::string>
    CorpusDir("corpus", cl::desc("Start from the scenarios in <dir> and keep new ones there"),
              cl::value_desc("dir"), cl::cat(Category));
cl::opt<std::string>
    ArtifactsDir("artifacts", cl::desc("Save findings in <dir> (default: the current directory)"),
                 cl::value_desc("dir"), cl::init("."), cl::cat(Category));
cl::list<std::string> Actions("actions",
                              cl::desc("Call only these actions (default: all but invariants)"),
                              cl::value_desc("a,b,..."), cl::CommaSeparated, cl::cat(Category));
cl::list<std::string> Accounts("accounts",
                               cl::desc("The accounts that call and authorize (default: "
                                        "alice,bob,carol; the first calls the invariants)"),
                               cl::value_desc("a,b,..."), cl::CommaSeparated, cl::cat(Category));
// The default is taken from a default-constructed MutatorOptions, so this option and the mutator
// start from the same depth.
cl::opt<unsigned> Depth("depth", cl::desc("At most <k> calls in a scenario (default: 8)"),
                        cl::value_desc("k"), cl::init(MutatorOptions().Depth), cl::cat(Category));
// As with -depth, the default is RunnerOptions' own.
cl::opt<unsigned long long>
    MaxInstructions("max-instructions",
                    cl::desc("A call that executes more instructions is a finding (default: 10^7)"),
                    cl::value_desc("n"), cl::init(RunnerOptions().MaxInstructions),
                    cl::cat(Category));
cl::opt<Tier>
    UseTier("tier",
            cl::desc("Which code runs the calls (default: the native image when there is one)"),
            tierChoices(), cl::init(Tier::Auto), cl::cat(Category));
cl::opt<std::string> DictionaryPath("dict",
                                    cl::desc("Try the values of the dictionary <file> "
                                             "(libFuzzer's format: one \"value\" a line)"),
                                    cl::value_desc("file"), cl::cat(Category));
cl::opt<std::string> Replay("replay", cl::desc("Run the scenario <file> once and report"),
                            cl::value_desc("file"), cl::cat(Category));
} // namespace

static Expected<FuzzOptions> readOptions() {
  if (ContainerPath.empty())
    return fail(ExitStatus::Usage, "name the container to fuzz");
  // A depth of 0 would allow no call in a scenario, so it is refused here as a usage error.
  if (Depth == 0)
    return fail(ExitStatus::Usage, "-depth must be at least 1");
  FuzzOptions O;
  O.Runs = Runs;
  O.MaxTotalTime = MaxTotalTime;
  // Without -seed, the clock's tick count since the epoch becomes the seed, so two runs almost
  // never repeat each other's choices.
  O.Seed = Seed.getNumOccurrences()
               ? uint64_t(Seed)
               : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  O.CorpusDir = CorpusDir;
  O.ArtifactsDir = ArtifactsDir;
  O.Actions = Actions;
  // The accounts given replace the mutator's defaults only when there are any; the check below
  // then covers whichever list is in effect.
  if (!Accounts.empty())
    O.Mutation.Accounts = Accounts;
  for (const std::string &A : O.Mutation.Accounts)
    if (A.empty())
      return fail(ExitStatus::Usage, "-accounts: an account name is empty");
  O.Mutation.Depth = Depth;
  O.Running.MaxInstructions = MaxInstructions;
  O.Running.Use = UseTier;
  // The address of this function-local static gives getMainExecutable a symbol inside this
  // program, which it can use to find the executable's path.
  static int Anchor;
  // Native images use the runtime found beside this executable, as ctrrun does.
  O.Running.NativeRuntimeDir =
      aot::runtimeDirBeside(sys::fs::getMainExecutable("ctrfuzz", &Anchor));
  O.Running.JitCacheDir = jitCacheDir();
  O.ContainerPath = ContainerPath;
  // A dictionary is read and parsed first; a read failure is a file error and a parse failure a
  // usage error, each naming the path.
  if (!DictionaryPath.empty()) {
    Expected<std::unique_ptr<MemoryBuffer>> Text = readRegularFile(DictionaryPath);
    if (!Text)
      return fail(ExitStatus::File, escaped(DictionaryPath) + ": " + toString(Text.takeError()));
    Expected<std::vector<std::string>> Entries =
        readDictionary((*Text)->getBuffer(), DictionaryPath);
    if (!Entries)
      return fail(ExitStatus::Usage, toString(Entries.takeError()));
    // Arguments are JSON text: a value that is not UTF-8 serves as no
    // string, and may serve as no integer either.
    size_t NotText = count_if(*Entries, [](const std::string &E) { return !json::isUTF8(E); });
    // Only a warning: entries that are not UTF-8 stay in the list.
    if (NotText)
      errs() << "ctrfuzz: warning: " << escaped(DictionaryPath) << ": " << NotText
             << " values are not UTF-8 text and are tried as integers only, if at all\n";
    // This is a warning too: the whole list is still stored in the options.
    if (Entries->size() > Dictionary::MaxKept)
      errs() << "ctrfuzz: warning: " << escaped(DictionaryPath) << ": only the first "
             << Dictionary::MaxKept << " of its " << Entries->size() << " values are used\n";
    O.DictionaryEntries = std::move(*Entries);
  }
  return O;
}

// Yields whether the run found something; each failure travels as an error instead.
static Expected<bool> run() {
  Expected<FuzzOptions> O = readOptions();
  if (!O)
    return O.takeError();
  // Only a container is accepted, since its interface is what gives the actions and their argument
  // types.
  Expected<ContractCode> Code = readContractCode(ContainerPath, CodeExpected::Container);
  if (!Code)
    return Code.takeError();
  // With -replay, the one scenario file is run under the same options in place of a fuzzing run.
  Expected<FuzzResult> R = Replay.empty() ? fuzz::fuzz(*Code, *O) : fuzz::replay(*Code, Replay, *O);
  if (!R)
    return R.takeError();
  // The result is reported whether or not anything was found.
  reportFinding(errs(), *R, *O);
  return bool(R->Found);
}

int main(int argc, char **argv) {
  InitLLVM X(argc, argv);
  cl::HideUnrelatedOptions(Category);
  cl::ParseCommandLineOptions(argc, argv,
                              "Corvane contract fuzzer: calls a container's actions in "
                              "sequences over one store, looking for traps, failed asserts "
                              "and broken invariant_* actions\n");
  Expected<bool> Found = run();
  // A finding exits with FindingStatus (77), a run that found nothing with 0.
  if (Found)
    return *Found ? FindingStatus : 0;
  // Stays 1 unless the Failure handler replaces it with the failure's own status.
  int Status = 1;
  handleAllErrors(Found.takeError(), [&](const engine::Failure &F) {
    errs() << "ctrfuzz: " << F.message() << '\n';
    Status = int(F.status());
  });
  return Status;
}
