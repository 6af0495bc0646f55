//===- Compiler.h - Compiling a module to a native image ------------------===//
//
// The pipeline behind wamrc: wabt's C writer translates the module to C
// under a fixed module name, Debian's clang-14 compiles it freestanding
// for the target together with the runtime shim, and ld.lld-14 links a
// position-independent image that imports nothing.  The tools run without
// a shell in a private temporary directory, which is always removed.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_AOT_COMPILER_H
#define ZO_AOT_COMPILER_H

#include "AotFile.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <string>

namespace zo::aot {

struct CompileOptions {
  std::string Target = "x86_64";
  std::string Cpu;      // empty: the target's baseline
  std::string Features; // comma-separated +NAME/-NAME
  unsigned SizeLevel = 1;
  Metering Schedule = Metering::Default;
  bool SkipBoundsCheck = false;
};

/// Where the pipeline finds its tools and the runtime shim.
struct Toolchain {
  std::string Clang;
  std::string Lld;
  std::string RuntimeDir; // shim.c, native_abi.h, softfloat.c and .o, include/
};

/// Debian's clang-14 and ld.lld-14, by absolute path, and the runtime
/// installed in \p RuntimeDir; an error names what is missing.
llvm::Expected<Toolchain> findToolchain(llvm::StringRef RuntimeDir);

/// What tells this toolchain's images from another's: the digest of the
/// runtime compiled into them and of the tools' paths.
llvm::Expected<std::string> fingerprint(const Toolchain &Tools);

/// Compiles what every image of a kind shares into the runtime directory
/// (the soft-float routines of x86_64 images), once, as the toolchain is
/// built, so that compiling a module does not compile them again.
llvm::Error buildRuntime(const Toolchain &Tools);

/// Where an installation keeps the runtime: lib/corvane/wamrc beside the
/// directory of \p Executable.
std::string runtimeDirBeside(llvm::StringRef Executable);

/// The triple for a --target name: x86_64 or aarch64.
llvm::Expected<std::string> tripleFor(llvm::StringRef Target);

/// Checks \p Options without compiling anything.
llvm::Error checkOptions(const CompileOptions &Options);

/// Compiles \p Module (named \p Name in messages) into the bytes of a .aot
/// file.  The same module, options and tools give the same bytes.
llvm::Expected<std::string> compileModule(llvm::StringRef Name, llvm::ArrayRef<uint8_t> Module,
                                          const CompileOptions &Options, const Toolchain &Tools);

} // namespace zo::aot

#endif
