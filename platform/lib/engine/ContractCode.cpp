//===- ContractCode.cpp - Reading a contract's code ------------------------===//

#include "ContractCode.h"
#include "Escape.h"
#include "Failure.h"
#include "Files.h"

#include "Container.h"

using namespace llvm;

namespace zo::engine {

static const StringRef WasmMagic("\0asm", 4);
static const StringRef AotMagic(aot::Magic, 4);

// Replaces Code.Buffer, which holds the whole file, with just the module. Every section C finds is
// a view into that old buffer.
static Error readContainerCode(ContractCode &Code) {
  Expected<zo::Container> C = zo::readContainer(Code.Buffer->getBuffer());
  if (!C)
    return fail(ExitStatus::BadContainer,
                Code.Name + ": not a valid container: " + toString(C.takeError()));
  Code.Jit = C->isJit();
  const zo::Section *CodeSection = C->find(zo::SectionKind::Code);
  const zo::Section *ModuleSection = CodeSection;
  // In a native-image container, the code section holds the AOT file and the module comes from the
  // Module section. Otherwise the code section is the module itself.
  if (C->isNativeImage()) {
    Expected<aot::AotFile> Native = aot::readAotFile(CodeSection->Content);
    if (!Native)
      return fail(ExitStatus::BadContainer,
                  Code.Name + ": its native image: " + toString(Native.takeError()));
    Code.Native = std::move(*Native);
    ModuleSection = C->find(zo::SectionKind::Module);
  }

  // The reader guarantees both sections.
  const zo::Section *Description = C->find(zo::SectionKind::Interface);
  Expected<abi::Interface> Iface = abi::readInterface(Description->Content);
  if (!Iface)
    return fail(ExitStatus::BadContainer,
                Code.Name + ": interface description: " + toString(Iface.takeError()));
  Code.Iface = std::move(*Iface);
  // The copy is made from the old buffer before the assignment frees it. After this, C's sections
  // must not be used.
  Code.Buffer = MemoryBuffer::getMemBufferCopy(ModuleSection->Content, Code.Name);
  return Error::success();
}

Expected<ContractCode> readContractCode(StringRef Path, CodeExpected Wanted) {
  Expected<std::unique_ptr<MemoryBuffer>> Buffer = readRegularFile(Path);
  if (!Buffer)
    return fail(ExitStatus::File, escaped(Path) + ": " + toString(Buffer.takeError()));
  ContractCode Code;
  Code.Name = escaped(Path);
  Code.Buffer = std::move(*Buffer);
  // Anything else is taken for a module, unless only a container will do,
  // and the interpreter says why it is not one.
  StringRef Bytes = Code.Buffer->getBuffer();
  // An .aot file read with Wanted == Container does not start with the wasm magic, so it is taken
  // as a container. The branch below skips it, and the container reader reports the error.
  bool IsContainer = Bytes.startswith(StringRef(zo::ctrx::Magic, 4)) ||
                     (Wanted == CodeExpected::Container && !Bytes.startswith(WasmMagic));
  // A bare native image returns with Module empty and Buffer still holding the file.
  if (Bytes.startswith(AotMagic) && Wanted != CodeExpected::Container) {
    Expected<aot::AotFile> Native = aot::readAotFile(Bytes);
    if (!Native)
      return fail(ExitStatus::BadContainer,
                  Code.Name + ": not a valid native image: " + toString(Native.takeError()));
    Code.Native = std::move(*Native);
    return Code;
  }
  if (IsContainer)
    if (Error E = readContainerCode(Code))
      return E;
  // Module views Code.Buffer: the file for a bare module, the copied section for a container. It
  // stays valid only while that buffer is kept.
  Code.Module = arrayRefFromStringRef(Code.Buffer->getBuffer());
  return Code;
}

} // namespace zo::engine
