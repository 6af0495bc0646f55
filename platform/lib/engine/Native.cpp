//===- Native.cpp - A contract instantiated from its native image ---------===//

#include "Native.h"
#include "Escape.h"
#include "Failure.h"

#include "AotFile.h"
#include "Metering.h"

#include "llvm/Support/Compiler.h"
#include "llvm/Support/SHA256.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <type_traits>
#include <ucontext.h>

#if LLVM_ADDRESS_SANITIZER_BUILD
#include <sanitizer/common_interface_defs.h>
#endif

using namespace llvm;

namespace zo::engine {

static_assert(MaxTableSize == CORVANE_MAX_TABLE_SIZE, "the tiers' table limits differ");
// Images built against another shape of the host table must be refused:
// a table that grows or changes raises CORVANE_NATIVE_ABI, and this line.
static_assert(CORVANE_NATIVE_ABI == 3 && sizeof(corvane_host) == 36 * sizeof(void *),
              "the host table changed: raise CORVANE_NATIVE_ABI");

namespace {
constexpr uint64_t PageBytes = 65536;
// With guard pages, an access computes memory + u32 address + u32 offset:
// everything it can reach is reserved, so it faults inside the
// reservation whatever the contract does.
constexpr uint64_t GuardedReservation = (8ull << 30) + PageBytes;
constexpr uint64_t CheckedReservation = MaxMemoryPages * PageBytes;
// The native stack: deeper than the stack slots metering allows need,
// reserved, not committed.  Its lowest pages fault.
constexpr size_t NativeStackBytes = 256 << 20;
constexpr size_t StackGuardBytes = 1 << 20;
constexpr size_t SignalStackBytes = 64 << 10;

// The instance whose code runs on this thread; the fault handler's way to it.
thread_local NativeInstance *Running = nullptr;
struct sigaction PreviousSegv, PreviousBus;

// Where the faulting instruction is.
const void *faultingInstruction(void *Context) {
  const auto *C = static_cast<const ucontext_t *>(Context);
#if defined(__x86_64__)
  return reinterpret_cast<const void *>(C->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void *>(C->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

// A fault of the image's code in the running instance's guard regions is
// a trap of the contract; any other fault (the host's, on this thread too)
// is not ours to handle.
void onFault(int Signal, siginfo_t *Info, void *Context) {
  if (NativeInstance *N = Running; N && N->inImage(faultingInstruction(Context))) {
    if (N->inStackGuard(Info->si_addr))
      N->faultAt(/*StackOverflow=*/true);
    if (N->inMemoryReservation(Info->si_addr))
      N->faultAt(/*StackOverflow=*/false);
  }
  const struct sigaction &Previous = Signal == SIGSEGV ? PreviousSegv : PreviousBus;
  if ((Previous.sa_flags & SA_SIGINFO) && Previous.sa_sigaction)
    return Previous.sa_sigaction(Signal, Info, Context);
  if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN)
    return Previous.sa_handler(Signal);
  // Returning runs the faulting instruction again, now to the default end.
  ::signal(Signal, SIG_DFL);
}

void installFaultHandler() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Action = {};
    Action.sa_sigaction = onFault;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    ::sigaction(SIGSEGV, &Action, &PreviousSegv);
    ::sigaction(SIGBUS, &Action, &PreviousBus);
  });
}

// Forwards a host function of the image's table to the host.  The
// function's type comes from the table's field; its index in
// Host::functions() is the field's position.
template <size_t Index, typename Signature> struct Bridge;
template <size_t Index, typename R, typename... A> struct Bridge<Index, R (*)(void *, A...)> {
  static R call(void *Context, A... Args) {
    auto &N = *static_cast<NativeInstance *>(Context);
    uint64_t Result = 0;
    // Nothing that needs destroying is alive here when the trap leaves.
    if (!N.callHost(Index, {uint32_t(Args)...}, Result))
      N.trap(0);
    if constexpr (!std::is_void_v<R>)
      return R(Result);
  }
};

[[noreturn]] void trapFromImage(void *Context, uint32_t Code) {
  static_cast<NativeInstance *>(Context)->trap(Code);
}

TrapKind trapKindOf(uint32_t Code) {
  // wasm-rt.h's wasm_rt_trap_t.
  switch (Code) {
  case 2:
    return TrapKind::IntegerOverflow;
  case 3:
    return TrapKind::DivideByZero;
  case 4:
    return TrapKind::InvalidConversion;
  case 5:
    return TrapKind::Unreachable;
  case 6:
    return TrapKind::IndirectCall;
  case 8:
    return TrapKind::CallStackExhausted;
  default:
    return TrapKind::OutOfBounds;
  }
}

// A fault in native code is handled on a stack of its own: the native
// stack may be the one that overflowed.  Each thread that runs native code
// sets one up once, unless it has one big enough already (a sanitizer's).
class SignalStack {
public:
  SignalStack() {
    if (::sigaltstack(nullptr, &Previous) == 0 && !(Previous.ss_flags & SS_DISABLE) &&
        Previous.ss_size >= SignalStackBytes)
      return;
    Memory.resize(SignalStackBytes);
    stack_t Alternate = {};
    Alternate.ss_sp = Memory.data();
    Alternate.ss_size = Memory.size();
    ::sigaltstack(&Alternate, nullptr);
  }
  ~SignalStack() {
    if (Memory.empty())
      return;
    if (Previous.ss_flags & SS_DISABLE) {
      stack_t Off = {};
      Off.ss_flags = SS_DISABLE;
      ::sigaltstack(&Off, nullptr);
      return;
    }
    ::sigaltstack(&Previous, nullptr);
  }
  SignalStack(const SignalStack &) = delete;
  SignalStack &operator=(const SignalStack &) = delete;

private:
  stack_t Previous = {};
  std::vector<char> Memory;
};

void useSignalStack() { static thread_local SignalStack Stack; }

// makecontext passes ints: the instance comes in two halves.
void contextMain(unsigned High, unsigned Low) {
  auto *N = reinterpret_cast<NativeInstance *>(uintptr_t(High) << 32 | Low);
#if LLVM_ADDRESS_SANITIZER_BUILD
  // The sanitizer learns of each switch of stacks, or takes the native
  // stack for a stray one.
  const void *CallerStack = nullptr;
  size_t CallerStackBytes = 0;
  __sanitizer_finish_switch_fiber(nullptr, &CallerStack, &CallerStackBytes);
#endif
  N->runOnStack();
#if LLVM_ADDRESS_SANITIZER_BUILD
  __sanitizer_start_switch_fiber(nullptr, CallerStack, CallerStackBytes);
#endif
}
} // namespace

// The bridges' indices, checked against the host's names once.
#define HOST_FUNCTIONS(X)                                                                          \
  X(0, corvane_input_size)                                                                         \
  X(1, corvane_input_read)                                                                         \
  X(2, corvane_output_write)                                                                       \
  X(3, corvane_storage_get)                                                                        \
  X(4, corvane_storage_set)                                                                        \
  X(5, corvane_storage_erase)                                                                      \
  X(6, corvane_storage_next)                                                                       \
  X(7, corvane_log)                                                                                \
  X(8, corvane_emit_event)                                                                         \
  X(9, corvane_abort)                                                                              \
  X(10, corvane_caller)                                                                            \
  X(11, corvane_has_auth)                                                                          \
  X(12, corvane_self)                                                                              \
  X(13, corvane_block_height)                                                                      \
  X(14, corvane_block_time)                                                                        \
  X(15, corvane_sha256)                                                                            \
  X(16, corvane_blake2b_256)                                                                       \
  X(17, corvane_verify_ed25519)                                                                    \
  X(18, memcpy)                                                                                    \
  X(19, memmove)                                                                                   \
  X(20, memset)                                                                                    \
  X(21, memcmp)                                                                                    \
  X(22, strlen)                                                                                    \
  X(23, strcmp)                                                                                    \
  X(24, strncmp)                                                                                   \
  X(25, corvane_coverage_register)                                                                 \
  X(26, corvane_fuzz_counters)                                                                     \
  X(27, corvane_fuzz_comparisons)

NativeInstance::~NativeInstance() {
  H.forgetInstance(this);
  release();
  for (const Reservation &R : Spare)
    ::munmap(R.Base, R.Size);
  if (Stack)
    ::munmap(Stack, StackBytes);
}

Expected<std::unique_ptr<NativeInstance>>
NativeInstance::create(const ContractCode &Code, const aot::AotFile &File, Host &H) {
  uint16_t Machine = aot::elfMachineOf(File.Triple);
  if (Machine != hostElfMachine())
    return fail(ExitStatus::BadContainer,
                Code.Name + ": its native image is for " + File.Triple +
                    ", which this machine cannot run; run its module with --tier=interp");
  if (!Code.Module.empty() && SHA256::hash(Code.Module) != File.ModuleSha256)
    return fail(ExitStatus::BadContainer,
                Code.Name + ": its native image was not compiled from its module");

  Expected<std::unique_ptr<NativeImage>> Image = NativeImage::map(File.Image);
  if (!Image)
    return fail(ExitStatus::BadContainer, Code.Name + ": " + toString(Image.takeError()));
  std::unique_ptr<NativeInstance> N(new NativeInstance(H, File.Flags & aot::FlagSkipBoundsCheck));
  N->Name = Code.Name;
  N->Image = std::move(*Image);

  corvane_host &T = N->Table;
  T.abi = CORVANE_NATIVE_ABI;
  T.ctx = N.get();
  T.trap = trapFromImage;
  T.mem_alloc = [](void *C, corvane_mem_t *M, uint32_t Initial, uint32_t Max) {
    static_cast<NativeInstance *>(C)->allocateMemory(*M, Initial, Max);
  };
  T.mem_grow = [](void *C, corvane_mem_t *M, uint32_t Delta) {
    return static_cast<NativeInstance *>(C)->growMemory(*M, Delta);
  };
  // Everything an instance holds goes when the next one is made.
  T.mem_free = [](void *, corvane_mem_t *) {};
  T.alloc_zeroed = [](void *C, size_t Size) {
    return static_cast<NativeInstance *>(C)->allocateZeroed(Size);
  };
  T.free = [](void *, void *) {};
  ArrayRef<HostFunction> Functions = Host::functions();
#define BIND(Index, Field)                                                                         \
  if (Functions.size() <= Index || StringRef(Functions[Index].Name) != #Field)                     \
    report_fatal_error("the native host table is out of step with the host");                      \
  T.Field = Bridge<Index, decltype(T.Field)>::call;
  HOST_FUNCTIONS(BIND)
#undef BIND

  installFaultHandler();
  N->StackBytes = NativeStackBytes;
  void *Stack = ::mmap(nullptr, N->StackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Stack == MAP_FAILED)
    return fail(ExitStatus::Unrunnable, Code.Name + ": cannot reserve a native stack");
  N->Stack = Stack;
  ::mprotect(Stack, StackGuardBytes, PROT_NONE);
  // Made once: a run leaves the context as it found it but for its entry.
  if (::getcontext(&N->NativeContext) != 0)
    return fail(ExitStatus::Unrunnable, Code.Name + ": cannot make a context for native code");
  N->NativeContext.uc_stack.ss_sp = Stack;
  N->NativeContext.uc_stack.ss_size = N->StackBytes;

  if (Error E = N->instantiate())
    return E;
  return N;
}

void NativeInstance::release() {
  // Dropping the touched pages gives them back as zero pages on the next
  // touch; a reservation that cannot be emptied so is not kept.
  for (const Reservation &R : Memories) {
    if (R.Accessible && (::madvise(R.Base, R.Accessible, MADV_DONTNEED) != 0 ||
                         ::mprotect(R.Base, R.Accessible, PROT_NONE) != 0)) {
      ::munmap(R.Base, R.Size);
      continue;
    }
    Spare.push_back({R.Base, R.Size, 0});
  }
  Memories.clear();
  for (void *Block : Blocks)
    std::free(Block);
  Blocks.clear();
  Instance = nullptr;
  Memory = nullptr;
  Gas = nullptr;
  Depth = nullptr;
}

Error NativeInstance::instantiate() {
  release();
  const corvane_native_module &M = Image->module();
  Instance = std::calloc(1, M.instance_size);
  if (!Instance)
    return fail(ExitStatus::Unrunnable, Name + ": out of memory for its instance");
  Blocks.push_back(Instance);
  Entry = M.instantiate;
  runNative();
  if (End != Ending::Returned) {
    if (SetupFault)
      return fail(SetupFault->Status, SetupFault->Message);
    if (End == Ending::Trapped && TrapCode == CORVANE_TRAP_TOO_MANY_TYPES)
      return fail(ExitStatus::Unrunnable,
                  Name + " has more function types than native code takes; run it with "
                         "--tier=interp");
    return fail(ExitStatus::Unrunnable, Name + " cannot be instantiated: " + trapReason());
  }
  if (M.memory)
    Memory = M.memory(Instance);
  // The loader made sure the metering's globals are there.
  Gas = M.gas(Instance);
  Depth = M.depth(Instance);
  StackSize = *M.stack_size(Instance);
  H.setInstance(this);
  return Error::success();
}

void NativeInstance::runNative() {
  End = Ending::Returned;
  SetupFault.reset();
  useSignalStack();
  // The code runs on this thread, switched onto the native stack; when it
  // returns or traps, the context returns here through its link, to
  // getcontext's second return.  (The sanitizer warns of swapcontext.)
  ucontext_t Caller;
  NativeContext.uc_link = &Caller;
  auto Self = reinterpret_cast<uintptr_t>(this);
  ::makecontext(&NativeContext, reinterpret_cast<void (*)()>(contextMain), 2, unsigned(Self >> 32),
                unsigned(Self));
  Running = this;
  volatile bool Switched = false;
#if LLVM_ADDRESS_SANITIZER_BUILD
  void *volatile CallerFakeStack = nullptr;
#endif
  if (::getcontext(&Caller) != 0)
    report_fatal_error("cannot switch to the native stack");
  if (!Switched) {
    Switched = true;
#if LLVM_ADDRESS_SANITIZER_BUILD
    __sanitizer_start_switch_fiber(const_cast<void **>(&CallerFakeStack), Stack, StackBytes);
#endif
    ::setcontext(&NativeContext);
    report_fatal_error("cannot switch to the native stack");
  }
#if LLVM_ADDRESS_SANITIZER_BUILD
  __sanitizer_finish_switch_fiber(CallerFakeStack, nullptr, nullptr);
#endif
  Running = nullptr;
}

void NativeInstance::runOnStack() {
  // No signal mask is kept here: the switch back restores the caller's,
  // which unblocks the signal a fault handler jumps out of.
  if (sigsetjmp(Jump, 0) == 0)
    Entry(Instance, &Table);
}

void NativeInstance::trap(uint32_t Code) {
  if (End == Ending::Returned) {
    End = Ending::Trapped;
    TrapCode = Code;
  }
  siglongjmp(Jump, 1);
}

void NativeInstance::faultAt(bool StackOverflow) {
  End = Ending::Faulted;
  StackOverflowed = StackOverflow;
  siglongjmp(Jump, 1);
}

bool NativeInstance::inMemoryReservation(const void *Address) const {
  auto *A = static_cast<const uint8_t *>(Address);
  for (const Reservation &R : Memories)
    if (A >= R.Base && A < R.Base + R.Size)
      return true;
  return false;
}

bool NativeInstance::inStackGuard(const void *Address) const {
  auto *A = static_cast<const uint8_t *>(Address);
  return Stack && A >= static_cast<const uint8_t *>(Stack) &&
         A < static_cast<const uint8_t *>(Stack) + StackGuardBytes;
}

bool NativeInstance::callHost(size_t Index, std::initializer_list<uint32_t> Args,
                              uint64_t &Result) {
  wabt::interp::Values Values;
  Values.reserve(Args.size());
  for (uint32_t A : Args)
    Values.push_back(wabt::interp::Value::Make(A));
  if (Error E = H.call(Host::functions()[Index], Values, Result)) {
    HostMessage = toString(std::move(E));
    End = Ending::HostFailed;
    return false;
  }
  return true;
}

void NativeInstance::allocateMemory(corvane_mem_t &M, uint32_t Initial, uint32_t Max) {
  if (Initial > MaxMemoryPages) {
    SetupFault =
        HostFault{ExitStatus::Unrunnable, Name + ": its memory of " + std::to_string(Initial) +
                                              " pages exceeds the host's limit of " +
                                              std::to_string(MaxMemoryPages)};
    trap(0);
  }
  size_t Size = GuardPages ? GuardedReservation : CheckedReservation;
  uint8_t *Base = reserve(Size);
  // Listed before anything can fail, so that release takes it back.
  if (Base)
    Memories.push_back({Base, Size, Initial * PageBytes});
  if (!Base || (Initial && ::mprotect(Base, Initial * PageBytes, PROT_READ | PROT_WRITE) != 0)) {
    SetupFault = HostFault{ExitStatus::Unrunnable, Name + ": cannot reserve its memory"};
    trap(0);
  }
  M.data = Base;
  M.pages = Initial;
  M.max_pages = uint32_t(std::min<uint64_t>(Max, MaxMemoryPages));
  M.size = uint32_t(Initial * PageBytes);
}

uint8_t *NativeInstance::reserve(size_t Size) {
  for (auto R = Spare.begin(); R != Spare.end(); ++R)
    if (R->Size == Size) {
      uint8_t *Base = R->Base;
      Spare.erase(R);
      return Base;
    }
  void *Base = ::mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return Base == MAP_FAILED ? nullptr : static_cast<uint8_t *>(Base);
}

uint32_t NativeInstance::growMemory(corvane_mem_t &M, uint32_t Delta) {
  uint32_t Old = M.pages;
  if (Delta > M.max_pages - Old)
    return UINT32_MAX;
  // Counted as touched before it may be: a failed mprotect may have
  // changed some of the range.
  for (Reservation &R : Memories)
    if (R.Base == M.data)
      R.Accessible = std::max<size_t>(R.Accessible, uint64_t(Old + Delta) * PageBytes);
  if (Delta && ::mprotect(M.data + uint64_t(Old) * PageBytes, uint64_t(Delta) * PageBytes,
                          PROT_READ | PROT_WRITE) != 0) {
    SetupFault = HostFault{ExitStatus::Trap, "the host cannot grow the memory"};
    trap(0);
  }
  M.pages = Old + Delta;
  M.size = uint32_t(uint64_t(M.pages) * PageBytes);
  return Old;
}

void *NativeInstance::allocateZeroed(size_t Size) {
  // Tables are all the image allocates: elements of three pointers.
  constexpr size_t ElementBytes = 3 * sizeof(void *);
  if (Size > MaxTableSize * ElementBytes) {
    SetupFault =
        HostFault{ExitStatus::Unrunnable,
                  Name + ": its table of " + std::to_string(Size / ElementBytes) +
                      " elements exceeds the host's limit of " + std::to_string(MaxTableSize)};
    trap(0);
  }
  void *Block = std::calloc(1, Size ? Size : 1);
  if (!Block) {
    SetupFault = HostFault{ExitStatus::Unrunnable, Name + ": out of memory for its tables"};
    trap(0);
  }
  Blocks.push_back(Block);
  return Block;
}

MutableArrayRef<uint8_t> NativeInstance::memory() {
  if (!Memory)
    return {};
  return MutableArrayRef<uint8_t>(Memory->data, Memory->size);
}

// Between instances there is no gas to read: nothing runs then.
Optional<uint64_t> NativeInstance::gasLeft() {
  if (!Gas)
    return None;
  return *Gas;
}

void NativeInstance::setGasLeft(uint64_t Left) {
  if (Gas)
    *Gas = Left;
}

std::string NativeInstance::trapReason() const {
  switch (End) {
  case Ending::HostFailed:
    return HostMessage;
  case Ending::Faulted:
    return trapText(StackOverflowed ? TrapKind::CallStackExhausted : TrapKind::OutOfBounds).str();
  case Ending::Trapped:
    if (Depth && *Depth == wasm::CallStackExhausted)
      return trapText(TrapKind::CallStackExhausted).str();
    return trapText(trapKindOf(TrapCode)).str();
  case Ending::Returned:
    break;
  }
  llvm_unreachable("a call that returned did not trap");
}

Error NativeInstance::run(void (*Function)(void *, corvane_host *), StringRef What) {
  *Gas = H.remaining();
  Entry = Function;
  runNative();
  if (wasm::gasExhausted(*Gas)) {
    H.exhaust();
    H.takeFault();
    return exhaustedFailure(What, H.maxInstructions());
  }
  H.setLeft(*Gas);
  if (End == Ending::Returned)
    return Error::success();
  if (End == Ending::HostFailed)
    if (Optional<HostFault> Fault = H.takeFault()) {
      if (Fault->Status == ExitStatus::Exhausted)
        return exhaustedFailure(What, H.maxInstructions());
      return fail(Fault->Status, Fault->Message);
    }
  if (SetupFault)
    return fail(SetupFault->Status, SetupFault->Message);
  if (End == Ending::Trapped && *Depth == wasm::DataStackOverflow)
    return fail(ExitStatus::Trap, stackOverflowMessage(StackSize));
  return fail(ExitStatus::Trap, "trap in " + What + ": " + trapReason());
}

Error NativeInstance::start() {
  const corvane_native_module &M = Image->module();
  return M.start ? run(M.start, "the start function") : Error::success();
}

Error NativeInstance::runApply() { return run(Image->module().apply, "apply"); }

} // namespace zo::engine
