//===- NativeImage.cpp - A native contract image mapped into the runner ---===//

#include "NativeImage.h"

#include "Metering.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Object/ELF.h"
#include "llvm/Support/MathExtras.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace llvm;
using namespace llvm::object;

namespace zo::engine {

namespace {
using ELFT = ELF64LE;

// Every rejection of an image goes through here, so each message starts with the same phrase and
// carries only the reason.
Error bad(const Twine &Why) {
  return createStringError(inconvertibleErrorCode(), "not a loadable native image: " + Why);
}

// Images are small: this bounds what a hostile header makes us map.
constexpr uint64_t MaxMappedSize = 1ull << 30;

// Later steps accept only the machine's relative relocation type. AArch64 has its own, and any
// other machine code is given the x86-64 one.
uint32_t relativeRelocation(uint16_t Machine) {
  if (Machine == ELF::EM_AARCH64)
    return ELF::R_AARCH64_RELATIVE;
  return ELF::R_X86_64_RELATIVE;
}

// Translates a segment's ELF flag bits into mmap protection bits one by one. PF_R|PF_X becomes
// PROT_READ|PROT_EXEC, and a segment with no flags gets PROT_NONE.
int protectionOf(uint32_t Flags) {
  return (Flags & ELF::PF_R ? PROT_READ : 0) | (Flags & ELF::PF_W ? PROT_WRITE : 0) |
         (Flags & ELF::PF_X ? PROT_EXEC : 0);
}
} // namespace

uint16_t hostElfMachine() {
#if defined(__x86_64__)
  return ELF::EM_X86_64;
#elif defined(__aarch64__)
  return ELF::EM_AARCH64;
#else
  // On a host that is neither x86-64 nor AArch64 this yields EM_NONE.
  return ELF::EM_NONE;
#endif
}

NativeImage::~NativeImage() {
  // Base stays null until mmap succeeds, so an image dropped on an early error unmaps nothing.
  if (Base)
    ::munmap(Base, Size);
}

Expected<std::unique_ptr<NativeImage>> NativeImage::map(StringRef Elf) {
  // The bytes must parse as a little-endian 64-bit ELF shared object for this machine before any
  // segment is looked at.
  Expected<ELFFile<ELFT>> File = ELFFile<ELFT>::create(Elf);
  if (!File)
    return bad(toString(File.takeError()));
  const auto &Header = File->getHeader();
  if (Header.e_type != ELF::ET_DYN)
    return bad("not a shared object");
  if (Header.e_machine != hostElfMachine())
    return bad("made for another machine");
  auto Segments = File->program_headers();
  if (!Segments)
    return bad(toString(Segments.takeError()));

  // End becomes the highest address any loadable segment reaches, so one reservation covers them
  // all.
  uint64_t End = 0;
  const uint64_t Page = ::sysconf(_SC_PAGESIZE);
  for (const auto &P : *Segments) {
    if (P.p_type != ELF::PT_LOAD)
      continue;
    // Each loadable segment may copy only bytes the file holds and must stay below MaxMappedSize.
    // Since p_vaddr and p_memsz are both capped, their sum cannot overflow.
    if (P.p_filesz > P.p_memsz || P.p_offset > Elf.size() || P.p_filesz > Elf.size() - P.p_offset ||
        P.p_memsz > MaxMappedSize || P.p_vaddr > MaxMappedSize)
      return bad("a segment lies outside the file or the address range");
    End = std::max(End, P.p_vaddr + P.p_memsz);
  }
  if (End == 0)
    return bad("no loadable segment");
  // The image object exists before the mapping, so any error returned from here on destroys it and
  // unmaps the memory.
  std::unique_ptr<NativeImage> Image(new NativeImage);
  // The size is rounded up to whole pages: with 4096-byte pages, an End of 0x1234 gives a Size of
  // 0x2000.
  Image->Size = alignTo(End, Page);
  // An anonymous mapping starts zeroed, so the part of each segment past p_filesz reads as zero
  // without being written. Everything stays writable until relocation is done.
  void *Base =
      ::mmap(nullptr, Image->Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Base == MAP_FAILED)
    return createStringError(std::error_code(errno, std::generic_category()),
                             "cannot map the native image");
  Image->Base = Base;
  auto *Bytes = static_cast<uint8_t *>(Base);
  // Each segment lands at Base plus its p_vaddr. The checks above keep every copy within both the
  // file and the mapping.
  for (const auto &P : *Segments)
    if (P.p_type == ELF::PT_LOAD)
      std::memcpy(Bytes + P.p_vaddr, Elf.data() + P.p_offset, P.p_filesz);

  // Relative relocations only: wamrc links the image so.  The dynamic
  // section is read where it was mapped, within the image.
  ArrayRef<ELFT::Dyn> Dynamic;
  for (const auto &P : *Segments)
    if (P.p_type == ELF::PT_DYNAMIC) {
      // The dynamic table must lie wholly within the mapping and be aligned for its entries,
      // because it is read in place.
      if (P.p_vaddr > End || P.p_memsz > End - P.p_vaddr || P.p_vaddr % alignof(ELFT::Dyn))
        return bad("its dynamic section lies outside it");
      Dynamic = makeArrayRef(reinterpret_cast<const ELFT::Dyn *>(Bytes + P.p_vaddr),
                             P.p_memsz / sizeof(ELFT::Dyn));
    }
  uint64_t RelaAddr = 0, RelaSize = 0;
  // Only DT_RELA and DT_RELASZ are kept. A table asking for other relocation kinds or for a needed
  // library is refused, and scanning stops at DT_NULL.
  for (const auto &D : Dynamic) {
    if (D.d_tag == ELF::DT_NULL)
      break;
    if (D.d_tag == ELF::DT_RELA)
      RelaAddr = D.d_un.d_ptr;
    else if (D.d_tag == ELF::DT_RELASZ)
      RelaSize = D.d_un.d_val;
    else if (D.d_tag == ELF::DT_REL || D.d_tag == ELF::DT_JMPREL || D.d_tag == ELF::DT_NEEDED)
      return bad("it needs a dynamic loader");
  }
  // Without DT_RELA both values stay zero, the range is empty and no relocation is applied.
  if (RelaSize % sizeof(ELFT::Rela) || RelaAddr > End || RelaSize > End - RelaAddr)
    return bad("its relocations lie outside it");
  const uint32_t Relative = relativeRelocation(Header.e_machine);
  // Each entry is copied out because its place in the image need not be aligned. The slot at
  // r_offset then gets Base plus the addend: with Base 0x7f0000000000 and addend 0x1500 it holds
  // 0x7f0000001500.
  for (uint64_t At = RelaAddr; At < RelaAddr + RelaSize; At += sizeof(ELFT::Rela)) {
    ELFT::Rela R;
    std::memcpy(&R, Bytes + At, sizeof R);
    if (R.getType(false) != Relative)
      return bad("a relocation other than a relative one");
    // This keeps the 8-byte write inside the mapping.
    if (R.r_offset > End - 8)
      return bad("a relocation outside it");
    uint64_t Value = reinterpret_cast<uint64_t>(Base) + uint64_t(R.r_addend);
    std::memcpy(Bytes + R.r_offset, &Value, 8);
  }

  // Protections are set only after relocation, since relocated words may lie in segments that end
  // up read-only. A segment asking to be both writable and executable is refused.
  for (const auto &P : *Segments) {
    if (P.p_type != ELF::PT_LOAD && P.p_type != ELF::PT_GNU_RELRO)
      continue;
    // Protection changes cover whole pages: a segment at 0x1800 of size 0x100, with 4096-byte
    // pages, gives From 0x1000 and To 0x2000.
    uint64_t From = alignDown(P.p_vaddr, Page), To = alignTo(P.p_vaddr + P.p_memsz, Page);
    int Protection = P.p_type == ELF::PT_GNU_RELRO ? PROT_READ : protectionOf(P.p_flags);
    if ((Protection & PROT_WRITE) && (Protection & PROT_EXEC))
      return bad("a segment is both writable and executable");
    // A read-only after relocation range may end inside a writable page.
    if (P.p_type == ELF::PT_GNU_RELRO)
      To = alignDown(P.p_vaddr + P.p_memsz, Page);
    // A RELRO range smaller than a page can round down to nothing, and then no call is made.
    if (To > From && ::mprotect(Bytes + From, To - From, Protection) != 0)
      return createStringError(std::error_code(errno, std::generic_category()),
                               "cannot protect the native image");
  }

  // Code runs only where a segment is executable, and the description is
  // read only where one is readable.
  auto Within = [&](uint64_t Address, uint64_t Size, uint32_t Flag) {
    // True when the Size bytes at Address fit inside one loadable segment carrying Flag. The test
    // subtracts rather than adds, so large values cannot wrap.
    for (const auto &P : *Segments)
      if (P.p_type == ELF::PT_LOAD && (P.p_flags & Flag) && Address >= P.p_vaddr &&
          Size <= P.p_memsz && Address - P.p_vaddr <= P.p_memsz - Size)
        return true;
    return false;
  };
  auto Offset = [&](const void *P) {
    return uint64_t(reinterpret_cast<const uint8_t *>(P) - Bytes);
  };
  if (!Within(Header.e_entry, 1, ELF::PF_X))
    return bad("its entry point is not in its code");
  auto *Entry = reinterpret_cast<const corvane_native_module *(*)()>(Bytes + Header.e_entry);
  // This runs the image's own code in this process. It must return a pointer into the image's
  // readable memory.
  const corvane_native_module *Module = Entry();
  // The pointer must lie in a readable segment and carry the expected magic before any other field
  // is read.
  if (!Module || reinterpret_cast<const uint8_t *>(Module) < Bytes ||
      !Within(Offset(Module), sizeof(*Module), ELF::PF_R) || Module->magic != CORVANE_NATIVE_MAGIC)
    return bad("its entry point gives no module");
  // Any interface version from the oldest supported up to the current one is accepted, but the
  // structure's size must match this runner's exactly.
  if (Module->abi < CORVANE_NATIVE_ABI_OLDEST || Module->abi > CORVANE_NATIVE_ABI ||
      Module->size != sizeof(corvane_native_module))
    return bad("made for host interface " + Twine(Module->abi) + ", not " +
               Twine(CORVANE_NATIVE_ABI) + "; compile it again");
  if (Module->metering != wasm::MeteringVersion)
    return bad("metered by version " + Twine(Module->metering) + " of the metering, not " +
               Twine(wasm::MeteringVersion) + "; compile it again");
  // A null entry is allowed at this point, but any entry that is set must point at executable
  // bytes of the image.
  const void *Functions[] = {reinterpret_cast<const void *>(Module->instantiate),
                             reinterpret_cast<const void *>(Module->start),
                             reinterpret_cast<const void *>(Module->apply),
                             reinterpret_cast<const void *>(Module->memory),
                             reinterpret_cast<const void *>(Module->gas),
                             reinterpret_cast<const void *>(Module->depth),
                             reinterpret_cast<const void *>(Module->stack_size)};
  for (const void *F : Functions)
    if (F && (F < Bytes || !Within(Offset(F), 1, ELF::PF_X)))
      return bad("its module points outside its code");
  // start and memory may stay null; the other five must be present.
  if (!Module->instantiate || !Module->apply || !Module->gas || !Module->depth ||
      !Module->stack_size)
    return bad("its module lacks a function the runner calls");
  // The module pointer refers into the mapping, so it is valid only as long as the image lives.
  Image->Module = Module;
  return Image;
}

} // namespace zo::engine
