//===- Fuzzer.h - Coverage-guided fuzzing of a contract's actions ---------===//
//
// ctrfuzz's engine.  It keeps a corpus of scenarios that each reached
// something new (an edge, or an edge taken a new number of times), makes
// new scenarios by changing them, and stops at the first finding, which
// it shrinks and saves as a scenario file.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_FUZZ_FUZZER_H
#define ZO_FUZZ_FUZZER_H

#include "Mutator.h"
#include "Runner.h"
#include "Scenario.h"

#include "ContractCode.h"

#include "llvm/ADT/Optional.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"

#include <string>
#include <vector>

namespace zo::fuzz {

struct FuzzOptions {
  /// Scenarios to run; 0: no limit.
  uint64_t Runs = 0;
  /// Seconds to run for; 0: no limit.  The only use of the clock besides
  /// the progress lines: with the same seed, runs make the same choices.
  unsigned MaxTotalTime = 0;
  uint64_t Seed = 1;
  /// Where the corpus is read from and new entries go; empty: nowhere.
  std::string CorpusDir;
  /// Where findings are saved.
  std::string ArtifactsDir = ".";
  /// The actions to call; empty: every action but the invariants.
  std::vector<std::string> Actions;
  /// Values to try besides those the contract is seen comparing with (the
  /// entries of a -dict file).
  std::vector<std::string> DictionaryEntries;
  MutatorOptions Mutation;
  RunnerOptions Running;
  /// The container's path, as the replay commands name it.
  std::string ContainerPath;
  /// Progress lines go here.
  llvm::raw_ostream *Log = &llvm::errs();
};

struct FuzzResult {
  llvm::Optional<Finding> Found;
  /// The scenario that shows it, shrunk, and the file it was saved to.
  Scenario Shown;
  std::string ArtifactPath;
  uint64_t Scenarios = 0;
  uint64_t Calls = 0;
};

/// Fuzzes the container \p Code until a finding or the end of the budget.
/// Errors are the tool's: a contract that cannot run, an unwritable
/// artifact or corpus directory, a corpus file that is not a scenario.
llvm::Expected<FuzzResult> fuzz(const engine::ContractCode &Code, const FuzzOptions &Options);

/// Runs the scenario file \p Path once.
llvm::Expected<FuzzResult> replay(const engine::ContractCode &Code, llvm::StringRef Path,
                                  const FuzzOptions &Options);

/// Prints \p R's finding and how to replay it, or that there is none.
void reportFinding(llvm::raw_ostream &OS, const FuzzResult &R, const FuzzOptions &Options);

} // namespace zo::fuzz

#endif
