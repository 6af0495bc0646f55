//===- Collector.cpp - A run's coverage counts, written as .gcda files -----===//

#include "Collector.h"

#include "AtomicFile.h"
#include "Escape.h"
#include "Files.h"

#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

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
  Expected<std::string> Clean = normalizedDataPath(Path);
  if (!Clean)
    return reject(toString(Clean.takeError()));
  auto [It, Inserted] = Files.try_emplace(*Clean, Counts);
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
// compile; Replaced tells whether there is one of another.
static Expected<DataFile> mergedWithFile(StringRef Target, const DataFile &Counts, bool &Replaced) {
  if (!sys::fs::exists(Target))
    return Counts;
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Target);
  if (!Bytes)
    return problem(escaped(Target) + ": " + toString(Bytes.takeError()));
  Expected<DataFile> Old = parseDataFile((*Bytes)->getBuffer());
  if (!Old)
    return problem(escaped(Target) + ": not a gcov data file: " + toString(Old.takeError()) +
                   "; move it away to start the counts again");
  Replaced = Old->Stamp != Counts.Stamp || Old->Version != Counts.Version;
  if (Replaced)
    return Counts;
  if (Error E = addCounts(*Old, Counts))
    return problem(escaped(Target) + ": its counters do not fit the contract's: " +
                   toString(std::move(E)) + "; move it away to start the counts again");
  return std::move(*Old);
}

Error Collector::write(StringRef Dir, std::vector<std::string> &Replaced) const {
  if (Problem)
    return problem(*Problem);
  // Every file is read and checked before any is written.
  std::vector<std::pair<std::string, std::string>> Writes;
  for (const auto &[Path, Counts] : Files) {
    std::string Target = dataFileTarget(Path, Dir);
    if (Dir.empty())
      if (Error E = checkNotes(Target, Counts))
        return E;
    bool OfAnotherCompile = false;
    Expected<DataFile> Merged = mergedWithFile(Target, Counts, OfAnotherCompile);
    if (!Merged)
      return Merged.takeError();
    if (OfAnotherCompile)
      Replaced.push_back(Target);
    Writes.emplace_back(Target, writeDataFile(*Merged));
  }
  for (const auto &[Target, Bytes] : Writes) {
    if (std::error_code EC = sys::fs::create_directories(sys::path::parent_path(Target)))
      return problem(escaped(sys::path::parent_path(Target)) + ": " + EC.message());
    if (Error E = writeFileAtomically(Target, Bytes))
      return problem(escaped(Target) + ": " + toString(std::move(E)));
  }
  return Error::success();
}

} // namespace zo::coverage
