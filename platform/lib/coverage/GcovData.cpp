//===- GcovData.cpp - gcov's .gcda and .gcno files -------------------------===//

#include "GcovData.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/MathExtras.h"

using namespace llvm;

namespace zo::coverage {

namespace {
constexpr uint32_t DataMagic = 0x67636461;  // "gcda"
constexpr uint32_t NotesMagic = 0x67636e6f; // "gcno"
constexpr uint32_t FunctionTag = 0x01000000;
constexpr uint32_t ArcCountsTag = 0x01a10000;
constexpr uint32_t ObjectSummaryTag = 0xa1000000;
constexpr uint32_t ProgramSummaryTag = 0xa3000000;

// Every parse error names the byte offset where the trouble was found. readHeader passes 0 for a
// wrong magic because the magic is the file's first word.
Error damaged(size_t Offset, const Twine &Problem) {
  return createStringError(inconvertibleErrorCode(), "byte " + Twine(Offset) + ": " + Problem);
}

// Reads the buffer as little-endian 32-bit words from a cursor, At, that moves only through word()
// and skipTo(). Neither lets At pass the end of Bytes.
class WordReader {
public:
  explicit WordReader(StringRef Bytes) : Bytes(Bytes) {}

  size_t offset() const { return At; }
  bool atEnd() const { return At == Bytes.size(); }
  Expected<uint32_t> word() {
    // Subtracting At from the size, rather than adding 4 to At, cannot overflow, because At never
    // exceeds the size. With 10 bytes and At at 8, 2 bytes remain, so this is an error.
    if (Bytes.size() - At < 4)
      return damaged(At, "the file ends inside a word");
    uint32_t W = support::endian::read32le(Bytes.data() + At);
    At += 4;
    return W;
  }
  // parseDataFile uses this to jump past whatever it did not read of a record. Any offset up to
  // the end is accepted, including the end itself.
  Error skipTo(size_t Offset) {
    if (Offset > Bytes.size())
      return damaged(At, "a record runs past the end of the file");
    At = Offset;
    return Error::success();
  }

private:
  StringRef Bytes;
  size_t At = 0;
};

// Before gcc 9's format the runs are counted in a program summary, its
// third word, and after it in an object summary, its first.
bool countsRunsPerProgram(uint32_t Version) { return (Version >> 24) < '9'; }

// Until gcc 12's format ("B..." versions) record lengths count words.
uint64_t lengthInBytes(uint32_t Version, uint32_t Length) {
  // With a version whose top byte is below 'B', a length of 3 means 12 bytes; from 'B' on, the
  // length is taken as bytes already. Widening to 64 bits keeps Length * 4 from wrapping.
  return (Version >> 24) >= 'B' ? Length : uint64_t(Length) * 4;
}

void putWord(std::string &Out, uint32_t W) {
  char Bytes[4];
  support::endian::write32le(Bytes, W);
  Out.append(Bytes, 4);
}

// This is the inverse of lengthInBytes. Words is always given in words and becomes a byte count
// for 'B' formats.
void putRecord(std::string &Out, uint32_t Version, uint32_t Tag, uint32_t Words) {
  putWord(Out, Tag);
  putWord(Out, (Version >> 24) >= 'B' ? Words * 4 : Words);
}

// Reads the magic, version and stamp that begin both kinds of file.
Error readHeader(WordReader &R, uint32_t Magic, StringRef Kind, uint32_t &Version,
                 uint32_t &Stamp) {
  Expected<uint32_t> Found = R.word();
  if (!Found)
    return Found.takeError();
  if (*Found != Magic)
    return damaged(0, "not a gcov " + Kind + " file");
  // The fields are read in the file's order, version and then stamp. If the file ends between
  // them, Version is already set when the error returns.
  for (uint32_t *Field : {&Version, &Stamp}) {
    Expected<uint32_t> W = R.word();
    if (!W)
      return W.takeError();
    *Field = *W;
  }
  return Error::success();
}
} // namespace

// Stops after the header, so a file whose later records this reader cannot take can still be
// judged by its version and stamp.
Expected<DataFile> parseDataFileHeader(StringRef Bytes) {
  WordReader R(Bytes);
  DataFile Data;
  if (Error E = readHeader(R, DataMagic, "data", Data.Version, Data.Stamp))
    return E;
  return Data;
}

Expected<DataFile> parseDataFile(StringRef Bytes) {
  WordReader R(Bytes);
  DataFile Data;
  if (Error E = readHeader(R, DataMagic, "data", Data.Version, Data.Stamp))
    return E;
  // Arc counts belong to the most recent function record. Current is re-pointed right after each
  // emplace_back, so a reallocation of Functions never leaves it stale.
  FunctionCounts *Current = nullptr;
  while (!R.atEnd()) {
    size_t RecordAt = R.offset();
    Expected<uint32_t> Tag = R.word();
    if (!Tag)
      return Tag.takeError();
    // A zero tag ends the data; any bytes after it are ignored.
    if (*Tag == 0)
      break;
    Expected<uint32_t> Length = R.word();
    if (!Length)
      return Length.takeError();
    // End is 64-bit and is checked against the size before anything inside the record is read.
    // Every cantFail below relies on that check.
    uint64_t End = R.offset() + lengthInBytes(Data.Version, *Length);
    if (End > Bytes.size())
      return damaged(RecordAt, "a record runs past the end of the file");
    if (*Tag == FunctionTag) {
      // The three checksums take 12 bytes; any further words in the record are skipped by skipTo.
      if (End - R.offset() < 12)
        return damaged(RecordAt, "a function record too short for its checksums");
      Data.Functions.emplace_back();
      Current = &Data.Functions.back();
      for (uint32_t *Field : {&Current->Ident, &Current->LinenoChecksum, &Current->CfgChecksum})
        *Field = cantFail(R.word());
    } else if (*Tag == ArcCountsTag) {
      if (!Current)
        return damaged(RecordAt, "arc counts before any function");
      // A function may have only one arc counts record, and its payload must be whole 8-byte
      // counters, low word first. For example, 24 bytes give 3 counters.
      if (!Current->Counters.empty() || (End - R.offset()) % 8)
        return damaged(RecordAt, "a malformed arc counts record");
      while (R.offset() < End) {
        uint64_t Low = cantFail(R.word());
        Current->Counters.push_back(Low | uint64_t(cantFail(R.word())) << 32);
      }
    } else if (*Tag == ObjectSummaryTag || *Tag == ProgramSummaryTag) {
      // The run count is the first word of an object summary and the third of a program summary.
      // When both kinds appear, the last one read wins.
      unsigned RunsAt = *Tag == ObjectSummaryTag ? 0 : 2;
      if (End - R.offset() < 4 * (RunsAt + 1))
        return damaged(RecordAt, "a summary without its run count");
      for (unsigned I = 0; I < RunsAt; ++I)
        cantFail(R.word());
      Data.Runs = cantFail(R.word());
    }
    // Other records say nothing this file keeps.
    if (Error E = R.skipTo(End))
      return E;
  }
  return Data;
}

// Writes the header, then a function record and an arc counts record for each function, then a
// single summary in the layout of Data.Version. No zero end tag is written; parseDataFile also
// stops at the end of the buffer.
std::string writeDataFile(const DataFile &Data) {
  std::string Out;
  putWord(Out, DataMagic);
  putWord(Out, Data.Version);
  putWord(Out, Data.Stamp);
  uint64_t SumMax = 0;
  for (const FunctionCounts &F : Data.Functions) {
    putRecord(Out, Data.Version, FunctionTag, 3);
    putWord(Out, F.Ident);
    putWord(Out, F.LinenoChecksum);
    putWord(Out, F.CfgChecksum);
    putRecord(Out, Data.Version, ArcCountsTag, uint32_t(F.Counters.size() * 2));
    for (uint64_t C : F.Counters) {
      putWord(Out, uint32_t(C));
      putWord(Out, uint32_t(C >> 32));
      // SumMax is the largest counter over all functions. Only the object summary stores it,
      // clamped to 32 bits, so a maximum of 5000000000 is written as UINT32_MAX.
      SumMax = std::max(SumMax, C);
    }
  }
  if (countsRunsPerProgram(Data.Version)) {
    // The checksum and counter count before the runs; gcov reads no more.
    putRecord(Out, Data.Version, ProgramSummaryTag, 3);
    // The two words before the run count match RunsAt = 2 in parseDataFile.
    putWord(Out, 0);
    putWord(Out, 0);
    putWord(Out, Data.Runs);
    return Out;
  }
  putRecord(Out, Data.Version, ObjectSummaryTag, 2);
  putWord(Out, Data.Runs);
  putWord(Out, uint32_t(std::min<uint64_t>(SumMax, UINT32_MAX)));
  return Out;
}

// The first loop only checks and the second only adds, so a mismatch returns before Into is
// touched. Functions are matched by Ident, not by position.
Error addCounts(DataFile &Into, const DataFile &From) {
  auto Mismatch = [](const Twine &Problem) {
    return createStringError(inconvertibleErrorCode(), Problem);
  };
  if (Into.Version != From.Version || Into.Stamp != From.Stamp)
    return Mismatch("the counts are of another compile");
  if (Into.Functions.size() != From.Functions.size())
    return Mismatch("the counts list " + Twine(From.Functions.size()) + " functions, not " +
                    Twine(Into.Functions.size()));
  DenseMap<uint32_t, const FunctionCounts *> ByIdent;
  for (const FunctionCounts &F : From.Functions)
    ByIdent[F.Ident] = &F;
  for (const FunctionCounts &F : Into.Functions) {
    const FunctionCounts *Other = ByIdent.lookup(F.Ident);
    if (!Other || Other->LinenoChecksum != F.LinenoChecksum ||
        Other->CfgChecksum != F.CfgChecksum || Other->Counters.size() != F.Counters.size())
      return Mismatch("function " + Twine(F.Ident) + " differs");
  }
  for (FunctionCounts &F : Into.Functions) {
    const FunctionCounts &Other = *ByIdent.lookup(F.Ident);
    for (size_t I = 0; I < F.Counters.size(); ++I)
      F.Counters[I] = SaturatingAdd(F.Counters[I], Other.Counters[I]);
  }
  Into.Runs = SaturatingAdd(Into.Runs, From.Runs);
  return Error::success();
}

// Reads only the notes header; the version is read but dropped.
Expected<uint32_t> notesStamp(StringRef Bytes) {
  WordReader R(Bytes);
  uint32_t Version = 0, Stamp = 0;
  if (Error E = readHeader(R, NotesMagic, "notes", Version, Stamp))
    return E;
  return Stamp;
}

} // namespace zo::coverage
