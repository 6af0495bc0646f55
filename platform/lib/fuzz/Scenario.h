//===- Scenario.h - Sequences of action calls, as a fuzzer makes them -----===//
//
// A scenario is what ctrfuzz runs and saves: calls of a container's actions,
// each with its caller, authorizations and arguments, run in order over one
// store that starts empty.  Its file is JSON (docs/tools/ctrfuzz.md); each
// call replays with ctrrun.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_FUZZ_SCENARIO_H
#define ZO_FUZZ_SCENARIO_H

#include "Interface.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/raw_ostream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo::fuzz {

/// One argument, read with its type: a bool or an integer as its bits
/// (two's complement, within the type's width), a string as its bytes, a
/// vector as its items, a map as key, value, key, value... in any order,
/// a struct as its fields in declaration order.
struct ArgValue {
  uint64_t Bits = 0;
  std::string Text;
  std::vector<ArgValue> Items;
};

bool operator==(const ArgValue &A, const ArgValue &B);
inline bool operator!=(const ArgValue &A, const ArgValue &B) { return !(A == B); }

struct ScenarioCall {
  std::string Caller;
  std::vector<std::string> Authorizations;
  const abi::Action *Action = nullptr;
  /// One per parameter.
  std::vector<ArgValue> Args;
  /// The call input, as encodeInput made it from the above.
  std::string Input;
};

struct Scenario {
  std::vector<ScenarioCall> Calls;
};

/// The integer of \p T with bits \p Bits, sign-extended when signed.
int64_t signedValue(const abi::Type &T, uint64_t Bits);
/// \p Bits cut to the width of the integer type \p T.
uint64_t truncated(const abi::Type &T, uint64_t Bits);

llvm::json::Value toJson(const abi::Type &T, const ArgValue &V);
/// The arguments of \p C as a JSON object by parameter name.
llvm::json::Object argumentsJson(const ScenarioCall &C);

/// Sets C.Input: the call of C.Action with C.Args, in the contract encoding.
/// Fails for arguments the codec refuses, such as a map key given twice.
llvm::Error encodeInput(ScenarioCall &C);

/// The scenario file: the calls, and what ctrfuzz found, if anything.
std::string writeScenario(const Scenario &S, llvm::StringRef Finding);
/// Reads a scenario file for the contract \p I describes, encoding each
/// call.  Messages name the call and what is wrong with it, not the file.
llvm::Expected<Scenario> readScenario(llvm::StringRef Text, const abi::Interface &I);

/// Writes \p Word quoted for a POSIX shell when it needs it.
std::string shellQuoted(llvm::StringRef Word);

/// The ctrrun commands that replay \p S on \p Container over a new store
/// \p Store under the fuzzer's instruction limit \p MaxInstructions (ctrrun's
/// own default is another), one a line, each indented by \p Indent.
void writeReplayCommands(llvm::raw_ostream &OS, const Scenario &S, llvm::StringRef Container,
                         uint64_t MaxInstructions, llvm::StringRef Store, llvm::StringRef Indent);

} // namespace zo::fuzz

#endif
