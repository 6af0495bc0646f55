//===- NativeImage.h - A native contract image mapped into the runner -----===//
//
// wamrc's images are ELF shared objects that import nothing and carry only
// relative relocations: the runner maps their segments itself, relocates
// them, gives each segment its final protection and asks the entry point
// for the module's description.  No dynamic loader is involved, so nothing
// of the image reaches the process's symbol namespace.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ENGINE_NATIVEIMAGE_H
#define ZO_ENGINE_NATIVEIMAGE_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include "native_abi.h"

#include <memory>

namespace zo::engine {

class NativeImage {
public:
  ~NativeImage();
  NativeImage(const NativeImage &) = delete;
  NativeImage &operator=(const NativeImage &) = delete;

  /// Maps \p Elf, an image for this machine.  An error says what is wrong
  /// with it; nothing stays mapped.
  static llvm::Expected<std::unique_ptr<NativeImage>> map(llvm::StringRef Elf);

  const corvane_native_module &module() const { return *Module; }
  /// Whether \p Address lies in the image.
  bool contains(const void *Address) const {
    auto *A = static_cast<const char *>(Address), *B = static_cast<const char *>(Base);
    return A >= B && A < B + Size;
  }

private:
  NativeImage() = default;

  void *Base = nullptr;
  size_t Size = 0;
  const corvane_native_module *Module = nullptr;
};

/// The ELF machine code of the machine the runner runs on.
uint16_t hostElfMachine();

} // namespace zo::engine

#endif
