//===- Optimize.h - Size optimization with binaryen -------------*- C++ -*-===//

#ifndef BINPOLISH_OPTIMIZE_H
#define BINPOLISH_OPTIMIZE_H

#include "llvm/Support/Error.h"

#include <binaryen-c.h>
#include <vector>

namespace binpolish {

/// How a module is optimized.
enum class Polish {
  /// For deployment: names go, and functions are inlined where it pays.
  Deploy,
  /// For a debug build: the name section stays, and no function is inlined
  /// into another, so that a backtrace names every frame the code had.
  KeepFrames,
};

/// Optimizes \p Module for size, allowing binaryen only \p Features, and
/// returns the smallest encoding found; never one larger than \p Module.
/// \p Module must have been validated already.
llvm::Expected<std::vector<char>>
optimizeModule(std::vector<char> Module, BinaryenFeatures Features, Polish How = Polish::Deploy);

} // namespace binpolish

#endif
