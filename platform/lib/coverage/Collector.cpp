//===- Collector.cpp - A run's coverage counts, written as .gcda files -----===//

#include "Collector.h"

#include "AtomicFile.h"
#include "Escape.h"
#include "Files.h"

#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace llvm;

namespace zo::coverage {

static Error problem(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

Expected<std::string> normalizedDataPath(StringRef Path) {
  if (Path.contains('\0') || !Path.endswith(".gcda") || sys::path::filename(Path) == ".gcda")
    return problem(escaped(Path) + ": not a .gcda file name");
  SmallString<256> Clean(Path);
  sys::path::remove_dots(Clean, /*remove_dot_dot=*/true);
  // Above the root there is the root; a relative name may not climb.
  if (*sys::path::begin(Clean) == "..")
    return problem(escaped(Path) + ": climbs out of its directory");
  return std::string(Clean);
}

std::string dataFileTarget(StringRef Path, StringRef Dir) {
  if (Dir.empty())
    return Path.str();
  SmallString<256> Target(Dir);
  sys::path::append(Target, sys::path::relative_path(Path));
  return std::string(Target);
}

void Collector::add(StringRef Path, DataFile Counts) {
  if (failed())
    return;
  Expected<std::string> Clean = normalizedDataPath(Path);
  if (!Clean)
    return reject(toString(Clean.takeError()));
  // try_emplace leaves Counts alone when the file is there already.
  auto [It, Inserted] = Files.try_emplace(*Clean, std::move(Counts));
  if (Inserted)
    return;
  if (Error E = addCounts(It->second, Counts))
    reject(escaped(*Clean) + ": the calls disagree on its counters: " + toString(std::move(E)));
}

void Collector::reject(const Twine &Message) {
  if (!Problem)
    Problem = Message.str();
}

// Fails unless the notes file beside the data file Target is of the same
// compile as Counts.
static Error checkNotes(StringRef Target, const DataFile &Counts) {
  SmallString<256> Notes(Target);
  sys::path::replace_extension(Notes, "gcno");
  if (!sys::fs::exists(Notes))
    return problem("no " + escaped(Notes) + " beside " + escaped(Target) +
                   ": give --coverage=DIR to collect the counts elsewhere");
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Notes);
  if (!Bytes)
    return problem(escaped(Notes) + ": " + toString(Bytes.takeError()));
  Expected<uint32_t> Stamp = notesStamp((*Bytes)->getBuffer());
  if (!Stamp)
    return problem(escaped(Notes) + ": " + toString(Stamp.takeError()));
  if (*Stamp != Counts.Stamp)
    return problem(escaped(Notes) + " is of another compile than the contract: rebuild the "
                                    "contract or its objects");
  return Error::success();
}

// Counts plus those of the file at Target, if there is one of the same
// build; Replaced tells whether there is one of another.
static Expected<DataFile> mergedWithFile(StringRef Target, const DataFile &Counts, bool &Replaced) {
  if (!sys::fs::exists(Target))
    return Counts;
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Target);
  if (!Bytes)
    return problem(escaped(Target) + ": " + toString(Bytes.takeError()));
  auto Damaged = [&](Error E) {
    return problem(escaped(Target) + ": not a gcov data file: " + toString(std::move(E)) +
                   "; move it away to start the counts again");
  };
  // A file of another version or compile is replaced unread: it may be in
  // a format of gcc's that is only read as far as its header.
  Expected<DataFile> Header = parseDataFileHeader((*Bytes)->getBuffer());
  if (!Header)
    return Damaged(Header.takeError());
  if (Header->Version != Counts.Version || Header->Stamp != Counts.Stamp) {
    Replaced = true;
    return Counts;
  }
  Expected<DataFile> Old = parseDataFile((*Bytes)->getBuffer());
  if (!Old)
    return Damaged(Old.takeError());
  // clang's stamp sums up the control flow only: a rebuild that moves
  // lines keeps it and changes the functions' checksums instead.  Counts
  // that do not fit are of another build either way.
  if (Error E = addCounts(*Old, Counts)) {
    consumeError(std::move(E));
    Replaced = true;
    return Counts;
  }
  return std::move(*Old);
}

namespace {
/// An exclusive lock on a directory, held while a run adds to the data
/// files in it, so that concurrent runs add up rather than overwrite each
/// other's counts.  The files are replaced by rename, so it is the
/// directory, which stays, that is locked.
class DirectoryLock {
public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock &&Other)
      : FD(std::exchange(Other.FD, -1)), Identity(Other.Identity) {}
  DirectoryLock &operator=(DirectoryLock &&) = delete;
  ~DirectoryLock() {
    if (FD >= 0)
      ::close(FD);
  }

  /// Opens \p Dir, not yet locked.
  static Expected<DirectoryLock> open(StringRef Dir) {
    DirectoryLock Lock;
    std::string Path = Dir.str();
    Lock.FD = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat Status;
    if (Lock.FD < 0 || ::fstat(Lock.FD, &Status) != 0)
      return problem(escaped(Path) + ": cannot lock it: " + std::strerror(errno));
    Lock.Identity = {Status.st_dev, Status.st_ino};
    return Lock;
  }

  Error lock(StringRef Dir) {
    int Locked = ::flock(FD, LOCK_EX);
    while (Locked < 0 && errno == EINTR)
      Locked = ::flock(FD, LOCK_EX);
    if (Locked < 0)
      return problem(escaped(Dir) + ": cannot lock it: " + std::strerror(errno));
    return Error::success();
  }

  /// The directory itself, however its path is spelt.
  std::pair<dev_t, ino_t> identity() const { return Identity; }

private:
  int FD = -1;
  std::pair<dev_t, ino_t> Identity{};
};

/// Locks every directory in \p Directories once, however many ways it is
/// spelt (a second lock on it would wait for the first forever), in one
/// order, so that runs over the same directories wait for each other
/// rather than deadlock.
Expected<std::vector<DirectoryLock>> lockDirectories(const std::set<std::string> &Directories) {
  std::map<std::pair<dev_t, ino_t>, std::pair<std::string, DirectoryLock>> ByIdentity;
  for (const std::string &Directory : Directories) {
    if (std::error_code EC = sys::fs::create_directories(Directory))
      return problem(escaped(Directory) + ": " + EC.message());
    Expected<DirectoryLock> Opened = DirectoryLock::open(Directory);
    if (!Opened)
      return Opened.takeError();
    ByIdentity.try_emplace(Opened->identity(), Directory, std::move(*Opened));
  }
  std::vector<DirectoryLock> Locks;
  for (auto &[Identity, Entry] : ByIdentity) {
    if (Error E = Entry.second.lock(Entry.first))
      return E;
    Locks.push_back(std::move(Entry.second));
  }
  return Locks;
}
} // namespace

Error Collector::write(StringRef Dir, std::vector<std::string> &Replaced) const {
  if (Problem)
    return problem(*Problem);
  std::vector<std::pair<std::string, const DataFile *>> Targets;
  std::set<std::string> Directories;
  for (const auto &[Path, Counts] : Files) {
    std::string Target = dataFileTarget(Path, Dir);
    if (Dir.empty())
      if (Error E = checkNotes(Target, Counts))
        return E;
    // The file is replaced where a symbolic link to it points.
    SmallString<256> Real;
    StringRef Replacing = sys::fs::real_path(Target, Real) ? StringRef(Target) : StringRef(Real);
    StringRef Parent = sys::path::parent_path(Replacing);
    Directories.insert(Parent.empty() ? "." : Parent.str());
    Targets.emplace_back(Target, &Counts);
  }
  Expected<std::vector<DirectoryLock>> Locks = lockDirectories(Directories);
  if (!Locks)
    return Locks.takeError();
  // Every file is read and checked, then written beside its target,
  // before any is replaced: a failure leaves them all as they were, so
  // that running again counts nothing twice.
  std::vector<StagedFile> Staged;
  for (const auto &[Target, Counts] : Targets) {
    bool OfAnotherBuild = false;
    Expected<DataFile> Merged = mergedWithFile(Target, *Counts, OfAnotherBuild);
    if (!Merged)
      return Merged.takeError();
    Expected<StagedFile> File = StagedFile::stage(Target, writeDataFile(*Merged));
    if (!File)
      return problem(escaped(Target) + ": " + toString(File.takeError()));
    if (OfAnotherBuild)
      Replaced.push_back(Target);
    Staged.push_back(std::move(*File));
  }
  for (size_t I = 0; I < Staged.size(); ++I)
    if (Error E = Staged[I].commit())
      return problem(escaped(Targets[I].first) + ": " + toString(std::move(E)));
  return Error::success();
}

} // namespace zo::coverage
