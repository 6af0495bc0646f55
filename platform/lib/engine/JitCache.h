//===- JitCache.h - Native images of -jit containers, compiled once -------===//
//
// A container built with -jit holds its module; the runner compiles it with
// wamrc's pipeline the first time it runs and keeps the image in the user's
// cache directory, $XDG_CACHE_HOME/corvane/ (~/.cache/corvane/ by default),
// under the module's digest and the options it was compiled with.  An
// entry is written atomically and checked whole when read: a corrupt entry,
// or one made from another module or with other options, is compiled anew.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ENGINE_JITCACHE_H
#define ZO_ENGINE_JITCACHE_H

#include "AotFile.h"
#include "Compiler.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <string>

namespace zo::engine {

/// $XDG_CACHE_HOME/corvane, or ~/.cache/corvane; empty when neither can be
/// found.
std::string jitCacheDir();

/// The entry's file name for \p Module compiled with \p Options by the
/// toolchain of \p Fingerprint.
std::string jitCacheKey(llvm::ArrayRef<uint8_t> Module, const aot::CompileOptions &Options,
                        llvm::StringRef Fingerprint);

/// The image of \p Module (named \p Name in messages) for this machine:
/// the cached one in \p CacheDir when it is whole and was made from the
/// module with \p Options, else one compiled now with the runtime in
/// \p RuntimeDir and cached.  Nothing is compiled when \p MayCompile,
/// asked first, says no; the error then says only that.
llvm::Expected<aot::AotFile> jitImage(llvm::StringRef Name, llvm::ArrayRef<uint8_t> Module,
                                      const aot::CompileOptions &Options,
                                      llvm::StringRef RuntimeDir, llvm::StringRef CacheDir,
                                      llvm::function_ref<bool()> MayCompile);

} // namespace zo::engine

#endif
