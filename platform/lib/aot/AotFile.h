//===- AotFile.h - The .aot native image file -----------------------------===//
//
// wamrc writes one .aot file per module and target: what the native code
// was compiled for and from, the code itself (an ELF shared object that
// imports nothing), and a digest over all of it.  ctrpack packs it as a
// container's code; the runner will map it.
//
// Layout (integers little-endian, fixed width; a string is a u32 length
// followed by that many bytes, no terminator):
//
//   0   magic         "\0aot"
//   4   version       u32, 1
//   8   target        string, a triple: x86_64-linux-gnu, aarch64-linux-gnu
//       cpu           string
//       features      string, comma-separated +NAME/-NAME, may be empty
//       metering      u32: 0 default schedule, 1 weighted schedule
//       flags         u32: 1 no bounds checks (guard pages); no other bit
//       size level    u32, 0..3
//       module sha256 32 bytes, of the module the image was compiled from
//       image         u32 length, then the ELF image
//       checksum      32 bytes, SHA-256 of every byte before it
//
// Nothing follows the checksum.
//
//===----------------------------------------------------------------------===//

#ifndef ZO_AOT_AOTFILE_H
#define ZO_AOT_AOTFILE_H

#include "Metering.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <array>
#include <cstdint>
#include <string>

namespace zo::aot {

constexpr char Magic[4] = {'\0', 'a', 'o', 't'};
constexpr uint32_t Version = 1;
constexpr uint32_t FlagSkipBoundsCheck = 1;
constexpr uint32_t KnownFlags = FlagSkipBoundsCheck;
constexpr unsigned MaxSizeLevel = 3;
// Bounds what a hostile file can make the reader take as a string.
constexpr uint32_t MaxStringSize = 256;

/// The schedule an image's metering charges by.
using Metering = wasm::Schedule;

/// A cpu name: letters, digits, '-', '.' and '_'.
llvm::Error checkCpu(llvm::StringRef Cpu);
/// A comma-separated list of +NAME and -NAME; blanks around the items are
/// allowed where Trimmed is false.
llvm::Error checkFeatures(llvm::StringRef Features, bool Trimmed);

using Digest = std::array<uint8_t, 32>;

struct AotFile {
  std::string Triple;
  std::string Cpu;
  std::string Features;
  Metering Schedule = Metering::Default;
  uint32_t Flags = 0;
  unsigned SizeLevel = 0;
  Digest ModuleSha256{};
  std::string Image;
};

/// The ELF machine (e_machine) code of the known target triples, or 0.
uint16_t elfMachineOf(llvm::StringRef Triple);

/// The bytes of \p File; its fields must be what the reader accepts.
std::string writeAotFile(const AotFile &File);

/// Parses and checks a whole file: magic, version, every length against
/// what is left, the checksum, the fields' values, and that the image is a
/// 64-bit little-endian ELF shared object for the recorded target.
llvm::Expected<AotFile> readAotFile(llvm::StringRef Bytes);

/// Lower-case hex of \p D.
std::string hex(const Digest &D);

} // namespace zo::aot

#endif
