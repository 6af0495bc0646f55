//===- Config.h - What vetter knows of the SDK and the host -----*- C++ -*-===//
//
// The analyzer knows no function by name: the flow configuration lists the
// host imports and SDK functions that read and write storage, check
// authorization, produce output and events, and the sources, sinks and
// sanitizers of the taint-flow detector. Names are symbols ("corvane_has_auth")
// or qualified C++ names without parameters and template arguments
// ("corvane::require_auth"); a name also covers the members of a class or
// namespace of that name ("corvane::table" covers "corvane::table::set").
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_CONFIG_H
#define ZO_VETTER_CONFIG_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zo::vetter {

enum class Severity { Low, Medium, High };

const char *severityName(Severity S);
/// "low", "medium" or "high"; false for anything else.
bool parseSeverity(llvm::StringRef Text, Severity &S);

/// Where tainted data may come from.
enum SourceKind : unsigned {
  SourceParameters = 1,
  SourceInput = 2,
  SourceStorage = 4,
};

struct TaintSink {
  std::string Function;
  unsigned Argument = 0;
  /// What the argument is, for messages: "the key of a raw storage write".
  std::string What;
  /// SourceKind bits of the flows that count.
  unsigned Sources = SourceParameters | SourceInput | SourceStorage;
};

struct Config {
  uint64_t StackSize = 8192;
  /// Fragments of the paths of library headers: code located there is the
  /// SDK's or the C++ library's, and findings point at the contract's code
  /// that uses it.
  std::vector<std::string> LibraryPaths;
  /// The SDK's per-action decoding function template, used as the entry
  /// when the action itself was inlined away.
  std::string ActionRunner;
  /// The SDK's table class, to name the table that a write goes to.
  std::string TableClass;

  /// Calls that end the call unless the account is authorized.
  std::vector<std::string> AuthChecks;
  /// Calls that return whether the account is authorized.
  std::vector<std::string> AuthQueries;
  /// Calls that end the call when their first argument is false.
  std::vector<std::string> Guards;
  std::vector<std::string> StorageWrites;
  std::vector<std::string> StorageReads;
  std::vector<std::string> Inputs;
  std::vector<std::string> Outputs;
  std::vector<std::string> Events;
  std::vector<std::string> Nondeterministic;

  unsigned TaintSources = SourceParameters | SourceInput | SourceStorage;
  std::vector<TaintSink> Sinks;
  /// Calls whose result is clean, whatever their arguments.
  std::vector<std::string> Sanitizers;
  /// Functions inside which (called or inlined) a sink is not reported:
  /// they build safe arguments themselves.
  std::vector<std::string> SanitizingCallers;

  /// Per-detector settings given by the configuration.
  std::map<std::string, Severity> SeverityOverrides;
  std::map<std::string, bool> Enabled;
};

/// Reads a configuration; errors name the key that is wrong and do not name
/// the file. \p KnownDetectors are the ids "detectors" may name.
llvm::Expected<Config> parseConfig(llvm::StringRef Text,
                                   const std::vector<std::string> &KnownDetectors);

/// Whether qualified name or symbol \p Name is \p Listed or a member of it.
bool nameMatches(llvm::StringRef Name, llvm::StringRef Listed);
bool nameListed(llvm::StringRef Name, const std::vector<std::string> &List);

} // namespace zo::vetter

#endif
