//===- AotTest.cpp - The .aot reader and writer ---------------------------===//

#include "AotFile.h"

#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/SHA256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zo::aot;
using ::testing::HasSubstr;

// The header of an ELF shared object for \p Machine, and some code.
std::string elfImage(uint16_t Machine) {
  // Only a 64-bit little-endian ET_DYN ELF header, with the machine at offset 18, followed by
  // filler in place of code. That is enough for the reader's ELF and machine checks.
  std::string Image(sizeof(llvm::ELF::Elf64_Ehdr), '\0');
  Image.replace(0, 4, llvm::ELF::ElfMagic, 4);
  Image[llvm::ELF::EI_CLASS] = llvm::ELF::ELFCLASS64;
  Image[llvm::ELF::EI_DATA] = llvm::ELF::ELFDATA2LSB;
  llvm::support::endian::write16le(&Image[16], llvm::ELF::ET_DYN);
  llvm::support::endian::write16le(&Image[18], Machine);
  return Image + "machine code";
}

// Every field is set away from its default, so a round trip that dropped any of them would show.
AotFile sample() {
  AotFile F;
  F.Triple = "x86_64-linux-gnu";
  F.Cpu = "skylake";
  F.Features = "+soft-float";
  F.Schedule = Metering::Weighted;
  F.Flags = FlagSkipBoundsCheck;
  F.SizeLevel = 2;
  F.ModuleSha256.fill(0xab);
  F.Image = elfImage(llvm::ELF::EM_X86_64);
  return F;
}

// \p Bytes with its checksum made right again, so that a check behind it
// is reached.
std::string resealed(std::string Bytes) {
  // The last 32 bytes of a file are the SHA-256 of everything before them; recomputing the sum
  // lets a test reach the checks that follow it. Given Good plus 32 filler bytes, this drops the
  // filler and appends a fresh sum, leaving Good's old checksum behind as stray bytes.
  Bytes.resize(Bytes.size() - 32);
  std::array<uint8_t, 32> Sum = llvm::SHA256::hash(llvm::arrayRefFromStringRef(Bytes));
  return Bytes + std::string(Sum.begin(), Sum.end());
}

TEST(AotFileTest, RoundTrip) {
  std::string Bytes = writeAotFile(sample());
  // The file opens with the magic "\0aot" and then a four-byte format version of 1.
  ASSERT_EQ(Bytes.substr(0, 8), std::string("\0aot\1\0\0\0", 8));
  llvm::Expected<AotFile> F = readAotFile(Bytes);
  ASSERT_TRUE(bool(F)) << llvm::toString(F.takeError());
  AotFile Want = sample();
  EXPECT_EQ(F->Triple, Want.Triple);
  EXPECT_EQ(F->Cpu, Want.Cpu);
  EXPECT_EQ(F->Features, Want.Features);
  EXPECT_EQ(F->Schedule, Want.Schedule);
  EXPECT_EQ(F->Flags, Want.Flags);
  EXPECT_EQ(F->SizeLevel, Want.SizeLevel);
  EXPECT_EQ(F->ModuleSha256, Want.ModuleSha256);
  EXPECT_EQ(F->Image, Want.Image);
}

TEST(AotFileTest, DamagedFilesAreRefused) {
  const std::string Good = writeAotFile(sample());
  // Offset of the target string's length: after magic and version.
  const size_t TargetLength = 8;
  // With writes a file with a valid checksum around one bad field, so those cases fail on their
  // content, not on the checksum.
  auto With = [](std::function<void(AotFile &)> Change) {
    AotFile F = sample();
    Change(F);
    return writeAotFile(F);
  };
  struct Case {
    const char *Name;
    std::string Bytes;
    const char *Message;
  } Cases[] = {
      {"empty", "", "no \\0aot magic"},
      {"other magic", "\0asm" + Good.substr(4), "no \\0aot magic"},
      {"only the magic", Good.substr(0, 4), "truncated"},
      {"truncated", Good.substr(0, Good.size() - 100), "checksum mismatch"},
      {"one byte short", Good.substr(0, Good.size() - 1), "checksum mismatch"},
      {"a byte of code flipped",
       [&] {
         // Forty bytes from the end lies inside the image, just before the 32-byte checksum, so
         // only the checksum can catch the flip.
         std::string B = Good;
         B[B.size() - 40] ^= 1;
         return B;
       }(),
       "checksum mismatch"},
      {"other version", resealed([&] {
         // Byte 4 is the first byte of the format version.
         std::string B = Good;
         B[4] = 2;
         return B;
       }()),
       "unsupported format version 2"},
      {"string longer than the file", resealed([&] {
         // The triple "x86_64-linux-gnu" is 16 bytes. Setting the length's second byte to 1 adds
         // 256, giving the 272 of the expected message, far more than the file holds.
         std::string B = Good;
         B[TargetLength + 1] = 1;
         return B;
       }()),
       "target is 272 bytes"},
      {"stray bytes", resealed(Good + std::string(32, 'x')), "stray bytes"},
      {"unknown target", With([](AotFile &F) { F.Triple = "mips-linux-gnu"; }), "unknown target"},
      {"image of another machine", With([](AotFile &F) { F.Triple = "aarch64-linux-gnu"; }),
       "is not that of aarch64-linux-gnu"},
      {"image not ELF", With([](AotFile &F) { F.Image = "not an image"; }), "not an ELF file"},
      {"unknown flag", With([](AotFile &F) { F.Flags = 6; }), "unknown flags 0x6"},
      {"unknown schedule", With([](AotFile &F) { F.Schedule = Metering(7); }),
       "unknown metering schedule 7"},
      {"size level", With([](AotFile &F) { F.SizeLevel = 4; }), "size level 4"},
      // Nothing the compiler would not record, to be printed as if it had.
      {"cpu with a line break", With([](AotFile &F) { F.Cpu = "x86-64\nimage 0 bytes"; }),
       "bad cpu name 'x86-64\\x0aimage 0 bytes'"},
      {"features as given, not as recorded", With([](AotFile &F) { F.Features = "+avx, -sse"; }),
       "bad cpu feature ' -sse'"},
      {"target with a line break", With([](AotFile &F) { F.Triple = "x86\nwamrc: fine"; }),
       "unknown target 'x86\\x0awamrc: fine'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    llvm::Expected<AotFile> F = readAotFile(C.Bytes);
    ASSERT_FALSE(bool(F));
    std::string Message = llvm::toString(F.takeError());
    EXPECT_THAT(Message, HasSubstr(C.Message));
    // Each message stays on one line; control characters from the file are escaped, as the
    // line-break cases expect.
    EXPECT_EQ(Message.find('\n'), std::string::npos);
  }
}

TEST(AotFileTest, MachineOfTargets) {
  EXPECT_EQ(elfMachineOf("x86_64-linux-gnu"), llvm::ELF::EM_X86_64);
  EXPECT_EQ(elfMachineOf("aarch64-linux-gnu"), llvm::ELF::EM_AARCH64);
  // A bare architecture with no OS and environment matches no target and gives machine 0.
  EXPECT_EQ(elfMachineOf("x86_64"), 0);
}

} // namespace
