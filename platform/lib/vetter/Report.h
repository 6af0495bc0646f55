//===- Report.h - Findings and the reports that carry them ------*- C++ -*-===//
//
// A finding is a detector's verdict at one place of the contract's source,
// with the path that leads there as notes. Reports are text that reads like
// compiler diagnostics, JSON of a stable shape, and SARIF 2.1.0.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_REPORT_H
#define ZO_VETTER_REPORT_H

#include "Config.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

#include <string>
#include <vector>

namespace zo::vetter {

/// How sure a detector is of its findings, on the severities' scale.
using Confidence = Severity;
inline const char *confidenceName(Confidence C) { return severityName(C); }

struct DetectorInfo {
  const char *Id;
  Severity Level;
  Confidence Trust;
  const char *Description;
  const char *Recommendation;
};

/// Every detector, in the order they are listed.
const std::vector<DetectorInfo> &detectors();
const DetectorInfo *findDetector(llvm::StringRef Id);
std::vector<std::string> detectorIds();

struct SourceLocation {
  std::string File; // as the debug information names it
  std::string Directory;
  unsigned Line = 0;
  unsigned Column = 0;
  /// The file's path to open: File, or Directory/File when File is relative.
  std::string path() const;
};

struct Note {
  SourceLocation Where;
  std::string Message;
};

struct Finding {
  std::string Detector;
  Severity Level = Severity::High;
  Confidence Trust = Confidence::Medium;
  std::string Message;
  std::string Action;   // empty when no action is involved
  std::string Function; // the function the location is in
  SourceLocation Where;
  std::vector<Note> Notes;
  /// Further lines a "// vetter: ignore[...]" comment may stand on, such as
  /// the action's definition.
  std::vector<SourceLocation> AlsoSilencedAt;
};

/// Sorts by file, line, column, detector, action and message, and drops
/// repeats of one detector at one place for one action.
void sortAndUnique(std::vector<Finding> &Findings);

/// Drops the findings silenced by "// vetter: ignore[id]" (ids separated by
/// commas, "all" for every detector) on their line or the line above it, or
/// on a line of their path (a note's, or the action's definition). Sources
/// that cannot be read silence nothing.
void dropSilenced(std::vector<Finding> &Findings);

void writeText(llvm::raw_ostream &OS, const std::vector<Finding> &Findings);
void writeJson(llvm::raw_ostream &OS, const std::vector<Finding> &Findings,
               llvm::StringRef ModulePath);
/// SARIF 2.1.0; the rules' default levels are \p C's severities.
void writeSarif(llvm::raw_ostream &OS, const std::vector<Finding> &Findings, const Config &C);
void writeDetectorList(llvm::raw_ostream &OS, const Config &C);

/// The severity a detector reports at, after the configuration's override.
Severity effectiveSeverity(const DetectorInfo &D, const Config &C);

} // namespace zo::vetter

#endif
