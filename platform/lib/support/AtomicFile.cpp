//===- AtomicFile.cpp - Replace a file without ever exposing half of it ---===//

#include "AtomicFile.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Process.h"
#include "llvm/Support/Signals.h"
#include "llvm/Support/raw_ostream.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace llvm;

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

std::error_code syncFile(int FD) {
  while (::fsync(FD) != 0)
    if (errno != EINTR)
      return lastError();
  return std::error_code();
}

} // namespace

std::error_code zo::syncDirectory(StringRef Dir) {
  SmallString<256> Name(Dir);
  int FD = ::open(Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD < 0)
    return errno == EACCES ? std::error_code() : lastError();
  std::error_code EC = syncFile(FD);
  ::close(FD);
  if (EC == std::errc::invalid_argument || EC == std::errc::not_supported)
    return std::error_code();
  return EC;
}

namespace {

/// A fresh temporary name in \p Dir: as short as the name of any file, so
/// that it fits wherever the target's own name does, however long that is.
SmallString<256> temporaryName(StringRef Dir) {
  SmallString<256> Name(Dir);
  raw_svector_ostream OS(Name);
  OS << "/" << zo::TemporaryPrefix << format_hex_no_prefix(sys::Process::GetRandomNumber(), 8)
     << format_hex_no_prefix(sys::Process::GetRandomNumber(), 8) << zo::TemporarySuffix;
  return Name;
}

} // namespace

std::error_code zo::createTemporaryFile(StringRef Dir, int &FD, SmallVectorImpl<char> &Path) {
  // The name is made here rather than from a createUniqueFile model, which
  // would turn every '%' of the directory's path into a random character.
  std::error_code EC;
  for (int Attempt = 0; Attempt < 128; ++Attempt) {
    SmallString<256> Name = temporaryName(Dir);
    EC = sys::fs::openFileForWrite(Name, FD, sys::fs::CD_CreateNew);
    if (EC != std::errc::file_exists) {
      Path.assign(Name.begin(), Name.end());
      break;
    }
  }
  return EC;
}

Expected<zo::StagedFile> zo::StagedFile::stage(StringRef Path, StringRef Bytes) {
  StagedFile Staged;
  Staged.Target = Path;
  std::optional<sys::fs::file_status> Original;
  sys::fs::file_status Status;
  if (!sys::fs::status(Path, Status) && sys::fs::exists(Status)) {
    if (std::error_code EC = sys::fs::real_path(Path, Staged.Target))
      return errorCodeToError(EC);
    if (sys::fs::is_regular_file(Status))
      Original = Status;
  }
  StringRef Dir = sys::path::parent_path(Staged.Target);
  if (Dir.empty())
    Dir = ".";

  // The working directory stays as it is, which a compiler plug-in must
  // not change.
  int FD = -1;
  std::error_code EC = createTemporaryFile(Dir, FD, Staged.Temp);
  if (EC) {
    Staged.Temp.clear();
    return createStringError(EC, "cannot create a temporary file beside it: " + EC.message());
  }
  // Killed meanwhile, the tool leaves no temporary file behind.
  sys::RemoveFileOnSignal(Staged.Temp);

  if (Original) {
    EC = sys::fs::setPermissions(FD, Original->permissions());
    // Only root may give a file away; anyone else keeps their own anyway.
    if (!EC && ::geteuid() == 0)
      EC = sys::fs::changeFileOwnership(FD, Original->getUser(), Original->getGroup());
  }
  if (!EC) {
    raw_fd_ostream OS(FD, /*shouldClose=*/false);
    OS << Bytes;
    OS.flush();
    EC = OS.error();
    OS.clear_error();
  }
  // The contents reach the disk before the name does: after a crash the
  // target is the old file or the whole new one.
  if (!EC)
    EC = syncFile(FD);
  if (::close(FD) != 0 && !EC)
    EC = lastError();
  if (EC)
    return createStringError(EC, EC.message());
  return Staged;
}

zo::StagedFile::StagedFile(StagedFile &&Other)
    : Target(std::move(Other.Target)), Temp(std::move(Other.Temp)) {
  Other.Temp.clear();
}

zo::StagedFile::~StagedFile() {
  if (Temp.empty())
    return;
  sys::fs::remove(Temp);
  sys::DontRemoveFileOnSignal(Temp);
}

Error zo::StagedFile::commit() {
  if (std::error_code EC = sys::fs::rename(Temp, Target))
    return createStringError(EC, EC.message());
  sys::DontRemoveFileOnSignal(Temp);
  Temp.clear();
  StringRef Dir = sys::path::parent_path(Target);
  if (std::error_code EC = syncDirectory(Dir.empty() ? "." : Dir))
    return createStringError(EC, "written, but its directory could not be synced: " + EC.message());
  return Error::success();
}

Error zo::writeFileAtomically(StringRef Path, StringRef Bytes) {
  Expected<StagedFile> Staged = StagedFile::stage(Path, Bytes);
  if (!Staged)
    return Staged.takeError();
  return Staged->commit();
}
