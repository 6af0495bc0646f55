//===- Analyzer.h - The contract security analysis --------------*- C++ -*-===//
//
// Reads the IR of one translation unit, compiled with debug information,
// and runs the detectors from the actions that the interface description
// names. Unoptimized IR is optimized first, so that -O0 and -O3 give the
// same answers.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_VETTER_ANALYZER_H
#define ZO_VETTER_ANALYZER_H

#include "Config.h"
#include "Report.h"

#include "Interface.h"

#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/Error.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zo::vetter {

/// Parses and verifies textual or bitcode IR; messages do not name the file.
llvm::Expected<std::unique_ptr<llvm::Module>> loadModule(llvm::StringRef Path,
                                                         llvm::LLVMContext &Context);

/// Optimizes a module compiled without optimization (its functions carry
/// optnone), as the default -O1 pipeline does; others are left alone.
void optimizeIfUnoptimized(llvm::Module &M);

/// Runs the detectors of \p Enabled from the actions of \p Interface and
/// returns their findings, sorted, with the silenced ones dropped. The
/// actions that \p M does not define go to \p Missing when given.
std::vector<Finding> analyze(llvm::Module &M, const abi::Interface &Interface, const Config &C,
                             const std::set<std::string> &Enabled,
                             std::vector<std::string> *Missing = nullptr);

} // namespace zo::vetter

#endif
