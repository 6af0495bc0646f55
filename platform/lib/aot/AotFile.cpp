//===- AotFile.cpp - The .aot native image file ---------------------------===//

#include "AotFile.h"
#include "Escape.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/SHA256.h"

using namespace llvm;

namespace zo::aot {

namespace {

Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// Always four little-endian bytes, whatever the host's byte order, as the reader's read32le
// expects.
void putU32(std::string &Out, uint32_t V) {
  char B[4];
  support::endian::write32le(B, V);
  Out.append(B, 4);
}

// The length prefix and the bytes, with no terminator, which is the form Cursor::string reads
// back.
void putString(std::string &Out, StringRef S) {
  putU32(Out, S.size());
  Out += S;
}

Digest sha256(StringRef Bytes) { return SHA256::hash(arrayRefFromStringRef(Bytes)); }

// Reads fields in order; every read checks what is left first.
class Cursor {
public:
  explicit Cursor(StringRef Bytes) : Rest(Bytes) {}

  // Fails without consuming anything when fewer than N bytes remain, e.g. a 32-byte digest with 10
  // left gives "truncated: module sha256 needs 32 bytes, 10 left".
  Expected<StringRef> take(size_t N, const Twine &What) {
    if (Rest.size() < N)
      return makeError("truncated: " + What + " needs " + Twine(N) + " bytes, " +
                       Twine(Rest.size()) + " left");
    StringRef Out = Rest.take_front(N);
    Rest = Rest.drop_front(N);
    return Out;
  }
  Expected<uint32_t> u32(const Twine &What) {
    Expected<StringRef> B = take(4, What);
    if (!B)
      return B.takeError();
    return support::endian::read32le(B->data());
  }
  // The length is checked against Max before any bytes are taken, so a cpu length of 300 fails as
  // longer than 256 even if that many bytes follow.
  Expected<StringRef> string(const Twine &What, uint32_t Max) {
    Expected<uint32_t> N = u32(What + " length");
    if (!N)
      return N.takeError();
    if (*N > Max)
      return makeError(What + " is " + Twine(*N) + " bytes, more than " + Twine(Max));
    return take(*N, What);
  }
  size_t left() const { return Rest.size(); }

private:
  StringRef Rest;
};

// Checks only the ELF header: the size test makes sure a whole Elf64_Ehdr is present before any
// field offset is read.
Error checkImage(StringRef Image, StringRef Triple) {
  namespace E = ELF;
  if (Image.size() < sizeof(E::Elf64_Ehdr) || !Image.startswith(StringRef(E::ElfMagic, 4)))
    return makeError("the image is not an ELF file");
  if (Image[E::EI_CLASS] != E::ELFCLASS64 || Image[E::EI_DATA] != E::ELFDATA2LSB)
    return makeError("the image is not a 64-bit little-endian ELF file");
  const char *P = Image.data();
  // Reading e_type and e_machine as little-endian is sound only because EI_DATA was checked above.
  uint16_t Type = support::endian::read16le(P + offsetof(E::Elf64_Ehdr, e_type));
  uint16_t Machine = support::endian::read16le(P + offsetof(E::Elf64_Ehdr, e_machine));
  if (Type != E::ET_DYN)
    return makeError("the image is not a shared object");
  if (Machine != elfMachineOf(Triple))
    return makeError("the image's ELF machine " + Twine(Machine) + " is not that of " + Triple);
  return Error::success();
}

} // namespace

static bool isNameChar(char C) { return isAlnum(C) || C == '-' || C == '.' || C == '_'; }

Error checkCpu(StringRef Cpu) {
  if (!llvm::all_of(Cpu, isNameChar))
    return makeError("bad cpu name '" + escaped(Cpu) + "'");
  return Error::success();
}

// With Trimmed set, the text must be exactly as writeAotFile records it: empty items are kept and
// fail, and blanks are not stripped, so "+a, -b" and "+a,,-b" are rejected; without it, empty
// items are dropped and each item is trimmed.
Error checkFeatures(StringRef Features, bool Trimmed) {
  if (Features.empty())
    return Error::success();
  SmallVector<StringRef, 8> Items;
  Features.split(Items, ',', -1, /*KeepEmpty=*/Trimmed);
  for (StringRef Item : Items) {
    StringRef Feature = Trimmed ? Item : Item.trim();
    // An item of "+" alone, or an empty one, leaves Name empty and is rejected.
    StringRef Name = Feature.drop_front();
    if (!(Feature.startswith("+") || Feature.startswith("-")) || Name.empty() ||
        !llvm::all_of(Name, isNameChar))
      return makeError("bad cpu feature '" + escaped(Item) + "' (expected +NAME or -NAME)");
  }
  return Error::success();
}

uint16_t elfMachineOf(StringRef Triple) {
  if (Triple == "x86_64-linux-gnu")
    return ELF::EM_X86_64;
  if (Triple == "aarch64-linux-gnu")
    return ELF::EM_AARCH64;
  return 0;
}

std::string hex(const Digest &D) { return toHex(ArrayRef<uint8_t>(D), /*LowerCase=*/true); }

// Appends the fields in layout order, then appends a SHA-256 over every byte before it, magic
// included.
std::string writeAotFile(const AotFile &File) {
  std::string Out(Magic, sizeof(Magic));
  putU32(Out, Version);
  putString(Out, File.Triple);
  putString(Out, File.Cpu);
  putString(Out, File.Features);
  putU32(Out, static_cast<uint32_t>(File.Schedule));
  putU32(Out, File.Flags);
  putU32(Out, File.SizeLevel);
  Out.append(reinterpret_cast<const char *>(File.ModuleSha256.data()), File.ModuleSha256.size());
  putString(Out, File.Image);
  Digest Sum = sha256(Out);
  Out.append(reinterpret_cast<const char *>(Sum.data()), Sum.size());
  return Out;
}

Expected<AotFile> readAotFile(StringRef Bytes) {
  if (!Bytes.startswith(StringRef(Magic, sizeof(Magic))))
    return makeError("not a native image (no \\0aot magic)");
  // Magic, version and checksum need 40 bytes; this also guarantees that dropping the checksum
  // still leaves the magic in Body.
  if (Bytes.size() < sizeof(Magic) + 4 + 32)
    return makeError("truncated: " + Twine(Bytes.size()) + " bytes");
  // The checksum first: a damaged file is reported as such, whatever byte
  // was hit.
  StringRef Body = Bytes.drop_back(32);
  Digest Sum = sha256(Body);
  if (Bytes.take_back(32) != StringRef(reinterpret_cast<const char *>(Sum.data()), Sum.size()))
    return makeError("checksum mismatch: the file is damaged or truncated");

  // The cursor covers only the bytes between the magic and the checksum, so left() at the end
  // counts bytes that sit after the image.
  Cursor C(Body.drop_front(sizeof(Magic)));
  AotFile F;
  Expected<uint32_t> V = C.u32("version");
  if (!V)
    return V.takeError();
  if (*V != Version)
    return makeError("unsupported format version " + Twine(*V) + " (expected " + Twine(Version) +
                     ")");
  // target, cpu and features are read in layout order, each limited to MaxStringSize bytes.
  for (auto [Field, Name] : {std::pair{&F.Triple, "target"}, std::pair{&F.Cpu, "cpu"},
                             std::pair{&F.Features, "features"}}) {
    Expected<StringRef> S = C.string(Name, MaxStringSize);
    if (!S)
      return S.takeError();
    *Field = S->str();
  }
  // elfMachineOf returns 0 for any triple it does not know, so this rejects it before checkImage
  // compares machines.
  if (!elfMachineOf(F.Triple))
    return makeError("unknown target '" + escaped(F.Triple) + "'");
  // What the compiler records, so that nothing else is printed as it.
  if (Error E = checkCpu(F.Cpu))
    return E;
  if (Error E = checkFeatures(F.Features, /*Trimmed=*/true))
    return E;
  Expected<uint32_t> Schedule = C.u32("metering");
  if (!Schedule)
    return Schedule.takeError();
  // Any value above Weighted is rejected before the cast, so Schedule only holds values up to
  // Weighted.
  if (*Schedule > static_cast<uint32_t>(Metering::Weighted))
    return makeError("unknown metering schedule " + Twine(*Schedule));
  F.Schedule = static_cast<Metering>(*Schedule);
  Expected<uint32_t> Flags = C.u32("flags");
  if (!Flags)
    return Flags.takeError();
  // Any bit outside KnownFlags fails; flags 5 keeps bit 1 and reports "unknown flags 0x4".
  if (*Flags & ~KnownFlags)
    return makeError("unknown flags 0x" + utohexstr(*Flags & ~KnownFlags));
  F.Flags = *Flags;
  Expected<uint32_t> Level = C.u32("size level");
  if (!Level)
    return Level.takeError();
  if (*Level > MaxSizeLevel)
    return makeError("size level " + Twine(*Level) + " is not in 0-3");
  F.SizeLevel = *Level;
  Expected<StringRef> ModuleSum = C.take(32, "module sha256");
  if (!ModuleSum)
    return ModuleSum.takeError();
  std::copy(ModuleSum->begin(), ModuleSum->end(), F.ModuleSha256.begin());
  // The image length is limited only by the bytes that remain, not by MaxStringSize.
  Expected<StringRef> Image = C.string("image", UINT32_MAX);
  if (!Image)
    return Image.takeError();
  if (C.left())
    return makeError(Twine(C.left()) + " stray bytes after the image");
  // The image is checked last, against the triple already read and validated above.
  if (Error E = checkImage(*Image, F.Triple))
    return E;
  F.Image = Image->str();
  return F;
}

} // namespace zo::aot
