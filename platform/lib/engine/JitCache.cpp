//===- JitCache.cpp - Native images of -jit containers, compiled once -----===//

#include "JitCache.h"
#include "AtomicFile.h"
#include "Files.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/SHA256.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;

namespace zo::engine {

std::string jitCacheDir() {
  SmallString<128> Dir;
  if (!sys::path::cache_directory(Dir))
    return "";
  sys::path::append(Dir, "corvane");
  return std::string(Dir);
}

std::string jitCacheKey(ArrayRef<uint8_t> Module, const aot::CompileOptions &O,
                        StringRef Toolchain) {
  // Everything the image depends on besides the module, the format and
  // host interface included, so that a new toolchain compiles anew.
  std::string Options = O.Target + "\n" + O.Cpu + "\n" + O.Features + "\n" +
                        std::to_string(uint32_t(O.Schedule)) + "\n" +
                        std::to_string(O.SkipBoundsCheck) + "\n" + std::to_string(O.SizeLevel) +
                        "\n" + std::to_string(aot::Version) + "\n" + Toolchain.str();
  aot::Digest OptionsDigest = SHA256::hash(arrayRefFromStringRef(Options));
  return aot::hex(SHA256::hash(Module)) + "-" + aot::hex(OptionsDigest).substr(0, 16) + ".aot";
}

// Whether the cached \p File is what compiling \p Module with \p O makes.
static bool madeFrom(const aot::AotFile &File, ArrayRef<uint8_t> Module,
                     const aot::CompileOptions &O) {
  Expected<std::string> Triple = aot::tripleFor(O.Target);
  if (!Triple) {
    consumeError(Triple.takeError());
    return false;
  }
  return File.ModuleSha256 == SHA256::hash(Module) && File.Triple == *Triple &&
         File.Schedule == O.Schedule && File.SizeLevel == O.SizeLevel &&
         bool(File.Flags & aot::FlagSkipBoundsCheck) == O.SkipBoundsCheck;
}

// Whether \p Dir is missing or is a directory of this user that no one
// else can write to.
static bool ownedPrivately(StringRef Dir) {
  struct stat S;
  if (::lstat(Dir.str().c_str(), &S) != 0)
    return errno == ENOENT;
  return S_ISDIR(S.st_mode) && S.st_uid == ::getuid() && !(S.st_mode & (S_IWGRP | S_IWOTH));
}

static Expected<aot::AotFile> readCached(StringRef Path) {
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Path);
  if (!Bytes)
    return Bytes.takeError();
  return aot::readAotFile((*Bytes)->getBuffer());
}

Expected<aot::AotFile> jitImage(StringRef Name, ArrayRef<uint8_t> Module,
                                const aot::CompileOptions &O, StringRef RuntimeDir,
                                StringRef CacheDir, function_ref<bool()> MayCompile) {
  Expected<aot::Toolchain> Tools = aot::findToolchain(RuntimeDir);
  if (!Tools)
    return Tools.takeError();
  Expected<std::string> Fingerprint = aot::fingerprint(*Tools);
  if (!Fingerprint)
    return Fingerprint.takeError();
  // A cache that others may write to could hand us their code: it is not
  // used, and the module is compiled for this run alone.
  if (!CacheDir.empty() && !ownedPrivately(CacheDir))
    CacheDir = "";
  SmallString<256> Path(CacheDir);
  sys::path::append(Path, jitCacheKey(Module, O, *Fingerprint));
  if (!CacheDir.empty()) {
    if (Expected<aot::AotFile> File = readCached(Path)) {
      if (madeFrom(*File, Module, O))
        return File;
    } else {
      consumeError(File.takeError());
    }
  }

  if (!MayCompile())
    return createStringError(inconvertibleErrorCode(), Name + " is not compiled");
  Expected<std::string> Bytes = aot::compileModule(Name, Module, O, *Tools);
  if (!Bytes)
    return Bytes.takeError();
  // The cache only saves time: a run whose entry cannot be written still
  // runs what it compiled.
  if (!CacheDir.empty() &&
      !sys::fs::create_directories(CacheDir, /*IgnoreExisting=*/true, sys::fs::perms::owner_all))
    consumeError(writeFileAtomically(Path, *Bytes));
  return aot::readAotFile(*Bytes);
}

} // namespace zo::engine
