//===- Host.cpp - The Corvane host interface for wabt's interpreter --------===//

#include "Host.h"
#include "Codec.h"
#include "Collector.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/SHA256.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

using namespace llvm;
using namespace wabt::interp;

namespace zo::engine {

static Error trap(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// A call's output and the transaction's changes live in the host's memory;
// these bound what a run can make it hold.
constexpr uint64_t MaxOutputBytes = 64 << 20;
constexpr uint64_t MaxChangedBytes = 256 << 20;

// Host work is charged as instructions, so that the instruction limit
// bounds a call's time whatever the contract asks the host to do; bytes
// as the schedule prices them.
// A storage access reaches the database.
constexpr uint64_t StorageAccessCost = 100;

CallObserver::~CallObserver() = default;
InstanceState::~InstanceState() = default;

Host::Host(Transaction &T, raw_ostream &Diagnostics, uint64_t MaxInstructions, uint64_t MaxLogBytes)
    : T(T), Diagnostics(Diagnostics),
      // Beyond it the metered code's signed gas would read as run out; no
      // call runs that long.
      MaxInstructions(std::min(MaxInstructions, wasm::MaxGas)), MaxLogBytes(MaxLogBytes) {}

Error Host::fault(ExitStatus Status, const Twine &Message) {
  Fault = HostFault{Status, Message.str()};
  return trap(Fault->Message);
}

Error Host::fault(Error E) {
  Optional<HostFault> Found;
  Error Rest = handleErrors(std::move(E), [&](const Failure &F) {
    Found = HostFault{F.status(), F.message()};
  });
  if (Rest)
    return Rest;
  Fault = std::move(Found);
  return trap(Fault->Message);
}

Optional<HostFault> Host::takeFault() {
  Optional<HostFault> Taken = std::move(Fault);
  Fault.reset();
  return Taken;
}

Error Host::charge(uint64_t Units) {
  if (Units > MaxInstructions - Executed) {
    Executed = MaxInstructions;
    return fault(ExitStatus::Exhausted, "the instruction limit was reached in the host");
  }
  Executed += Units;
  return Error::success();
}

Error Host::chargeBytes(uint64_t Bytes) { return charge(wasm::bytesCost(Schedule, Bytes)); }

Error Host::output(StringRef Data) {
  if (OutputBytes + Data.size() > MaxOutputBytes)
    return trap("the call output exceeds the host's limit of " + Twine(MaxOutputBytes) + " bytes");
  if (Error E = chargeBytes(Data.size()))
    return E;
  T.Output += Data;
  OutputBytes += Data.size();
  return Error::success();
}

Error Host::store(StringRef Key, StringRef Value) {
  if (Error E = charge(StorageAccessCost))
    return E;
  if (Error E = chargeBytes(Key.size() + Value.size()))
    return E;
  // A failing call drops the transaction: the change need not be undone.
  T.Store.set(Key, Value);
  if (T.Store.changedBytes() > MaxChangedBytes)
    return trap("the transaction's changes exceed the host's limit of " + Twine(MaxChangedBytes) +
                " bytes");
  return Error::success();
}

Error Host::erase(StringRef Key) {
  if (Error E = charge(StorageAccessCost))
    return E;
  if (Error E = chargeBytes(Key.size()))
    return E;
  T.Store.erase(Key);
  return Error::success();
}

Error Host::log(StringRef Line, uint64_t DataBytes) {
  if (DataBytes > MaxLogBytes - LoggedBytes)
    return fault(ExitStatus::Trap, "the call logged more than the limit of " + Twine(MaxLogBytes) +
                                       " bytes of log and event data");
  if (Error E = charge(DataBytes))
    return E;
  LoggedBytes += DataBytes;
  // One write per line: the stream may be unbuffered.
  Diagnostics << Line;
  return Error::success();
}

Error Host::outOfBounds(uint64_t Begin, uint64_t End) {
  return trap("out of bounds memory access: [" + Twine(Begin) + ", " + Twine(End) +
              ") is outside the memory's " + Twine(memory().size()) + " bytes");
}

Expected<MutableArrayRef<uint8_t>> Host::bytes(uint32_t Ptr, uint32_t Len) {
  MutableArrayRef<uint8_t> M = memory();
  uint64_t End = uint64_t(Ptr) + Len;
  if (End > M.size())
    return outOfBounds(Ptr, End);
  return M.slice(Ptr, Len);
}

Expected<StringRef> Host::text(uint32_t Ptr, uint32_t Len) {
  Expected<MutableArrayRef<uint8_t>> B = bytes(Ptr, Len);
  if (!B)
    return B.takeError();
  return StringRef(reinterpret_cast<const char *>(B->data()), B->size());
}

Expected<uint8_t> Host::byteAt(uint64_t Ptr) {
  MutableArrayRef<uint8_t> M = memory();
  if (Ptr >= M.size())
    return outOfBounds(Ptr, Ptr + 1);
  return M[Ptr];
}

Expected<uint32_t> Host::cstringLength(uint32_t Ptr) {
  MutableArrayRef<uint8_t> M = memory();
  uint64_t Size = M.size();
  if (Ptr >= Size)
    return outOfBounds(Ptr, uint64_t(Ptr) + 1);
  const void *Data = M.data() + Ptr;
  const void *Nul = std::memchr(Data, 0, Size - Ptr);
  if (!Nul)
    return trap("out of bounds memory access: the string at " + Twine(Ptr) +
                " runs past the memory's " + Twine(Size) + " bytes");
  return uint32_t(static_cast<const uint8_t *>(Nul) - static_cast<const uint8_t *>(Data));
}

static uint32_t arg(const Values &Args, unsigned I) { return Args[I].Get<u32>(); }

#define TRY(Decl, Expr)                                                                            \
  auto Decl##OrErr = (Expr);                                                                       \
  if (!Decl##OrErr)                                                                                \
    return Decl##OrErr.takeError();                                                                \
  auto &Decl = *Decl##OrErr

//===----------------------------------------------------------------------===//
// corvane/host.h
//===----------------------------------------------------------------------===//

static Error inputSize(Host &H, const Values &, uint64_t &Result) {
  Result = H.transaction().Input.size();
  return Error::success();
}

// Copies min(Len, Source.size()) bytes to Buf and returns that count.
static Error copyOut(Host &H, StringRef Source, uint32_t Buf, uint32_t Len, uint64_t &Copied) {
  Copied = std::min<uint64_t>(Len, Source.size());
  TRY(Dest, H.bytes(Buf, Copied));
  std::copy(Source.begin(), Source.begin() + Copied, Dest.begin());
  return Error::success();
}

// Charges for Text, copies min(Len, Text.size()) bytes of it to Buf and
// returns its whole size.
static Error copyWhole(Host &H, StringRef Text, uint32_t Buf, uint32_t Len, uint64_t &Result) {
  if (Error E = H.chargeBytes(Text.size()))
    return E;
  uint64_t Copied;
  if (Error E = copyOut(H, Text, Buf, Len, Copied))
    return E;
  Result = Text.size();
  return Error::success();
}

static Error inputRead(Host &H, const Values &Args, uint64_t &Result) {
  const std::string &Input = H.transaction().Input;
  if (Error E = H.chargeBytes(std::min<uint64_t>(arg(Args, 1), Input.size())))
    return E;
  return copyOut(H, Input, arg(Args, 0), arg(Args, 1), Result);
}

static Error outputWrite(Host &H, const Values &Args, uint64_t &) {
  TRY(Data, H.text(arg(Args, 0), arg(Args, 1)));
  return H.output(Data);
}

static Error storageGet(Host &H, const Values &Args, uint64_t &Result) {
  TRY(Key, H.text(arg(Args, 0), arg(Args, 1)));
  if (Error E = H.charge(StorageAccessCost))
    return E;
  if (Error E = H.chargeBytes(Key.size()))
    return E;
  Expected<Optional<std::string>> Value = H.transaction().Store.get(Key);
  if (!Value)
    return H.fault(Value.takeError());
  if (!*Value) {
    Result = uint32_t(-1);
    return Error::success();
  }
  // The size is returned as a positive int32_t.
  if ((*Value)->size() > uint32_t(std::numeric_limits<int32_t>::max()))
    return trap("the stored value is too large to be read");
  if (Error E = H.chargeBytes((*Value)->size()))
    return E;
  uint64_t Copied;
  if (Error E = copyOut(H, **Value, arg(Args, 2), arg(Args, 3), Copied))
    return E;
  Result = (*Value)->size();
  return Error::success();
}

static Error storageSet(Host &H, const Values &Args, uint64_t &) {
  TRY(Key, H.text(arg(Args, 0), arg(Args, 1)));
  TRY(Value, H.text(arg(Args, 2), arg(Args, 3)));
  return H.store(Key, Value);
}

static Error storageErase(Host &H, const Values &Args, uint64_t &) {
  TRY(Key, H.text(arg(Args, 0), arg(Args, 1)));
  return H.erase(Key);
}

// (prefix, prefix_len, key, key_len, mode, buf, buf_len): the key nearest
// to prefix + key among those that begin with prefix, without the prefix.
static Error storageNext(Host &H, const Values &Args, uint64_t &Result) {
  TRY(Prefix, H.text(arg(Args, 0), arg(Args, 1)));
  TRY(Key, H.text(arg(Args, 2), arg(Args, 3)));
  static const Seek Modes[] = {Seek::After, Seek::From, Seek::Before, Seek::Last};
  uint32_t Mode = arg(Args, 4);
  if (Mode >= std::size(Modes))
    return trap("unknown search mode " + Twine(Mode));
  if (Error E = H.charge(StorageAccessCost))
    return E;
  if (Error E = H.chargeBytes(Prefix.size() + Key.size()))
    return E;
  // Every erased key the search goes by costs a storage access more; it
  // gives up where the charge would pass the limit.
  uint64_t Passed;
  Expected<Optional<std::string>> Found = H.transaction().Store.seek(
      Prefix, Key, Modes[Mode], H.remaining() / StorageAccessCost, Passed);
  if (!Found)
    return H.fault(Found.takeError());
  if (Error E = H.charge(Passed * StorageAccessCost))
    return E;
  if (!*Found) {
    Result = uint32_t(-1);
    return Error::success();
  }
  StringRef Suffix = StringRef(**Found).drop_front(Prefix.size());
  if (Suffix.size() > uint32_t(std::numeric_limits<int32_t>::max()))
    return trap("the key found is too large to be read");
  return copyWhole(H, Suffix, arg(Args, 5), arg(Args, 6), Result);
}

static Error logLine(Host &H, const Values &Args, uint64_t &) {
  TRY(Text, H.text(arg(Args, 0), arg(Args, 1)));
  std::string Line = "log: ";
  raw_string_ostream OS(Line);
  writeEscaped(OS, Text);
  OS << '\n';
  if (Error E = H.log(OS.str(), Text.size()))
    return E;
  if (CallObserver *O = H.transaction().Observer)
    O->logged(Text);
  return Error::success();
}

// An event the description declares is shown decoded; any other as its
// bytes.  Either costs the same: decoding is the host's own affair.
static Error emitEvent(Host &H, const Values &Args, uint64_t &) {
  TRY(Name, H.text(arg(Args, 0), arg(Args, 1)));
  TRY(Data, H.text(arg(Args, 2), arg(Args, 3)));
  std::string Fields;
  if (const abi::Event *Declared = H.interface() ? H.interface()->findEvent(Name) : nullptr) {
    Expected<std::string> Decoded = abi::decodeEvent(*Declared, Data);
    // The SDK encodes what the declaration says: other bytes are a fault.
    if (!Decoded)
      return H.fault(ExitStatus::Trap, "event " + abi::signature(*Declared) +
                                           " emitted with data that does not decode: " +
                                           toString(Decoded.takeError()));
    Fields = std::move(*Decoded);
  }
  std::string Line = "event ";
  raw_string_ostream OS(Line);
  writeEscaped(OS, Name);
  OS << ": ";
  if (Fields.empty())
    writeEscaped(OS, Data);
  else
    OS << Fields;
  OS << '\n';
  if (Error E = H.log(OS.str(), Name.size() + Data.size()))
    return E;
  if (CallObserver *O = H.transaction().Observer)
    O->emitted(Name, Data, Fields);
  return Error::success();
}

static Error abortCall(Host &H, const Values &Args, uint64_t &) {
  TRY(Message, H.text(arg(Args, 0), arg(Args, 1)));
  if (Error E = H.chargeBytes(Message.size()))
    return E;
  if (CallObserver *O = H.transaction().Observer)
    O->aborted(Message);
  return H.fault(ExitStatus::Abort, "contract aborted: " + escaped(Message));
}

// Copies min(len, size) bytes of Name to the buffer and returns its size.
static Error copyName(Host &H, StringRef Name, const Values &Args, uint64_t &Result) {
  return copyWhole(H, Name, arg(Args, 0), arg(Args, 1), Result);
}

static Error caller(Host &H, const Values &Args, uint64_t &Result) {
  return copyName(H, H.transaction().Caller, Args, Result);
}

static Error self(Host &H, const Values &Args, uint64_t &Result) {
  return copyName(H, H.transaction().Self, Args, Result);
}

static Error blockHeight(Host &H, const Values &, uint64_t &Result) {
  Result = H.transaction().BlockHeight;
  return Error::success();
}

static Error blockTime(Host &H, const Values &, uint64_t &Result) {
  Result = H.transaction().BlockTime;
  return Error::success();
}

static Error hasAuth(Host &H, const Values &Args, uint64_t &Result) {
  TRY(Account, H.text(arg(Args, 0), arg(Args, 1)));
  if (Error E = H.chargeBytes(Account.size()))
    return E;
  Result = is_contained(H.transaction().Authorizations, Account);
  return Error::success();
}

//===----------------------------------------------------------------------===//
// Hashes and signatures.
//===----------------------------------------------------------------------===//

// A hash or signature check costs its setup and then its bytes.
constexpr uint64_t HashCost = 50;
constexpr uint64_t SignatureCheckCost = 5000;

// (data, len, out): writes the 32-byte digest of data to out.
static Error hashInto(Host &H, const Values &Args,
                      void (*Digest)(ArrayRef<uint8_t> Data, uint8_t *Out)) {
  TRY(Data, H.bytes(arg(Args, 0), arg(Args, 1)));
  TRY(Out, H.bytes(arg(Args, 2), 32));
  if (Error E = H.charge(HashCost))
    return E;
  if (Error E = H.chargeBytes(Data.size()))
    return E;
  uint8_t Digest32[32];
  Digest(Data, Digest32);
  std::copy(Digest32, Digest32 + 32, Out.begin());
  return Error::success();
}

static Error sha256(Host &H, const Values &Args, uint64_t &) {
  return hashInto(H, Args, [](ArrayRef<uint8_t> Data, uint8_t *Out) {
    std::array<uint8_t, 32> Digest = SHA256::hash(Data);
    std::copy(Digest.begin(), Digest.end(), Out);
  });
}

static Error blake2b(Host &H, const Values &Args, uint64_t &) {
  return hashInto(H, Args, [](ArrayRef<uint8_t> Data, uint8_t *Out) {
    crypto_generichash(Out, 32, Data.data(), Data.size(), nullptr, 0);
  });
}

// (signature, message, len, public key): 1 when the 64-byte Ed25519
// signature of message is valid under the 32-byte key, else 0.
static Error verifyEd25519(Host &H, const Values &Args, uint64_t &Result) {
  TRY(Signature, H.bytes(arg(Args, 0), crypto_sign_BYTES));
  TRY(Message, H.bytes(arg(Args, 1), arg(Args, 2)));
  TRY(Key, H.bytes(arg(Args, 3), crypto_sign_PUBLICKEYBYTES));
  if (Error E = H.charge(SignatureCheckCost))
    return E;
  if (Error E = H.chargeBytes(Message.size()))
    return E;
  if (sodium_init() < 0)
    return trap("the signature library cannot start");
  Result = crypto_sign_verify_detached(Signature.data(), Message.data(), Message.size(),
                                       Key.data()) == 0;
  return Error::success();
}

//===----------------------------------------------------------------------===//
// The C library functions the host lends, with wasm32 signatures.
//===----------------------------------------------------------------------===//

static Error moveBytes(Host &H, const Values &Args, uint64_t &Result) {
  uint32_t Dst = arg(Args, 0), Src = arg(Args, 1), Len = arg(Args, 2);
  TRY(To, H.bytes(Dst, Len));
  TRY(From, H.bytes(Src, Len));
  if (Error E = H.chargeBytes(Len))
    return E;
  // memcpy too: overlapping copies behave, whatever the contract assumed.
  std::memmove(To.data(), From.data(), Len);
  Result = Dst;
  return Error::success();
}

static Error fillBytes(Host &H, const Values &Args, uint64_t &Result) {
  uint32_t Dst = arg(Args, 0), Len = arg(Args, 2);
  TRY(To, H.bytes(Dst, Len));
  if (Error E = H.chargeBytes(Len))
    return E;
  std::fill(To.begin(), To.end(), uint8_t(arg(Args, 1)));
  Result = Dst;
  return Error::success();
}

// Tells a listening fuzzer the operands of a comparison: the first LenA
// bytes at A and LenB at B in the contract's memory, each cut to
// MaxComparedBytes.
static void noteCompared(Host &H, uint32_t A, uint64_t LenA, uint32_t B, uint64_t LenB) {
  FuzzFeedback *F = H.fuzzFeedback();
  if (!F || F->Compared.size() == FuzzFeedback::MaxCompared)
    return;
  ArrayRef<uint8_t> M = H.callMemory();
  auto Operand = [&](uint32_t At, uint64_t Len) {
    uint64_t End = std::min<uint64_t>(
        {uint64_t(At) + Len, uint64_t(At) + FuzzFeedback::MaxComparedBytes, M.size()});
    return At < End ? std::string(M.begin() + At, M.begin() + End) : std::string();
  };
  F->Compared.emplace_back(Operand(A, LenA), Operand(B, LenB));
}

static Error compareBytes(Host &H, const Values &Args, uint64_t &Result) {
  uint32_t Len = arg(Args, 2);
  TRY(A, H.bytes(arg(Args, 0), Len));
  TRY(B, H.bytes(arg(Args, 1), Len));
  if (Error E = H.chargeBytes(Len))
    return E;
  noteCompared(H, arg(Args, 0), Len, arg(Args, 1), Len);
  Result = 0;
  auto Diff = std::mismatch(A.begin(), A.end(), B.begin());
  if (Diff.first != A.end())
    Result = int32_t(*Diff.first) - int32_t(*Diff.second);
  return Error::success();
}

static Error stringLength(Host &H, const Values &Args, uint64_t &Result) {
  TRY(Len, H.cstringLength(arg(Args, 0)));
  if (Error E = H.chargeBytes(uint64_t(Len) + 1))
    return E;
  Result = Len;
  return Error::success();
}

// Compares at most Limit bytes, reading no byte beyond the first difference
// or terminator.  Charged as it goes, as chargeBytes would for the bytes
// compared, so that a long comparison stops at the limit.
static Error compareStrings(Host &H, uint32_t A, uint32_t B, uint64_t Limit, uint64_t &Result) {
  for (uint64_t I = 0; I < Limit; ++I) {
    uint64_t Due = wasm::bytesCost(H.schedule(), I + 1) - wasm::bytesCost(H.schedule(), I);
    if (Due)
      if (Error E = H.charge(Due))
        return E;
    TRY(CA, H.byteAt(A + I));
    TRY(CB, H.byteAt(B + I));
    if (CA != CB || CA == 0) {
      Result = int32_t(CA) - int32_t(CB);
      return Error::success();
    }
  }
  Result = 0;
  return Error::success();
}

// Each operand as far as its terminator, within Limit bytes.
static void noteComparedStrings(Host &H, uint32_t A, uint32_t B, uint64_t Limit) {
  if (!H.fuzzFeedback())
    return;
  auto Length = [&](uint32_t At) -> uint64_t {
    Expected<uint32_t> Found = H.cstringLength(At);
    if (!Found) {
      consumeError(Found.takeError());
      return 0;
    }
    return std::min<uint64_t>(*Found, Limit);
  };
  noteCompared(H, A, Length(A), B, Length(B));
}

static Error compareCStrings(Host &H, const Values &Args, uint64_t &Result) {
  uint64_t Limit = std::numeric_limits<uint64_t>::max();
  if (Error E = compareStrings(H, arg(Args, 0), arg(Args, 1), Limit, Result))
    return E;
  noteComparedStrings(H, arg(Args, 0), arg(Args, 1), Limit);
  return Error::success();
}

static Error compareCStringsN(Host &H, const Values &Args, uint64_t &Result) {
  if (Error E = compareStrings(H, arg(Args, 0), arg(Args, 1), arg(Args, 2), Result))
    return E;
  noteComparedStrings(H, arg(Args, 0), arg(Args, 1), arg(Args, 2));
  return Error::success();
}

//===----------------------------------------------------------------------===//
// Fuzzing (zo++ -fuzz): the contract's fuzzing runtime names the memory
// that holds its edge counters and its comparison records.  Nothing is
// charged or checked, so an instrumented contract runs as any other.
//===----------------------------------------------------------------------===//

static Error registerFuzzRegion(Host &H, const Values &Args,
                                Optional<std::pair<uint32_t, uint32_t>> FuzzFeedback::*Region) {
  // The fuzzer ignores a range outside the memory: a fuzzing run fails
  // no call that a plain run passes.
  if (FuzzFeedback *F = H.fuzzFeedback())
    F->*Region = std::make_pair(arg(Args, 0), arg(Args, 1));
  return Error::success();
}

static Error fuzzCounters(Host &H, const Values &Args, uint64_t &) {
  return registerFuzzRegion(H, Args, &FuzzFeedback::Counters);
}

static Error fuzzComparisons(Host &H, const Values &Args, uint64_t &) {
  return registerFuzzRegion(H, Args, &FuzzFeedback::Comparisons);
}

//===----------------------------------------------------------------------===//
// Coverage: where the counters are, read when the call ends.
//===----------------------------------------------------------------------===//

// The sizes of corvane_coverage_file and corvane_coverage_function.
constexpr uint32_t CoverageFileSize = 24;
constexpr uint32_t CoverageFunctionSize = 20;

static uint32_t wordAt(ArrayRef<uint8_t> Bytes, size_t Index) {
  return support::endian::read32le(Bytes.data() + 4 * Index);
}

// Count items of Size bytes at Ptr.
static Expected<MutableArrayRef<uint8_t>> array(Host &H, uint32_t Ptr, uint32_t Count,
                                                uint32_t Size) {
  if (uint64_t(Count) * Size > std::numeric_limits<uint32_t>::max())
    return trap(Twine(Count) + " items do not fit in memory");
  return H.bytes(Ptr, Count * Size);
}

// The longest data file name taken, as the system's.
constexpr uint32_t MaxDataFileName = 4096;

// Adds Bytes to what the call has described.  That is bounded by its
// memory, where honest descriptions live: each a description and its
// name, each function and counter a word.  Past that, coverage gives up.
static Error chargeDescription(Host &H, uint64_t Bytes) {
  uint64_t &Described = H.coverageDescribed();
  Described += Bytes;
  if (Described > H.callMemory().size())
    return trap("more descriptions, functions and counters than the memory holds");
  return Error::success();
}

// Reads the description at File into the call's counter files.
static Error describeCounters(Host &H, uint32_t File, uint32_t Size) {
  if (Size != CoverageFileSize)
    return trap("a description of " + Twine(Size) + " bytes, not " + Twine(CoverageFileSize));
  TRY(Header, H.bytes(File, Size));
  uint32_t Count = wordAt(Header, 5), PathSize = wordAt(Header, 1);
  if (PathSize > MaxDataFileName)
    return trap("a data file name of " + Twine(PathSize) + " bytes, over " +
                Twine(MaxDataFileName));
  if (Error E = chargeDescription(H, uint64_t(CoverageFileSize) + PathSize))
    return E;
  TRY(Path, H.text(wordAt(Header, 0), PathSize));
  TRY(Functions, array(H, wordAt(Header, 4), Count, CoverageFunctionSize));
  Host::CounterFileMap &Files = H.counterFiles();
  auto Same = Files.find(std::string_view(Path.data(), Path.size()));
  if (Same == Files.end()) {
    Same = Files.try_emplace(Path.str()).first;
    Same->second.Counts.Version = wordAt(Header, 2);
    Same->second.Counts.Stamp = wordAt(Header, 3);
    Same->second.Counts.Runs = 1;
  } else if (Same->second.Counts.Version != wordAt(Header, 2) ||
             Same->second.Counts.Stamp != wordAt(Header, 3)) {
    return trap(escaped(Path) + " is described twice, by different compiles");
  }
  Host::CounterFile &Into = Same->second;
  for (uint32_t I = 0; I < Count; ++I) {
    ArrayRef<uint8_t> Function = Functions.slice(I * CoverageFunctionSize, CoverageFunctionSize);
    uint32_t Counters = wordAt(Function, 3), Address = wordAt(Function, 4);
    // Checked now, so that the counters can be read whatever the call
    // does next: memory only grows.
    if (Error E = array(H, Address, Counters, 8).takeError())
      return E;
    if (Error E = chargeDescription(H, 8 * (1 + uint64_t(Counters))))
      return E;
    Into.Counts.Functions.push_back({wordAt(Function, 0), wordAt(Function, 1), wordAt(Function, 2),
                                     std::vector<uint64_t>(Counters)});
    Into.Addresses.push_back(Address);
  }
  return Error::success();
}

// A description the collector cannot use is its problem, not the call's:
// the call runs the same whether coverage is collected or not.  Once
// coverage has failed, what the call describes is not read.
static Error registerCoverage(Host &H, const Values &Args, uint64_t &) {
  coverage::Collector *Collector = H.transaction().Coverage;
  if (!Collector || Collector->failed())
    return Error::success();
  if (Error E = describeCounters(H, arg(Args, 0), arg(Args, 1)))
    Collector->reject("the contract's description of its coverage counters: " +
                      toString(std::move(E)));
  return Error::success();
}

void Host::endCall() {
  if (!T.Coverage)
    return;
  for (auto &[Path, File] : CounterFiles) {
    // Checked when described: memory only grows.
    for (size_t I = 0; I < File.Addresses.size(); ++I) {
      std::vector<uint64_t> &Counters = File.Counts.Functions[I].Counters;
      if (Counters.empty())
        continue;
      const uint8_t *Bytes = memory().data() + File.Addresses[I];
      for (size_t C = 0; C < Counters.size(); ++C)
        Counters[C] = support::endian::read64le(Bytes + 8 * C);
    }
    T.Coverage->add(Path, std::move(File.Counts));
  }
  CounterFiles.clear();
}

#undef TRY

static const HostFunction Functions[] = {
    {"corvane_input_size", 0, true, false, inputSize},
    {"corvane_input_read", 2, true, true, inputRead},
    {"corvane_output_write", 2, false, true, outputWrite},
    {"corvane_storage_get", 4, true, true, storageGet},
    {"corvane_storage_set", 4, false, true, storageSet},
    {"corvane_storage_erase", 2, false, true, storageErase},
    {"corvane_storage_next", 7, true, true, storageNext},
    {"corvane_log", 2, false, true, logLine},
    {"corvane_emit_event", 4, false, true, emitEvent},
    {"corvane_abort", 2, false, true, abortCall},
    {"corvane_caller", 2, true, true, caller},
    {"corvane_has_auth", 2, true, true, hasAuth},
    {"corvane_self", 2, true, true, self},
    {"corvane_block_height", 0, true, false, blockHeight, /*WideResult=*/true},
    {"corvane_block_time", 0, true, false, blockTime, /*WideResult=*/true},
    {"corvane_sha256", 3, false, true, sha256},
    {"corvane_blake2b_256", 3, false, true, blake2b},
    {"corvane_verify_ed25519", 4, true, true, verifyEd25519},
    {"memcpy", 3, true, true, moveBytes},
    {"memmove", 3, true, true, moveBytes},
    {"memset", 3, true, true, fillBytes},
    {"memcmp", 3, true, true, compareBytes},
    {"strlen", 1, true, true, stringLength},
    {"strcmp", 2, true, true, compareCStrings},
    {"strncmp", 3, true, true, compareCStringsN},
    {"corvane_coverage_register", 2, false, true, registerCoverage},
    // Fuzzing.
    {"corvane_fuzz_counters", 2, false, true, fuzzCounters},
    {"corvane_fuzz_comparisons", 2, false, true, fuzzComparisons},
};

FuncType HostFunction::type() const {
  return FuncType(ValueTypes(NumParams, wabt::Type::I32),
                  HasResult ? ValueTypes{WideResult ? wabt::Type::I64 : wabt::Type::I32}
                            : ValueTypes{});
}

ArrayRef<HostFunction> Host::functions() { return Functions; }

const HostFunction *Host::find(StringRef Module, StringRef Name) {
  if (Module != ModuleName)
    return nullptr;
  for (const HostFunction &F : Functions)
    if (Name == F.Name)
      return &F;
  return nullptr;
}

Error Host::call(const HostFunction &F, const Values &Args, uint64_t &Result) {
  Optional<uint64_t> Left = Instance ? Instance->gasLeft() : None;
  // The instance charged its instructions up to this call against what
  // it was given, and may have run out since its last check: then the gas
  // stays below zero, and the run's end reports it.
  if (Left && wasm::gasExhausted(*Left))
    return trap("the instruction limit was reached");
  if (Left)
    setLeft(*Left);
  Error E = F.Impl(*this, Args, Result);
  if (Left)
    Instance->setGasLeft(MaxInstructions - Executed);
  if (E)
    return trap(Twine(ModuleName) + "." + F.Name + ": " + toString(std::move(E)));
  return Error::success();
}

HostFunc::Ptr Host::bind(Store &S, const HostFunction &F) {
  return HostFunc::New(S, F.type(),
                       [this, &F](Thread &Th, const Values &Args, Values &Results,
                                  Trap::Ptr *OutTrap) -> wabt::Result {
                         uint64_t Result = 0;
                         if (Error E = call(F, Args, Result)) {
                           *OutTrap = Trap::New(Th.store(), toString(std::move(E)));
                           return wabt::Result::Error;
                         }
                         if (F.HasResult) {
                           Results.resize(1);
                           Results[0] =
                               F.WideResult ? Value::Make(Result) : Value::Make(uint32_t(Result));
                         }
                         return wabt::Result::Ok;
                       });
}

} // namespace zo::engine
