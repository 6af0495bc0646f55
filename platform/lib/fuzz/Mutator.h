//===- Mutator.h - Making and changing scenarios --------------------------===//
//
// Scenarios are made from the contract's interface: well-typed arguments
// (integers favour their boundaries), callers and authorizations from a
// small set of accounts, and values the contract was seen comparing its
// inputs with.  Every choice comes from one seeded generator, so that the
// same seed makes the same scenarios.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_FUZZ_MUTATOR_H
#define ZO_FUZZ_MUTATOR_H

#include "Runner.h"
#include "Scenario.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/Support/Error.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zo::fuzz {

/// A small, fast generator whose sequence is the same on every host.
class Random {
public:
  explicit Random(uint64_t Seed) : State(Seed) {}
  uint64_t next();
  /// Uniform in [0, N), N > 0.
  uint64_t below(uint64_t N) { return next() % N; }
  bool oneIn(uint64_t N) { return below(N) == 0; }
  template <typename T> const T &pick(const std::vector<T> &Items) {
    return Items[below(Items.size())];
  }

private:
  uint64_t State;
};

/// Values the contract compared its data with, newest kept, and those of
/// a dictionary file, kept always.
class Dictionary {
public:
  void learn(const CallTrace &Trace);
  /// Adds \p Entries for good: each as a string, and as an integer too
  /// when it reads as one (decimal, or hexadecimal after 0x).  Past
  /// MaxKept entries, the rest are left out.
  void keep(llvm::ArrayRef<std::string> Entries);
  const std::vector<uint64_t> &integers() const { return Integers; }
  const std::vector<std::string> &strings() const { return Strings; }
  /// How many of each list, at its front, came from keep().
  size_t keptIntegers() const { return KeptIntegers; }
  size_t keptStrings() const { return KeptStrings; }
  /// keep() takes at most this many entries.
  static constexpr size_t MaxKept = 512;

private:
  void addInteger(uint64_t V);
  void addString(std::string S);
  template <typename T>
  void add(std::vector<T> &Values, std::set<T> &Known, size_t &Added, size_t Kept, T V);

  static constexpr size_t Capacity = 2 * MaxKept;
  std::vector<uint64_t> Integers;
  std::set<uint64_t> KnownIntegers;
  size_t IntegersAdded = 0;
  std::vector<std::string> Strings;
  std::set<std::string> KnownStrings;
  size_t StringsAdded = 0;
  // How many entries at the front of each list are never replaced.
  size_t KeptIntegers = 0, KeptStrings = 0;
};

/// The entries of a dictionary file in libFuzzer's format: one quoted
/// value a line, `"..."` or `name="..."`, with `\\`, `\"` and `\xNN`
/// escapes; blank lines and lines starting with `#` are skipped.  Errors
/// name \p Name and the line.
llvm::Expected<std::vector<std::string>> readDictionary(llvm::StringRef Text, llvm::StringRef Name);

struct MutatorOptions {
  std::vector<std::string> Accounts = {"alice", "bob", "carol"};
  /// The actions scenarios call.
  std::vector<const abi::Action *> Actions;
  /// At most this many calls in a scenario.
  unsigned Depth = 8;
};

class Mutator {
public:
  Mutator(MutatorOptions Options, Random &Rng, const Dictionary &Dict)
      : Options(std::move(Options)), Rng(Rng), Dict(Dict) {}

  Scenario generate();
  /// A few random changes to \p S, which stays a valid scenario; \p Other
  /// is another scenario to splice from.
  Scenario mutate(const Scenario &S, const Scenario &Other);

private:
  ScenarioCall makeCall();
  void pickCallers(ScenarioCall &C);
  ArgValue make(const abi::Type &T, unsigned Depth);
  void change(const abi::Type &T, ArgValue &V, unsigned Depth);
  uint64_t makeInteger(const abi::Type &T);
  std::string makeString();
  /// Drops map entries whose keys repeat an earlier one.
  void dropRepeatedKeys(ArgValue &Map);
  /// Encodes \p C, or replaces it with a new call when the codec refuses it.
  void finish(ScenarioCall &C);

  MutatorOptions Options;
  Random &Rng;
  const Dictionary &Dict;
};

} // namespace zo::fuzz

#endif
