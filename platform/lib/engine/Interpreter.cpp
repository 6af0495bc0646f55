//===- Interpreter.cpp - A contract instantiated in wabt's interpreter -----===//

#include "Interpreter.h"
#include "Failure.h"
#include "Metering.h"
#include "Module.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/MathExtras.h"
#include "llvm/Support/raw_ostream.h"

#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"

#include <map>

using namespace llvm;
using namespace wabt::interp;

namespace zo::engine {

namespace {
// wabt starts a call only through Func::Call, which runs it to its end with
// no bound.  To count and bound instructions, ctrrun pushes the first frame
// itself and steps the thread.  Both members are private; an explicit
// instantiation is the one place where C++ lets us name them.  Thread::Step
// would do for stepping, but it roots the function anew at every
// instruction, which doubles the cost of a run.
template <typename Tag, typename Tag::Member M> struct Access {
  friend typename Tag::Member member(Tag) { return M; }
};
struct PushCall {
  using Member = RunResult (Thread::*)(const DefinedFunc &, Trap::Ptr *);
  friend Member member(PushCall);
};
struct StepInternal {
  using Member = RunResult (Thread::*)(Trap::Ptr *);
  friend Member member(StepInternal);
};
// wabt reserves its value stack but lets it grow without bound.
struct ValueStack {
  using Member = std::vector<Value> Thread::*;
  friend Member member(ValueStack);
};
// The call stack, for a backtrace at a trap.
struct CallFrames {
  using Member = std::vector<Frame> Thread::*;
  friend Member member(CallFrames);
};
// Which values are references, and the exceptions caught: emptied with
// the stacks when a thread is used again.
struct ValueRefs {
  using Member = std::vector<u32> Thread::*;
  friend Member member(ValueRefs);
};
struct CaughtExceptions {
  using Member = RefVec Thread::*;
  friend Member member(CaughtExceptions);
};
template struct Access<PushCall, &Thread::PushCall>;
template struct Access<ValueRefs, &Thread::refs_>;
template struct Access<CaughtExceptions, &Thread::exceptions_>;
template struct Access<CallFrames, &Thread::frames_>;
template struct Access<StepInternal, &Thread::StepInternal>;
template struct Access<ValueStack, &Thread::values_>;

constexpr size_t MaxValueStack = 1 << 20; // 16 MiB
// Metering ends a call that nests deeper than its stack slots allow, and
// every frame takes one at least: wabt's own limit must not come first.
constexpr size_t MaxCallFrames = wasm::MaxStackSlots + 16;
// A backtrace shows this many frames, innermost first.
constexpr size_t MaxBacktraceFrames = 64;

// The module opcode an interpreter instruction stands for, when it stands
// for the module's instructions of that opcode one for one.  Imports are
// called with an instruction of the interpreter's own; branches, returns
// and selects are rewritten, or added where the module has none.
Optional<uint32_t> moduleOpcode(wabt::Opcode Op) {
  using wabt::Opcode;
  switch (Opcode::Enum(Op)) {
  case Opcode::InterpCallImport:
    return uint32_t(Opcode::Call);
  case Opcode::InterpAlloca:
  case Opcode::InterpBrUnless:
  case Opcode::InterpDropKeep:
  case Opcode::InterpCatchDrop:
  case Opcode::InterpAdjustFrameForReturnCall:
  case Opcode::Br:
  case Opcode::BrIf:
  case Opcode::BrTable:
  case Opcode::Return:
  case Opcode::ReturnCall:
  case Opcode::ReturnCallIndirect:
  case Opcode::Select:
  case Opcode::SelectT:
    return None;
  default:
    return uint32_t(Opcode::Enum(Op));
  }
}

// Whether a frame can stand at Op: it calls, or it can trap.
bool trapsOrCalls(wabt::Opcode Op) {
  using wabt::Opcode;
  if (Op.GetMemorySize() > 0)
    return true; // a load or a store
  switch (Opcode::Enum(Op)) {
  case Opcode::Call:
  case Opcode::CallIndirect:
  case Opcode::CallRef:
  case Opcode::InterpCallImport:
  case Opcode::Unreachable:
  case Opcode::I32DivS:
  case Opcode::I32DivU:
  case Opcode::I32RemS:
  case Opcode::I32RemU:
  case Opcode::I64DivS:
  case Opcode::I64DivU:
  case Opcode::I64RemS:
  case Opcode::I64RemU:
  case Opcode::I32TruncF32S:
  case Opcode::I32TruncF32U:
  case Opcode::I32TruncF64S:
  case Opcode::I32TruncF64U:
  case Opcode::I64TruncF32S:
  case Opcode::I64TruncF32U:
  case Opcode::I64TruncF64S:
  case Opcode::I64TruncF64U:
  case Opcode::MemoryCopy:
  case Opcode::MemoryFill:
  case Opcode::MemoryInit:
  case Opcode::TableGet:
  case Opcode::TableSet:
  case Opcode::TableCopy:
  case Opcode::TableFill:
  case Opcode::TableInit:
    return true;
  default:
    return false;
  }
}
} // namespace

// wabt's RefPtr assignment leaves the old object's root in the store, so a
// reassigned pointer would keep its object alive for good: release first.
template <typename T> static void rebind(RefPtr<T> &Ptr, RefPtr<T> Target) {
  Ptr.reset();
  Ptr = std::move(Target);
}

static std::string typeList(const ValueTypes &Types) {
  std::string Text = "(";
  ListSeparator Sep(", ");
  for (wabt::Type T : Types)
    (Text += Sep) += GetName(T);
  return Text + ")";
}

static std::string typeString(const FuncType &Type) {
  return typeList(Type.params) + " -> " + typeList(Type.results);
}

static Error checkImports(const ContractCode &Code, const ModuleDesc &Desc) {
  for (const ImportDesc &Import : Desc.imports) {
    const ImportType &Type = Import.type;
    std::string Message = Code.Name + " imports " + escaped(Type.module) + "." +
                          escaped(Type.name) + ", which the host does not provide";
    const HostFunction *F = Host::find(Type.module, Type.name);
    if (!F || Type.type->kind != ExternKind::Func)
      return fail(ExitStatus::Unrunnable, Message);
    const auto &Wanted = *wabt::cast<FuncType>(Type.type.get());
    FuncType Offered = F->type();
    if (Wanted.params != Offered.params || Wanted.results != Offered.results)
      return fail(ExitStatus::Unrunnable, Message + " with type " + typeString(Wanted) +
                                              " (the host's has type " + typeString(Offered) + ")");
  }
  return Error::success();
}

// Rejects what the host will not allocate and caps memories and tables, so
// that growing past the host's limit fails in the contract's own terms.
// \p FunctionLocals are the functions' locals as the module came, before
// metering added its own.
static Error applyLimits(const ContractCode &Code, ModuleDesc &Desc,
                         ArrayRef<uint64_t> FunctionLocals) {
  for (size_t Idx = 0; Idx < FunctionLocals.size(); ++Idx) {
    uint64_t Locals = FunctionLocals[Idx];
    if (Locals > MaxLocals)
      return fail(ExitStatus::Unrunnable,
                  Code.Name + ": " + wasm::tooManyLocals(Desc.imports.size() + Idx, Locals));
  }
  auto Cap = [&](wabt::Limits &L, uint64_t Max, const char *What, const char *Unit) -> Error {
    if (L.initial > Max)
      return fail(ExitStatus::Unrunnable, Code.Name + ": its " + What + " of " + Twine(L.initial) +
                                              " " + Unit + " exceeds the host's limit of " +
                                              Twine(Max));
    if (!L.has_max || L.max > Max) {
      L.max = Max;
      L.has_max = true;
    }
    return Error::success();
  };
  for (MemoryDesc &M : Desc.memories)
    if (Error E = Cap(M.type.limits, MaxMemoryPages, "memory", "pages"))
      return E;
  for (TableDesc &T : Desc.tables)
    if (Error E = Cap(T.type.limits, MaxTableSize, "table", "elements"))
      return E;
  return Error::success();
}

static const ExportDesc *findExport(const ModuleDesc &Desc, StringRef Name, ExternKind Kind) {
  for (const ExportDesc &Export : Desc.exports)
    if (Export.type.name == Name && Export.type.type->kind == Kind)
      return &Export;
  return nullptr;
}

static Error checkExports(const ContractCode &Code, const ModuleDesc &Desc) {
  const ExportDesc *Apply = findExport(Desc, "apply", ExternKind::Func);
  if (!Apply)
    return fail(ExitStatus::Unrunnable, Code.Name + " does not export a function `apply`");
  const auto &Type = *wabt::cast<FuncType>(Apply->type.type.get());
  if (!Type.params.empty() || !Type.results.empty())
    return fail(ExitStatus::Unrunnable, Code.Name + " exports `apply` with type " +
                                            typeString(Type) + "; the host calls it as () -> ()");

  bool UsesMemory = any_of(Desc.imports, [](const ImportDesc &Import) {
    return Host::find(Import.type.module, Import.type.name)->UsesMemory;
  });
  if (UsesMemory && !findExport(Desc, "memory", ExternKind::Memory))
    return fail(ExitStatus::Unrunnable,
                Code.Name + " imports host functions that take pointers but does not "
                            "export its memory as \"memory\"");
  return Error::success();
}

Expected<std::unique_ptr<Interpreter>> Interpreter::create(const ContractCode &Code, Host &H) {
  std::unique_ptr<Interpreter> I(new Interpreter(H));
  Store &S = I->S;

  // The interpreter runs the module metered, as native code does.
  std::vector<uint64_t> Locals;
  Expected<std::vector<uint8_t>> Metered =
      wasm::meterModule(Code.Name, Code.Module, H.schedule(), &Locals);
  if (!Metered) {
    std::string Why;
    bool Invalid = false;
    handleAllErrors(
        Metered.takeError(),
        [&](const wasm::ModuleError &E) {
          Invalid = true;
          Why = E.text();
        },
        [&](const ErrorInfoBase &E) { Why = E.message(); });
    if (Invalid)
      return fail(ExitStatus::BadModule, Code.Name + ": not a valid WebAssembly module: " + Why);
    return fail(ExitStatus::Unrunnable, Code.Name + " cannot be metered: " + Why);
  }
  I->Metered = std::move(*Metered);

  wabt::Errors Errors;
  ModuleDesc Desc;
  wabt::ReadBinaryOptions Options(S.features(), /*log_stream=*/nullptr,
                                  /*read_debug_names=*/false,
                                  /*stop_on_first_error=*/true,
                                  /*fail_on_custom_section_error=*/false);
  if (wabt::Failed(ReadBinaryInterp(Code.Name, I->Metered.data(), I->Metered.size(), Options,
                                    &Errors, &Desc))) {
    std::string Why = Errors.empty() ? "unknown error" : Errors.front().message;
    return fail(ExitStatus::BadModule, Code.Name + ": not a valid WebAssembly module: " + Why);
  }
  if (Error E = checkImports(Code, Desc))
    return E;
  if (Error E = checkExports(Code, Desc))
    return E;
  if (Error E = applyLimits(Code, Desc, Locals))
    return E;

  // Instantiation would run the start function unbounded; run it ourselves.
  if (!Desc.starts.empty())
    I->StartIndex = Desc.starts.front().func_index;
  Desc.starts.clear();

  for (const ImportDesc &Import : Desc.imports) {
    I->Bound.push_back(H.bind(S, *Host::find(Import.type.module, Import.type.name)));
    I->Imports.push_back(I->Bound.back().ref());
  }
  I->Mod = Module::New(S, std::move(Desc));
  I->Name = Code.Name;
  I->Bytes.assign(Code.Module.begin(), Code.Module.end());
  if (Error E = I->instantiate())
    return E;
  return I;
}

Error Interpreter::instantiate() {
  Trap::Ptr Trapped;
  rebind(Inst, Instance::Instantiate(S, Mod.ref(), Imports, &Trapped));
  if (!Inst)
    return fail(ExitStatus::Unrunnable,
                Name + " cannot be instantiated: " +
                    (Trapped ? trapWords(Trapped->message()) : "unknown error"));

  Exported = nullptr;
  const ModuleDesc &Linked = Mod->desc();
  for (size_t Idx = 0; Idx < Linked.exports.size(); ++Idx) {
    const ExportType &Export = Linked.exports[Idx].type;
    Ref Target = Inst->exports()[Idx];
    if (Export.type->kind == ExternKind::Memory && Export.name == "memory") {
      Exported = S.UnsafeGet<Memory>(Target).get();
    } else if (Export.type->kind == ExternKind::Global &&
               (Export.name == wasm::GasExport || Export.name == wasm::DepthExport ||
                Export.name == wasm::StackSizeExport)) {
      Global::Ptr G = S.UnsafeGet<Global>(Target);
      if (Export.name == wasm::GasExport) {
        rebind(Gas, std::move(G));
        MeteringGlobals.first = Linked.exports[Idx].index;
      } else if (Export.name == wasm::DepthExport) {
        rebind(Depth, std::move(G));
        MeteringGlobals.second = Linked.exports[Idx].index;
      } else
        StackSize = G->Get().Get<u32>();
    } else if (Export.type->kind == ExternKind::Func && Export.name == "apply") {
      // A () -> () function cannot be a host import: all of those take or
      // return something.
      if (!S.Is<DefinedFunc>(Target))
        return fail(ExitStatus::Unrunnable, Name + ": `apply` is not defined in the module");
      rebind(Apply, S.UnsafeGet<DefinedFunc>(Target));
    }
  }

  if (StartIndex) {
    Ref Target = Inst->funcs()[*StartIndex];
    // Validation gives it type () -> (), which no host function has.
    if (!S.Is<DefinedFunc>(Target))
      return fail(ExitStatus::Unrunnable,
                  Name + ": the start function is not defined in the module");
    rebind(Start, S.UnsafeGet<DefinedFunc>(Target));
  }

  H.setInstance(this);
  // The instance a call replaces, and all it held, go.
  S.Collect();
  return Error::success();
}

MutableArrayRef<uint8_t> Interpreter::memory() {
  if (!Exported)
    return {};
  return MutableArrayRef<uint8_t>(Exported->UnsafeData(), Exported->ByteSize());
}

Error Interpreter::start() { return Start ? run(*Start, "the start function") : Error::success(); }

Error Interpreter::runApply() { return run(*Apply, "apply"); }

Error Interpreter::exhausted(StringRef What) const {
  return exhaustedFailure(What, H.maxInstructions());
}

Optional<uint64_t> Interpreter::gasLeft() {
  if (!Gas)
    return None;
  return Gas->Get().Get<u64>();
}

void Interpreter::setGasLeft(uint64_t Left) {
  if (Gas)
    Gas->UnsafeSet(Value::Make(Left));
}

Error Interpreter::stackOverflow(Thread &T) {
  return failWithTrace(ExitStatus::Trap, stackOverflowMessage(StackSize), T);
}

// The interpreter keeps no map from its own code back to the module's, but
// it translates a function instruction by instruction and keeps the opcodes
// of those that can trap or call: the frame's instruction is the Nth of its
// opcode in both, and symbolize finds it in the module.  (Past a branch,
// the frame points at the last instruction before it.)
Backtrace Interpreter::backtrace(Thread &T) {
  const std::vector<Frame> &Frames = T.*member(CallFrames());
  Backtrace Trace;
  std::vector<RawFrame> Raw;
  for (auto It = Frames.rbegin(); It != Frames.rend(); ++It) {
    if (!It->mod || !It->inst)
      continue; // a host function's frame
    if (Raw.size() == MaxBacktraceFrames) {
      ++Trace.Omitted;
      continue;
    }
    RawFrame F;
    const RefVec &Funcs = It->inst->funcs();
    F.FunctionIndex = uint32_t(find(Funcs, It->func) - Funcs.begin());
    const Istream &Code = It->mod->desc().istream;
    Istream::Offset At = S.UnsafeGet<DefinedFunc>(It->func)->desc().code_offset;
    std::map<uint32_t, uint32_t> Seen;
    // Metering's own traps are a constant stored to one of its globals,
    // then unreachable: they are not the module's.
    wabt::Opcode Before[2] = {wabt::Opcode::Nop, wabt::Opcode::Nop};
    bool SetsMeteringGlobal = false;
    while (At < It->offset && At < Code.end()) {
      Instr I = Code.Read(&At);
      bool Injected = I.op == wabt::Opcode::Unreachable && SetsMeteringGlobal &&
                      (Before[0] == wabt::Opcode::I32Const || Before[0] == wabt::Opcode::I64Const);
      SetsMeteringGlobal = I.op == wabt::Opcode::GlobalSet && (I.imm_u32 == MeteringGlobals.first ||
                                                               I.imm_u32 == MeteringGlobals.second);
      Before[0] = Before[1];
      Before[1] = I.op;
      if (Injected)
        continue;
      // A frame stands at an instruction that traps or calls: metering
      // adds none but its traps.
      if (Optional<uint32_t> Op = moduleOpcode(I.op)) {
        uint32_t Nth = Seen[*Op]++;
        if (trapsOrCalls(I.op))
          F.NthOpcode = std::make_pair(Nth, *Op);
      }
    }
    Raw.push_back(F);
  }
  Trace.Frames = symbolize(Bytes, Raw);
  return Trace;
}

Error Interpreter::failWithTrace(ExitStatus Status, const Twine &Message, Thread &T) {
  return make_error<Failure>(Status, Message.str(), H.backtraces() ? backtrace(T) : Backtrace());
}

Error Interpreter::run(const DefinedFunc &F, StringRef What) {
  // One thread for every run: its stacks, a few megabytes reserved, are
  // emptied after each run rather than made anew for the next.
  if (!Runner) {
    Runner = std::make_unique<Thread>(S);
    (Runner.get()->*member(CallFrames())).reserve(MaxCallFrames);
  }
  Error E = runOn(*Runner, F, What);
  (Runner.get()->*member(CallFrames())).clear();
  (Runner.get()->*member(ValueStack())).clear();
  (Runner.get()->*member(ValueRefs())).clear();
  (Runner.get()->*member(CaughtExceptions())).clear();
  return E;
}

Error Interpreter::runOn(Thread &T, const DefinedFunc &F, StringRef What) {
  setGasLeft(H.remaining());
  Trap::Ptr Trapped;
  RunResult Result = (T.*member(PushCall()))(F, &Trapped);
  while (Result == RunResult::Ok) {
    // F stays alive through Apply or the instance: no need to root it here.
    Result = (T.*member(StepInternal()))(&Trapped);
    if (Result == RunResult::Ok && (T.*member(ValueStack())).size() > MaxValueStack)
      break;
  }
  if (Optional<uint64_t> Left = gasLeft()) {
    if (wasm::gasExhausted(*Left)) {
      H.exhaust();
      H.takeFault();
      return exhausted(What);
    }
    H.setLeft(*Left);
  }
  switch (Result) {
  case RunResult::Ok: // stopped with the value stack past its limit
    return failWithTrace(ExitStatus::Trap, "trap in " + What + ": value stack exhausted", T);
  case RunResult::Return:
    return Error::success();
  case RunResult::Trap:
    if (Optional<HostFault> Fault = H.takeFault()) {
      if (Fault->Status == ExitStatus::Exhausted)
        return exhausted(What);
      return failWithTrace(Fault->Status, Fault->Message, T);
    }
    if (Depth && Depth->Get().Get<u32>() == wasm::CallStackExhausted)
      return failWithTrace(ExitStatus::Trap,
                           "trap in " + What + ": " + trapText(TrapKind::CallStackExhausted), T);
    if (Depth && Depth->Get().Get<u32>() == wasm::DataStackOverflow)
      return stackOverflow(T);
    return failWithTrace(
        ExitStatus::Trap,
        "trap in " + What + ": " + (Trapped ? trapWords(Trapped->message()) : "unknown trap"), T);
  case RunResult::Exception:
    return failWithTrace(ExitStatus::Trap, "trap in " + What + ": uncaught exception", T);
  }
  llvm_unreachable("unknown run result");
}

} // namespace zo::engine
