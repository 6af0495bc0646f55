//===- GcovData.h - gcov's .gcda and .gcno files ---------------------------===//
//
// The counts of one instrumented object, as gcov's data file (.gcda)
// holds them: a header naming the format version and the stamp of the
// compile, each function's arc counters, and the number of runs counted.
// Readers are llvm-cov gcov and the tools over it (gcovr, lcov); words are
// little-endian, as they are written on the machines that run them.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_COVERAGE_GCOVDATA_H
#define ZO_COVERAGE_GCOVDATA_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zo::coverage {

struct FunctionCounts {
  uint32_t Ident = 0;
  uint32_t LinenoChecksum = 0;
  uint32_t CfgChecksum = 0;
  std::vector<uint64_t> Counters;
};

struct DataFile {
  uint32_t Version = 0;
  /// Ties the data to the notes (.gcno) of the same compile.
  uint32_t Stamp = 0;
  uint32_t Runs = 0;
  std::vector<FunctionCounts> Functions;
};

/// Reads a .gcda file; the error says what is wrong and where.
llvm::Expected<DataFile> parseDataFile(llvm::StringRef Bytes);
/// Reads only the version and stamp a .gcda file begins with, which tell
/// whose it is whatever follows (gcc's own formats differ after them).
llvm::Expected<DataFile> parseDataFileHeader(llvm::StringRef Bytes);
std::string writeDataFile(const DataFile &Data);

/// Adds the runs and counts of \p From to \p Into, which must be of the
/// same compile and list the same functions with as many counters each;
/// otherwise \p Into is left as it was.
llvm::Error addCounts(DataFile &Into, const DataFile &From);

/// The stamp in the header of a notes file (.gcno).
llvm::Expected<uint32_t> notesStamp(llvm::StringRef Bytes);

} // namespace zo::coverage

#endif
