//===- Interpreter.h - A contract instantiated in wabt's interpreter -------===//

#ifndef ZO_ENGINE_INTERPRETER_H
#define ZO_ENGINE_INTERPRETER_H

#include "Backtrace.h"
#include "ContractCode.h"
#include "ContractInstance.h"
#include "Failure.h"
#include "Host.h"

#include "llvm/Support/Error.h"

#include "wabt/interp/interp.h"

#include <memory>

namespace zo::engine {

/// The reference tier: wabt's interpreter, stepped one instruction at a
/// time to count them.
class Interpreter final : public ContractInstance, private InstanceState {
public:
  /// Validates the module, links its imports to H and instantiates it, all
  /// but the start function.
  static llvm::Expected<std::unique_ptr<Interpreter>> create(const ContractCode &Code, Host &H);
  ~Interpreter() override { H.forgetInstance(this); }

  llvm::Error start() override;

private:
  explicit Interpreter(Host &H) : ContractInstance(H) {}

  llvm::Error instantiate() override;
  llvm::Error runApply() override;

  llvm::MutableArrayRef<uint8_t> memory() override;
  llvm::Optional<uint64_t> gasLeft() override;
  void setGasLeft(uint64_t Left) override;

  llvm::Error run(const wabt::interp::DefinedFunc &F, llvm::StringRef What);
  llvm::Error runOn(wabt::interp::Thread &T, const wabt::interp::DefinedFunc &F,
                    llvm::StringRef What);
  llvm::Error exhausted(llvm::StringRef What) const;
  llvm::Error stackOverflow(wabt::interp::Thread &T);
  /// The contract's call stack in T, named and placed.
  Backtrace backtrace(wabt::interp::Thread &T);
  llvm::Error failWithTrace(ExitStatus Status, const llvm::Twine &Message, wabt::interp::Thread &T);

  // Declared first: everything below holds references into it.
  wabt::interp::Store S;
  std::string Name;
  /// The module as read, for naming and placing a backtrace's frames.
  std::vector<uint8_t> Bytes;
  /// The module as it runs, metered.
  std::vector<uint8_t> Metered;
  wabt::interp::Module::Ptr Mod;
  std::vector<wabt::interp::HostFunc::Ptr> Bound;
  wabt::interp::RefVec Imports;
  llvm::Optional<wabt::interp::Index> StartIndex;
  wabt::interp::Instance::Ptr Inst;
  wabt::interp::DefinedFunc::Ptr Apply;
  wabt::interp::DefinedFunc::Ptr Start;
  /// The thread every run runs on, made for the first.
  std::unique_ptr<wabt::interp::Thread> Runner;
  /// The memory exported as "memory", if any; the instance keeps it alive.
  wabt::interp::Memory *Exported = nullptr;
  /// The metering's globals: instructions left and stack slots in use,
  /// and the size of the contract's shadow stack.
  wabt::interp::Global::Ptr Gas;
  wabt::interp::Global::Ptr Depth;
  /// Their indices, which the code sets them by.
  std::pair<uint32_t, uint32_t> MeteringGlobals{UINT32_MAX, UINT32_MAX};
  uint32_t StackSize = 0;
};

} // namespace zo::engine

#endif
