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

/// Values the contract compared its data with, newest kept.
class Dictionary {
public:
  void learn(const CallTrace &Trace);
  const std::vector<uint64_t> &integers() const { return Integers; }
  const std::vector<std::string> &strings() const { return Strings; }

private:
  void addInteger(uint64_t V);
  void addString(std::string S);

  static constexpr size_t Capacity = 1024;
  std::vector<uint64_t> Integers;
  std::set<uint64_t> KnownIntegers;
  size_t IntegersAdded = 0;
  std::vector<std::string> Strings;
  std::set<std::string> KnownStrings;
  size_t StringsAdded = 0;
};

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
