//===- Compiler.cpp - Compiling a module to a native image ----------------===//

#include "Compiler.h"

#include "AtomicFile.h"
#include "Escape.h"
#include "Files.h"
#include "Metering.h"
#include "Module.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SHA256.h"
#include "llvm/Support/raw_ostream.h"

#include "wabt/apply-names.h"
#include "wabt/c-writer.h"
#include "wabt/generate-names.h"
#include "wabt/stream.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace llvm;

namespace zo::aot {

namespace {

Error makeError(const Twine &Message) {
  return createStringError(inconvertibleErrorCode(), Message);
}

// Every image's symbols are the same whatever the contract: the shim
// refers to them.
constexpr char ModuleName[] = "contract";
// The start function's export in the translated module.
constexpr char StartExport[] = "corvane_start";

// Size level to optimisation: 0 is the fastest code, 3 the smallest.
const char *const OptLevels[] = {"-O3", "-O2", "-Os", "-Oz"};

// The soft-float routines of x86_64 images, compiled once when the
// toolchain is built (buildRuntime), under the runtime directory.
constexpr char SoftFloatObject[] = "x86_64-linux-gnu/softfloat.o";

Error writeFile(StringRef Path, StringRef Bytes) {
  std::error_code EC;
  raw_fd_ostream OS(Path, EC);
  if (!EC) {
    OS << Bytes;
    OS.close();
    EC = OS.error();
  }
  if (EC)
    return makeError(Path + ": " + EC.message());
  return Error::success();
}

// The tools running now, which an interrupted run stops first.
constexpr size_t MaxJobs = 4;
volatile sig_atomic_t RunningChildren[MaxJobs] = {};

// The first line of a tool's diagnostics that says what went wrong.
std::string firstError(StringRef Log) {
  SmallVector<StringRef, 16> Lines;
  Log.split(Lines, '\n', -1, false);
  for (StringRef Line : Lines)
    if (Line.contains("error:"))
      return Line.trim().str();
  return Lines.empty() ? "no diagnostics" : Lines.front().trim().str();
}

// One run of a tool: its arguments, and the file its output goes to.
struct Job {
  std::vector<std::string> Args;
  std::string Log;
};

// Runs \p Program once for each of \p Jobs, all at once, without a shell;
// the error is the first failed job's, in the order given.
Error run(StringRef Program, StringRef Tool, ArrayRef<Job> Jobs) {
  assert(Jobs.size() <= MaxJobs && "more jobs than an interruption can stop");
  // Nothing of the caller's environment reaches the tools: variables such
  // as CCC_OVERRIDE_OPTIONS or CPATH would change the image behind the
  // options it records.
  StringRef Environment[] = {"LC_ALL=C"};
  std::vector<sys::ProcessInfo> Children(Jobs.size());
  std::vector<std::string> Messages(Jobs.size());
  for (size_t I = 0; I < Jobs.size(); ++I) {
    std::vector<StringRef> Argv = {Program};
    Argv.insert(Argv.end(), Jobs[I].Args.begin(), Jobs[I].Args.end());
    Optional<StringRef> Redirects[] = {StringRef(""), StringRef(Jobs[I].Log),
                                       StringRef(Jobs[I].Log)};
    bool Failed = false;
    Children[I] = sys::ExecuteNoWait(Program, Argv, makeArrayRef(Environment), Redirects, 0,
                                     &Messages[I], &Failed);
    if (Failed)
      Children[I].Pid = sys::ProcessInfo::InvalidPid;
    RunningChildren[I] = Children[I].Pid > 0 ? Children[I].Pid : 0;
  }
  std::vector<int> Status(Jobs.size(), -1);
  for (size_t I = 0; I < Jobs.size(); ++I) {
    if (Children[I].Pid > 0)
      Status[I] =
          sys::Wait(Children[I], 0, /*WaitUntilChildTerminates=*/true, &Messages[I]).ReturnCode;
    RunningChildren[I] = 0;
  }
  for (size_t I = 0; I < Jobs.size(); ++I) {
    if (Status[I] == 0)
      continue;
    if (Status[I] < 0)
      return makeError(Tool + " could not run: " + Messages[I]);
    std::string Diagnostics;
    if (ErrorOr<std::unique_ptr<MemoryBuffer>> Out = MemoryBuffer::getFile(Jobs[I].Log))
      Diagnostics = firstError((*Out)->getBuffer());
    return makeError(Tool + " failed: " + Diagnostics);
  }
  return Error::success();
}

// What the shim is compiled for.
struct ModuleShape {
  bool ExportsMemory = false;
  bool ImportsEnv = false;
  bool HasStart = false;
};

// The runner runs the start function itself, once its metering is set:
// wasm2c's instantiation would run it first.  Its index stays as it was.
Error exportStart(wabt::Module &M) {
  if (M.starts.empty())
    return Error::success();
  if (M.GetExport(StartExport))
    return makeError("the module already exports '" + Twine(StartExport) + "'");
  wabt::Var Start = *M.starts.front();
  for (auto It = M.fields.begin(); It != M.fields.end(); ++It)
    if (It->type() == wabt::ModuleFieldType::Start) {
      M.fields.erase(It);
      break;
    }
  M.starts.clear();
  auto Field = std::make_unique<wabt::ExportModuleField>();
  Field->export_.name = StartExport;
  Field->export_.kind = wabt::ExternalKind::Func;
  Field->export_.var = Start;
  M.AppendField(std::move(Field));
  return Error::success();
}

Error translate(StringRef Name, ArrayRef<uint8_t> Bytes, wasm::Schedule Schedule, StringRef Dir,
                ModuleShape &Shape) {
  wabt::Features Features;
  // The C writer of this wabt has no SIMD; the runner none of the others.
  Features.set_simd_enabled(false);
  Features.set_threads_enabled(false);
  Features.set_exceptions_enabled(false);
  Features.set_tail_call_enabled(false);
  Expected<std::unique_ptr<wabt::Module>> Module =
      wasm::readModule(Name, Bytes, Features, wasm::Check::Validate);
  if (!Module)
    return Module.takeError();
  // The shim calls apply and hands the runner the memory exported as
  // "memory", named w2c_memory once names are generated from exports.
  const wabt::Export *Apply = (*Module)->GetExport("apply");
  if (!Apply || Apply->kind != wabt::ExternalKind::Func)
    return makeError("the module exports no function 'apply'");
  const wabt::Func *ApplyFunc = (*Module)->GetFunc(Apply->var);
  if (!ApplyFunc || ApplyFunc->GetNumParams() || ApplyFunc->GetNumResults())
    return makeError("the module's 'apply' is not a function of no parameters and no results");
  const wabt::Export *Memory = (*Module)->GetExport("memory");
  if (Memory && Memory->kind != wabt::ExternalKind::Memory)
    return makeError("the module's export 'memory' is not a memory");
  Shape.ExportsMemory = Memory != nullptr;
  // Host functions are all the shim forwards; anything else has no
  // provider in a self-contained image.
  for (const wabt::Import *I : (*Module)->imports)
    if (I->module_name != "env" || I->kind() != wabt::ExternalKind::Func)
      return makeError("the module imports " + escaped(I->module_name) + "." +
                       escaped(I->field_name) + ", which is not a host function");
  Shape.ImportsEnv = !(*Module)->imports.empty();
  for (wabt::Index I = (*Module)->num_func_imports; I < (*Module)->funcs.size(); ++I)
    if (uint64_t Locals = (*Module)->funcs[I]->GetNumLocals(); Locals > wasm::MaxLocals)
      return makeError(wasm::tooManyLocals(I, Locals));
  Shape.HasStart = !(*Module)->starts.empty();
  // The image runs the module metered, as the interpreter does.
  if (Error E = wasm::meter(**Module, Schedule))
    return makeError(Name + " cannot be metered: " + toString(std::move(E)));
  if (Error E = exportStart(**Module))
    return E;

  if (wabt::Failed(wabt::GenerateNames(Module->get())) ||
      wabt::Failed(wabt::ApplyNames(Module->get())))
    return makeError(Name + ": its names cannot be resolved");

  wabt::MemoryStream C, H;
  wabt::WriteCOptions Options;
  Options.module_name = ModuleName;
  if (wabt::Failed(wabt::WriteC(&C, &H, "contract.h", Module->get(), Options)))
    return makeError(Name + ": the module cannot be translated to C");
  auto Text = [](wabt::MemoryStream &S) {
    const std::vector<uint8_t> &D = S.output_buffer().data;
    return StringRef(reinterpret_cast<const char *>(D.data()), D.size());
  };
  SmallString<128> CPath(Dir), HPath(Dir);
  sys::path::append(CPath, "contract.c");
  sys::path::append(HPath, "contract.h");
  if (Error E = writeFile(CPath, Text(C)))
    return E;
  return writeFile(HPath, Text(H));
}

// The target's baseline unless a cpu is named.  On x86_64 it is
// x86-64-v2: SSE4.1 rounds floats in one instruction each, where the plain
// baseline would call a C library the image does not have.
std::string cpuOf(const CompileOptions &O) {
  if (!O.Cpu.empty())
    return O.Cpu;
  return O.Target == "x86_64" ? "x86-64-v2" : "generic";
}

// The features as the image records them: trimmed, comma-separated.
std::string featuresOf(const CompileOptions &O) {
  SmallVector<StringRef, 8> Features;
  StringRef(O.Features).split(Features, ',', -1, false);
  std::string List;
  for (StringRef Feature : Features)
    List += (List.empty() ? "" : ",") + Feature.trim().str();
  return List;
}

// Whether the code generator makes float operations library calls: the
// last of +soft-float and -soft-float says.
bool softFloat(const CompileOptions &O) {
  SmallVector<StringRef, 8> Features;
  StringRef(O.Features).split(Features, ',', -1, false);
  bool Soft = false;
  for (StringRef Feature : Features) {
    Feature = Feature.trim();
    if (Feature.size() > 1 && Feature.drop_front() == "soft-float")
      Soft = Feature.front() == '+';
  }
  return Soft;
}

std::vector<std::string> compileFlags(const CompileOptions &O, StringRef Triple,
                                      const Toolchain &Tools, StringRef Dir) {
  bool X86 = O.Target == "x86_64";
  std::vector<std::string> F = {
      "--target=" + Triple.str(),
      (X86 ? "-march=" : "-mcpu=") + cpuOf(O),
      OptLevels[O.SizeLevel],
      // No libc, no host headers: clang's own headers and our stand-ins.
      "-ffreestanding",
      "-nostdlibinc",
      "-isystem",
      Tools.RuntimeDir + "/include",
      "-I" + Tools.RuntimeDir,
      "-I" + Dir.str(),
      // Explicit bounds checks, unless the runner's guard pages do it.
      std::string("-DWASM_RT_MEMCHECK_SIGNAL_HANDLER=") + (O.SkipBoundsCheck ? "1" : "0"),
      // Metering bounds the call depth, as it does in the interpreter.
      "-DWASM_RT_USE_STACK_DEPTH_COUNT=0",
      "-DCORVANE_METERING_VERSION=" + std::to_string(wasm::MeteringVersion),
      // Wasm semantics: no errno, no fused multiply-add.
      "-fno-math-errno",
      "-ffp-contract=off",
      "-fPIC",
      "-fvisibility=hidden",
      "-fno-plt",
      "-fno-stack-protector",
      "-fno-asynchronous-unwind-tables",
      "-fno-unwind-tables",
      "-fno-exceptions",
      // The same bytes whatever the temporary directory was.
      "-ffile-prefix-map=" + Dir.str() + "=.",
      // The C writer's output is not warning-clean.
      "-w",
  };
  SmallVector<StringRef, 8> Features;
  std::string List = featuresOf(O);
  StringRef(List).split(Features, ',', -1, /*KeepEmpty=*/false);
  for (StringRef Feature : Features)
    F.insert(F.end(), {"-Xclang", "-target-feature", "-Xclang", Feature.str()});
  // With soft-float on, LLVM 14 still copies memory through SSE registers
  // of its own accord and gets it wrong (a 16-byte copy drops every other
  // byte); vectorized integer code keeps them.
  if (X86 && softFloat(O))
    F.push_back("-mno-implicit-float");
  return F;
}

// A fresh directory under the system's temporary one that only this user
// can enter: the sources and objects in it are what the image is made of.
// clang and ld.lld write through temporary names that turn every '%' of a
// path into a random character, the directory's too: a temporary directory
// with one in its path is passed over for /tmp.
std::error_code createPrivateDirectory(SmallVectorImpl<char> &Dir) {
  SmallString<128> Base;
  sys::path::system_temp_directory(/*ErasedOnReboot=*/true, Base);
  if (StringRef(Base).contains('%'))
    Base = "/tmp";
  for (int Attempt = 0; Attempt < 128; ++Attempt) {
    SmallString<32> Name;
    sys::fs::createUniquePath("wamrc-%%%%%%%%%%%%", Name, /*MakeAbsolute=*/false);
    Dir.assign(Base.begin(), Base.end());
    sys::path::append(Dir, Name);
    std::error_code EC =
        sys::fs::create_directory(Dir, /*IgnoreExisting=*/false, sys::fs::perms::owner_all);
    if (EC != std::errc::file_exists)
      return EC;
  }
  return std::make_error_code(std::errc::file_exists);
}

// The directory an interrupted run removes.
char InterruptedDir[PATH_MAX];
const int InterruptSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Removes every entry of InterruptedDir and the directory.  Async-signal-safe:
// open, getdents64, unlinkat, rmdir only.
void removeInterruptedDir() {
  for (int Pass = 0; Pass < 4 && ::rmdir(InterruptedDir) != 0; ++Pass) {
    int Fd = ::open(InterruptedDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0)
      return;
    alignas(8) char Buffer[4096];
    for (long N; (N = ::syscall(SYS_getdents64, Fd, Buffer, sizeof(Buffer))) > 0;)
      for (long At = 0; At < N;) {
        const auto *Entry = reinterpret_cast<const struct dirent64 *>(Buffer + At);
        const char *Name = Entry->d_name;
        if (!(Name[0] == '.' && (!Name[1] || (Name[1] == '.' && !Name[2]))))
          ::unlinkat(Fd, Name, 0);
        At += Entry->d_reclen;
      }
    ::close(Fd);
  }
}

// A signal handler: stops the running tool, removes the work, and lets the
// signal end the process as it would have.
void removeWorkOnSignal(int Signal) {
  for (size_t I = 0; I < MaxJobs; ++I)
    if (pid_t Child = RunningChildren[I]; Child > 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
    }
  if (InterruptedDir[0])
    removeInterruptedDir();
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

} // namespace

Expected<std::string> tripleFor(StringRef Target) {
  if (Target == "x86_64" || Target == "aarch64")
    return Target.str() + "-linux-gnu";
  return makeError("unknown target '" + escaped(Target) + "' (expected x86_64 or aarch64)");
}

Error checkOptions(const CompileOptions &O) {
  if (Expected<std::string> Triple = tripleFor(O.Target); !Triple)
    return Triple.takeError();
  if (O.SizeLevel > MaxSizeLevel)
    return makeError("size level " + Twine(O.SizeLevel) + " is not in 0-3");
  if (O.Cpu.size() > MaxStringSize || O.Features.size() > MaxStringSize)
    return makeError("the cpu or its features are longer than " + Twine(MaxStringSize) + " bytes");
  if (Error E = checkFeatures(O.Features, /*Trimmed=*/false))
    return E;
  if (Error E = checkCpu(O.Cpu))
    return E;
  // The aarch64 code generator has no such feature: its floating point is
  // always instructions.
  if (O.Target == "aarch64" && softFloat(O))
    return makeError("+soft-float is for x86_64 only: aarch64 images compute floating point "
                     "with instructions");
  // The image would be made for the machine that compiles it, and record
  // only the word.
  if (O.Cpu == "native")
    return makeError("the cpu 'native' names no cpu: name the one to compile for");
  return Error::success();
}

Expected<Toolchain> findToolchain(StringRef RuntimeDir) {
  Toolchain T{ZO_LLVM14_BIN "/clang", ZO_LLVM14_BIN "/ld.lld", RuntimeDir.str()};
  for (auto [Path, Package] : {std::pair{&T.Clang, "clang-14"}, std::pair{&T.Lld, "lld-14"}})
    if (!sys::fs::can_execute(*Path))
      return makeError(*Path + " not found: install Debian's " + Package);
  SmallString<128> Shim(RuntimeDir);
  sys::path::append(Shim, "shim.c");
  if (!sys::fs::exists(Shim))
    return makeError(Shim + " not found: the toolchain is not installed whole");
  return T;
}

Expected<std::string> fingerprint(const Toolchain &Tools) {
  SHA256 Hash;
  Hash.update(Tools.Clang + "\n" + Tools.Lld + "\n" + std::to_string(wasm::MeteringVersion) + "\n");
  // Every file of the runtime, in name order.
  std::vector<std::string> Files;
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator It(Tools.RuntimeDir, EC), End; It != End && !EC;
       It.increment(EC))
    if (It->type() == sys::fs::file_type::regular_file)
      Files.push_back(It->path());
  if (EC)
    return makeError(Tools.RuntimeDir + ": " + EC.message());
  llvm::sort(Files);
  for (const std::string &File : Files) {
    Expected<std::unique_ptr<MemoryBuffer>> Text = readRegularFile(File);
    if (!Text)
      return makeError(File + ": " + toString(Text.takeError()));
    Hash.update(StringRef(File).drop_front(Tools.RuntimeDir.size()).str() + "\n");
    Hash.update((*Text)->getBuffer());
  }
  return toHex(Hash.final(), /*LowerCase=*/true);
}

Error buildRuntime(const Toolchain &Tools) {
  SmallString<128> Dir;
  if (std::error_code EC = createPrivateDirectory(Dir))
    return makeError("cannot create a temporary directory: " + EC.message());
  auto Cleanup = make_scope_exit([&] { sys::fs::remove_directories(Dir); });
  // For any x86_64 processor: the routines are integer code whose results
  // do not depend on it.
  CompileOptions O;
  O.Cpu = "x86-64";
  O.Features = "+soft-float";
  Expected<std::string> Triple = tripleFor(O.Target);
  if (!Triple)
    return Triple.takeError();
  std::string Object = (Dir + "/softfloat.o").str();
  Job J{compileFlags(O, *Triple, Tools, Dir), Object + ".log"};
  J.Args.insert(J.Args.end(), {"-c", Tools.RuntimeDir + "/softfloat.c", "-o", Object});
  if (Error E = run(Tools.Clang, "clang", {J}))
    return E;
  Expected<std::unique_ptr<MemoryBuffer>> Bytes = readRegularFile(Object);
  if (!Bytes)
    return Bytes.takeError();
  std::string Installed = Tools.RuntimeDir + "/" + SoftFloatObject;
  if (std::error_code EC = sys::fs::create_directories(sys::path::parent_path(Installed)))
    return makeError(sys::path::parent_path(Installed) + ": " + EC.message());
  return writeFileAtomically(Installed, (*Bytes)->getBuffer());
}

std::string runtimeDirBeside(StringRef Executable) {
  SmallString<256> Dir(sys::path::parent_path(Executable));
  sys::path::append(Dir, "..", "lib", "corvane", "wamrc");
  return std::string(Dir);
}

Expected<std::string> compileModule(StringRef Name, ArrayRef<uint8_t> Module,
                                    const CompileOptions &O, const Toolchain &Tools) {
  if (Error E = checkOptions(O))
    return E;
  std::string Triple = cantFail(tripleFor(O.Target));

  SmallString<128> Dir;
  if (std::error_code EC = createPrivateDirectory(Dir))
    return makeError("cannot create a temporary directory: " + EC.message());
  struct sigaction Previous[std::size(InterruptSignals)];
  if (Dir.size() < sizeof(InterruptedDir))
    std::memcpy(InterruptedDir, Dir.c_str(), Dir.size() + 1);
  struct sigaction Remove = {};
  Remove.sa_handler = removeWorkOnSignal;
  sigemptyset(&Remove.sa_mask);
  for (size_t I = 0; I < std::size(InterruptSignals); ++I)
    ::sigaction(InterruptSignals[I], &Remove, &Previous[I]);
  auto Cleanup = make_scope_exit([&] {
    for (size_t I = 0; I < std::size(InterruptSignals); ++I)
      ::sigaction(InterruptSignals[I], &Previous[I], nullptr);
    InterruptedDir[0] = 0;
    sys::fs::remove_directories(Dir);
  });
  auto In = [&](StringRef File) { return (Dir + "/" + File).str(); };

  ModuleShape Shape;
  if (Error E = translate(Name, Module, O.Schedule, Dir, Shape))
    return E;

  std::vector<std::string> Flags = compileFlags(O, Triple, Tools, Dir);
  for (auto [Has, Define] : {std::pair{Shape.ExportsMemory, "-DCORVANE_EXPORTS_MEMORY=1"},
                             std::pair{Shape.ImportsEnv, "-DCORVANE_IMPORTS_ENV=1"},
                             std::pair{Shape.HasStart, "-DCORVANE_HAS_START=1"}})
    if (Has)
      Flags.push_back(Define);
  std::string Log = In("log");
  std::vector<std::pair<std::string, std::string>> Objects = {
      {In("contract.c"), In("contract.o")}, {Tools.RuntimeDir + "/shim.c", In("shim.o")}};
  // Float operations become calls, answered by the runtime's own
  // integer implementation: the image links no library.
  std::string SoftFloat;
  if (softFloat(O)) {
    SoftFloat = Tools.RuntimeDir + "/" + SoftFloatObject;
    if (!sys::fs::exists(SoftFloat))
      return makeError(SoftFloat + " not found: the toolchain is not installed whole");
  }
  // The sources compile at once: the contract's takes the longest.
  std::vector<Job> Compiles;
  for (const auto &[Source, Object] : Objects) {
    Job J{Flags, Object + ".log"};
    J.Args.insert(J.Args.end(), {"-c", Source, "-o", Object});
    Compiles.push_back(std::move(J));
  }
  if (Error E = run(Tools.Clang, "clang", Compiles))
    return E;
  // The code generator ignores a feature it does not know, with a note.
  for (const Job &J : Compiles)
    if (ErrorOr<std::unique_ptr<MemoryBuffer>> Out = MemoryBuffer::getFile(J.Log)) {
      StringRef Text = (*Out)->getBuffer();
      size_t At = Text.find("is not a recognized feature");
      if (At != StringRef::npos) {
        size_t Begin = Text.rfind('\n', At);
        return makeError("unknown cpu feature " +
                         Text.slice(Begin == StringRef::npos ? 0 : Begin + 1, At).trim() + " for " +
                         Triple);
      }
    }

  // A self-contained image: every reference resolved inside it at load
  // (only relative relocations remain), one exported entry point, no
  // symbol table, no build id.
  std::vector<std::string> LinkArgs = {"-shared",
                                       "-Bsymbolic",
                                       "--no-undefined",
                                       "-z",
                                       "now",
                                       "-z",
                                       "relro",
                                       "-z",
                                       "noexecstack",
                                       "--hash-style=sysv",
                                       "--build-id=none",
                                       "--gc-sections",
                                       "--strip-all",
                                       "-e",
                                       "corvane_native_entry",
                                       "-o",
                                       In("image.so")};
  for (const auto &Object : Objects)
    LinkArgs.push_back(Object.second);
  if (!SoftFloat.empty())
    LinkArgs.push_back(SoftFloat);
  if (Error E = run(Tools.Lld, "ld.lld", {Job{LinkArgs, Log}}))
    return E;

  Expected<std::unique_ptr<MemoryBuffer>> Image = readRegularFile(In("image.so"));
  if (!Image)
    return Image.takeError();
  AotFile File;
  File.Triple = Triple;
  File.Cpu = cpuOf(O);
  File.Features = featuresOf(O);
  File.Schedule = O.Schedule;
  File.Flags = O.SkipBoundsCheck ? FlagSkipBoundsCheck : 0;
  File.SizeLevel = O.SizeLevel;
  File.ModuleSha256 = SHA256::hash(Module);
  File.Image = (*Image)->getBuffer().str();
  return writeAotFile(File);
}

} // namespace zo::aot
