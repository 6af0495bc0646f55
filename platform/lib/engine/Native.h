//===- Native.h - A contract instantiated from its native image -----------===//
//
// The native tier runs the code wamrc compiled from the module, mapped by
// NativeImage.  It gives the same results, failures and instruction counts
// as the interpreter: both run the same metered module, the host functions
// are the same, and a trap ends the call in the same words.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_ENGINE_NATIVE_H
#define ZO_ENGINE_NATIVE_H

#include "ContractCode.h"
#include "ContractInstance.h"
#include "Host.h"
#include "NativeImage.h"

#include "llvm/Support/Error.h"

#include <csetjmp>
#include <memory>
#include <string>
#include <ucontext.h>
#include <vector>

namespace zo::engine {

class NativeInstance final : public ContractInstance, private InstanceState {
public:
  ~NativeInstance() override;

  /// Checks that Code's image fits this machine and Code's module, maps it
  /// and instantiates it, all but the start function.
  static llvm::Expected<std::unique_ptr<NativeInstance>> create(const ContractCode &Code,
                                                                const aot::AotFile &File, Host &H);

  llvm::Error start() override;

  // The image's way back into the runner; public for the C entry points.
  [[noreturn]] void trap(uint32_t Code);
  bool callHost(size_t Index, std::initializer_list<uint32_t> Args, uint64_t &Result);
  void allocateMemory(corvane_mem_t &M, uint32_t Initial, uint32_t Max);
  uint32_t growMemory(corvane_mem_t &M, uint32_t Delta);
  void *allocateZeroed(size_t Size);
  /// Whether \p Address lies where this instance's code may fault on purpose
  /// (its memories' guard regions), or in its stack's guard.
  bool inMemoryReservation(const void *Address) const;
  bool inStackGuard(const void *Address) const;
  /// Whether \p Address is in the image's code, rather than the host's.
  bool inImage(const void *Address) const { return Image->contains(Address); }
  [[noreturn]] void faultAt(bool StackOverflow);
  /// Runs Entry on the native stack, until the code returns or traps.
  void runOnStack();

private:
  NativeInstance(Host &H, bool GuardPages) : ContractInstance(H), GuardPages(GuardPages) {}

  llvm::Error instantiate() override;
  llvm::Error runApply() override;

  llvm::MutableArrayRef<uint8_t> memory() override;
  llvm::Optional<uint64_t> gasLeft() override;
  void setGasLeft(uint64_t Left) override;

  /// Makes the memories spare and frees the rest of the instance.
  void release();
  /// A reservation of Size bytes, all inaccessible; null if there is none.
  uint8_t *reserve(size_t Size);
  /// Runs \p Entry of the image on the native stack; a trap comes back as
  /// the call's failure, a host fault as the host's.
  llvm::Error run(void (*Entry)(void *, corvane_host *), llvm::StringRef What);
  /// Switches this thread onto the native stack for runOnStack, and back.
  void runNative();
  /// What the last run of the image's code ended with, as a trap's words.
  std::string trapReason() const;

  std::string Name;
  std::unique_ptr<NativeImage> Image;
  corvane_host Table{};
  /// Memories are reserved with guard regions when the image checks no
  /// bounds itself.
  bool GuardPages;
  struct Reservation {
    uint8_t *Base;
    size_t Size;
    /// The bytes from Base the contract may have touched.
    size_t Accessible;
  };
  /// The current instance's memories, and reservations that the next
  /// instances take again: all inaccessible and reading as zeros, as if
  /// mapped afresh, without the cost of mapping them.
  std::vector<Reservation> Memories;
  std::vector<Reservation> Spare;
  std::vector<void *> Blocks;
  void *Instance = nullptr;
  corvane_mem_t *Memory = nullptr;
  uint64_t *Gas = nullptr;
  uint32_t *Depth = nullptr;
  uint32_t StackSize = 0;

  // The native stack, and where a call comes back to.
  void *Stack = nullptr;
  size_t StackBytes = 0;
  sigjmp_buf Jump;
  ucontext_t NativeContext;
  void (*Entry)(void *, corvane_host *) = nullptr;
  enum class Ending { Returned, Trapped, HostFailed, Faulted } End = Ending::Returned;
  uint32_t TrapCode = 0;
  bool StackOverflowed = false;
  std::string HostMessage;
  llvm::Optional<HostFault> SetupFault;
};

} // namespace zo::engine

#endif
