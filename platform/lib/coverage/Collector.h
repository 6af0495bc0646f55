//===- Collector.h - A run's coverage counts, written as .gcda files -------===//
//
// The host hands over each call's counters by the data file the contract
// names for them; the collector adds up the calls and writes each file
// once the run is over, merged with the counts already there.  The names
// come from the contract, which may be hostile: only .gcda files are
// written, beside the matching notes (.gcno) of the same compile or under
// a directory given for them, never outside it.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_COVERAGE_COLLECTOR_H
#define ZO_COVERAGE_COLLECTOR_H

#include "GcovData.h"

#include "llvm/ADT/Optional.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Error.h"

#include <map>
#include <string>
#include <vector>

namespace zo::coverage {

/// \p Path, a data file name from a contract, without `.` and `..`
/// components; an error when it is no .gcda file or climbs above its
/// start.
llvm::Expected<std::string> normalizedDataPath(llvm::StringRef Path);

/// Where the data file \p Path (normalised) is written: itself, or with
/// \p Dir, under Dir at its own path without its root (/src/a.gcda in
/// out/ is out/src/a.gcda).
std::string dataFileTarget(llvm::StringRef Path, llvm::StringRef Dir);

class Collector {
public:
  /// Adds one call's counts for the data file the contract names \p Path.
  void add(llvm::StringRef Path, DataFile Counts);
  /// Counters the host could not use; the first is what write() reports.
  void reject(const llvm::Twine &Problem);
  /// Whether counters were rejected: nothing will be written, and what
  /// is added is ignored.
  bool failed() const { return Problem.hasValue(); }

  /// Writes every data file, its counts added to those of the file there
  /// is: beside its notes file, which must be of the same compile, or
  /// under \p Dir when given.  A file there of another build (another
  /// stamp, or counters that do not fit) is replaced, and named in
  /// \p Replaced; one that cannot be read stops the
  /// write before any file is written.  The directories written to are
  /// locked meanwhile, so that concurrent runs add up.  The error is one
  /// line.
  llvm::Error write(llvm::StringRef Dir, std::vector<std::string> &Replaced) const;

  const std::map<std::string, DataFile> &files() const { return Files; }

private:
  std::map<std::string, DataFile> Files;
  llvm::Optional<std::string> Problem;
};

} // namespace zo::coverage

#endif
