//===- Chain.cpp - Accounts, deployed contracts and their calls -----------===//
//
// Each call is a transaction of one call on the engine, over the contract's
// storage held in memory: committed when the call succeeded and its result
// decodes, dropped otherwise.
//
//===----------------------------------------------------------------------===//

#include "Shown.h"

#include "Codec.h"
#include "ContractCode.h"
#include "ContractInstance.h"
#include "Escape.h"
#include "Failure.h"
#include "Host.h"
#include "Keys.h"
#include "Storage.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/raw_ostream.h"

#include <set>

using namespace llvm;
using namespace zo;
using namespace zo::engine;

namespace corvane::testing {

namespace {
/// Strings reach the codec as JSON text, which holds UTF-8 only: refuse
/// others rather than pass U+FFFD in their place.
void requireUtf8(const Value &V, const std::string &What) {
  // Check throws for a string that is not UTF-8. The message shows the string through fixUTF8 only
  // so that it can be printed; the caller's value is left as it was.
  auto Check = [&](const std::string &S) {
    if (!json::isUTF8(S))
      throw Error(What + ": the string " + shown(Value(json::fixUTF8(S))) +
                  " is not UTF-8; give bytes with call_raw");
  };
  // The recursion reaches every depth of arrays and objects. Object keys are checked as well as
  // members, since keys also become JSON text. Null, bool and integer values pass without a check.
  if (V.is_string())
    Check(V.as_string());
  else if (V.is_array())
    for (const Value &Item : V.as_array())
      requireUtf8(Item, What);
  else if (V.is_object())
    for (const auto &[Key, Item] : V.as_object()) {
      // The key is checked before its member is visited, so a bad key is reported even when its
      // value is also bad.
      Check(Key);
      requireUtf8(Item, What);
    }
}

// toString consumes the llvm::Error and marks it handled, so each caller can drop the error once
// it has the text.
std::string messageOf(llvm::Error E) { return toString(std::move(E)); }

/// The codec's messages about a lone value name it "value".
std::string valueMessage(llvm::Error E) {
  // Strips a leading "value: " only when it is there, so the codec's text reads well after "is not
  // a <type>: " in tableKey. Any other message passes unchanged.
  std::string Text = messageOf(std::move(E));
  StringRef Message(Text);
  Message.consume_front("value: ");
  return Message.str();
}

// Maps the engine's exit status onto the public Status. Every status except Abort, Exhausted and
// BadResult becomes trapped.
Status statusOf(ExitStatus S) {
  switch (S) {
  case ExitStatus::Abort:
    return Status::aborted;
  case ExitStatus::Exhausted:
    return Status::exhausted;
  case ExitStatus::BadResult:
    return Status::bad_result;
  default:
    return Status::trapped;
  }
}
} // namespace

namespace detail {

// One account's code and storage. A redeploy replaces Code and keeps Storage.
struct Deployment {
  ContractCode Code;
  MemoryStorage Storage;
};

/// Collects what a call logs, emits and aborts with.
class Recorder final : public CallObserver {
public:
  // Writes straight into a CallResult's members through references, so it must not outlive that
  // result. In run both live in the same frame.
  Recorder(std::vector<std::string> &Logs, std::vector<Event> &Events, std::string &Abort)
      : Logs(Logs), Events(Events), Abort(Abort) {}
  void logged(StringRef Text) override { Logs.push_back(Text.str()); }
  void emitted(StringRef Name, StringRef Data, StringRef Fields) override {
    // An event whose Fields text is empty gets a null Value, which is what Event::typed() tests.
    // Otherwise Fields is parsed as JSON.
    Events.push_back({Name.str(), Data.str(),
                      Fields.empty() ? Value() : Value::parse({Fields.data(), Fields.size()})});
  }
  // Only the last abort message reported is kept.
  void aborted(StringRef Message) override { Abort = Message.str(); }

private:
  std::vector<std::string> &Logs;
  std::vector<Event> &Events;
  std::string &Abort;
};

// State behind every Chain, Contract, Caller and Table handle, which reach it through a raw
// pointer. The lookup helpers throw Error with the names involved.
class ChainState {
public:
  explicit ChainState(ChainOptions Options) : Options(Options) {}

  ChainOptions Options;
  Block CurrentBlock;
  // std::less<> lets lookups take a string_view without building a std::string.
  std::set<std::string, std::less<>> Accounts;
  std::map<std::string, std::unique_ptr<Deployment>, std::less<>> Contracts;

  // Every per-contract operation starts here, so an unknown account fails with one message.
  Deployment &deployment(std::string_view Account) {
    auto Found = Contracts.find(Account);
    if (Found == Contracts.end())
      throw Error("no contract is deployed under '" + escaped(Account) + "'");
    return *Found->second;
  }

  void requireAccount(std::string_view Name, const char *Role) const {
    if (!Accounts.count(Name))
      throw Error(std::string(Role) + " '" + escaped(Name) + "' is not an account of this chain");
  }

  const abi::Interface &interface(std::string_view Account) {
    Deployment &D = deployment(Account);
    // A module deployed without a description has no Iface. Only call_raw and storage() work on
    // it.
    if (!D.Code.Iface)
      throw Error(escaped(Account) + " is a bare module: it has no description, only call_raw");
    return *D.Code.Iface;
  }

  const abi::Action &action(std::string_view Account, std::string_view Name) {
    const abi::Interface &I = interface(Account);
    if (const abi::Action *A = I.find(Name))
      return *A;
    // On a miss, every action's signature is listed, separated by commas.
    std::string List;
    for (const abi::Action &A : I.Actions)
      List += (List.empty() ? "" : ", ") + abi::signature(A);
    throw Error(escaped(Account) + " has no action '" + escaped(Name) + "'; its actions: " + List);
  }

  const abi::Table &table(std::string_view Account, std::string_view Name) {
    const abi::Interface &I = interface(Account);
    std::string List;
    // The list grows during the search, so it names every table only when none matched. An empty
    // list gives the "describes none" message.
    for (const abi::Table &T : I.Tables) {
      if (T.Name == Name)
        return T;
      List += (List.empty() ? "" : ", ") + T.Name;
    }
    throw Error(escaped(Account) + " has no table '" + escaped(Name) + "'" +
                (List.empty() ? std::string("; it describes none") : "; its tables: " + List));
  }

  // Parses the JSON arguments against the action's parameters, then encodes them as call input.
  // Both failures throw Error as misuse instead of producing a CallResult.
  std::string encodeCall(std::string_view Account, std::string_view Name, std::string_view Json) {
    const abi::Action &A = action(Account, Name);
    abi::Arguments Args;
    if (llvm::Error E = abi::parseArguments(A, StringRef(Json.data(), Json.size()), Args))
      throw Error(escaped(Account) + ": " + messageOf(std::move(E)));
    Expected<std::string> Input = abi::encodeCall(A, Args);
    if (!Input)
      throw Error(escaped(Account) + ": " + messageOf(Input.takeError()));
    return *Input;
  }

  // Runs one call as one transaction. A block given to the call overrides CurrentBlock. Writes go
  // to a StorageView over the deployment's storage and are committed only after success and a
  // successful decode; every early return leaves the storage as it was. Logs, events and the abort
  // message are recorded even when the call fails.
  CallResult run(std::string_view Account, const std::string &Caller,
                 const std::vector<std::string> &Auth, const std::optional<Block> &InBlock,
                 std::string Input, const abi::Action *Called) {
    Deployment &D = deployment(Account);
    CallResult R;
    Transaction T;
    T.Input = std::move(Input);
    T.Caller = Caller;
    T.Authorizations = Auth;
    T.Self = std::string(Account);
    const Block &B = InBlock ? *InBlock : CurrentBlock;
    T.BlockHeight = B.height;
    T.BlockTime = B.time;
    T.Store = StorageView(&D.Storage);
    Recorder Observer(R.logs_, R.events_, R.abort_message_);
    T.Observer = &Observer;

    // Executed may stay unset, in which case instructions() reports 0.
    Optional<uint64_t> Executed;
    llvm::Error E = runCalls(
        D.Code, T, nulls(), RunOptions{1, Options.max_instructions, Options.max_log_bytes},
        [&](StringRef Output) {
          R.output_ = Output.str();
          return llvm::Error::success();
        },
        Executed);
    R.instructions_ = Executed.getValueOr(0);
    if (E) {
      // A Failure carries the status and the stack trace. Any other error becomes trapped with its
      // own message and no backtrace.
      handleAllErrors(
          std::move(E),
          [&](const Failure &F) {
            R.status_ = statusOf(F.status());
            R.error_ = F.message();
            for (const StackFrame &S : F.trace().Frames)
              R.backtrace_.push_back(
                  {S.Function, S.FunctionIndex, S.File, S.Line,
                   S.ModuleOffset ? std::optional<uint64_t>(*S.ModuleOffset) : std::nullopt});
            R.omitted_frames_ = F.trace().Omitted;
          },
          [&](const ErrorInfoBase &Other) {
            R.status_ = Status::trapped;
            R.error_ = Other.message();
          });
      // A failed call exposes no output bytes, even if some were written.
      R.output_.clear();
      return R;
    }

    // Called is null only for call_raw: nothing is decoded, value stays null and json stays empty.
    if (Called) {
      Expected<std::string> Json = abi::decodeResult(*Called, R.output_);
      // A result that does not decode makes the call bad_result and returns before the commit, so
      // its writes are dropped although the contract ran to the end.
      if (!Json) {
        R.status_ = Status::bad_result;
        R.error_ = messageOf(Json.takeError());
        return R;
      }
      R.json_ = std::move(*Json);
      // Empty JSON means a void action, and value_ stays null.
      if (!R.json_.empty())
        R.value_ = Value::parse(R.json_);
    }
    // The commit happens only here, after every failure path has returned.
    D.Storage.commit(T.Store.changes());
    return R;
  }

  /// The storage key of \p Key in table \p Tbl, as the SDK builds it.
  std::string tableKey(std::string_view Account, const abi::Table &Tbl, const Value &Key) {
    // Checks the key for UTF-8, encodes it as the table's key type, then derives the storage key
    // from the interface and table. Each step throws its own message.
    requireUtf8(Key, escaped(Account) + ": table " + Tbl.Name + ": the key");
    Expected<std::string> Bytes = abi::encodeValue(*Tbl.Key, Key.json());
    if (!Bytes)
      throw Error(escaped(Account) + ": table " + Tbl.Name + ": the key " + shown(Key) +
                  " is not a " + Tbl.Key->Name + ": " + valueMessage(Bytes.takeError()));
    Expected<std::string> StorageKey = abi::tableKey(interface(Account), Tbl, *Bytes);
    if (!StorageKey)
      throw Error(escaped(Account) + ": table " + Tbl.Name + ": the key " + shown(Key) + ": " +
                  messageOf(StorageKey.takeError()));
    return *StorageKey;
  }

  Value tableValue(std::string_view Account, const abi::Table &Tbl, const abi::Type &Ty,
                   StringRef Bytes, StringRef What) {
    // What names the bytes in the error, for example "the entry under" followed by the shown key.
    Expected<std::string> Json = abi::decodeValue(Ty, Bytes);
    if (!Json)
      throw Error(escaped(Account) + ": table " + Tbl.Name + ": " + What.str() +
                  " does not decode as " + Ty.Name + ": " + messageOf(Json.takeError()));
    return Value::parse(*Json);
  }
};

} // namespace detail

using detail::Deployment;

//===----------------------------------------------------------------------===//
// Results
//===----------------------------------------------------------------------===//

std::ostream &operator<<(std::ostream &OS, Status S) {
  // Every enumerator has a case. "unknown" is written only for a value outside them.
  switch (S) {
  case Status::ok:
    return OS << "ok";
  case Status::aborted:
    return OS << "aborted";
  case Status::trapped:
    return OS << "trapped";
  case Status::exhausted:
    return OS << "exhausted";
  case Status::bad_result:
    return OS << "bad_result";
  }
  return OS << "unknown";
}

const Value &CallResult::value() const {
  // Any failure throws, bad_result included, whose value_ is null.
  if (!ok())
    throw Error("the call failed: " + error_);
  return value_;
}

std::string CallResult::json() const {
  // value() is called only for its throw, so json() fails exactly when value() does.
  value();
  return json_;
}

std::ostream &operator<<(std::ostream &OS, const CallResult &R) {
  if (!R.ok()) {
    OS << R.status() << ": " << R.error();
    if (R.backtrace_.empty())
      return OS;
    // In ctrrun's words, under the error line.
    Backtrace Trace;
    // The frames are converted back into the engine's Backtrace so that printBacktrace formats
    // them as ctrrun does.
    for (const Frame &F : R.backtrace_)
      Trace.Frames.push_back({F.function_index, F.function,
                              F.module_offset ? Optional<uint64_t>(*F.module_offset) : None, F.file,
                              F.line});
    Trace.Omitted = R.omitted_frames_;
    std::string Lines;
    raw_string_ostream Out(Lines);
    printBacktrace(Out, Trace);
    Out.flush();
    // Drops the last character printBacktrace wrote before the text is appended after a line
    // break.
    Lines.pop_back();
    return OS << '\n' << Lines;
  }
  OS << "ok";
  // A void success prints just "ok".
  if (!R.json_.empty())
    OS << ": " << R.json_;
  return OS;
}

//===----------------------------------------------------------------------===//
// Tables
//===----------------------------------------------------------------------===//

const std::string &Table::key_type() const { return chain_->table(account_, name_).Key->Name; }

// The description is looked up on each use, so a Table follows the code deployed after a redeploy.
const std::string &Table::value_type() const { return chain_->table(account_, name_).Value->Name; }

// Reads committed storage only. A missing entry gives nullopt, and a storage error is rethrown as
// Error.
std::optional<Value> Table::get(const Value &Key) const {
  const abi::Table &Tbl = chain_->table(account_, name_);
  std::string StorageKey = chain_->tableKey(account_, Tbl, Key);
  Expected<Optional<std::string>> Stored = chain_->deployment(account_).Storage.get(StorageKey);
  if (!Stored)
    throw Error(messageOf(Stored.takeError()));
  if (!*Stored)
    return std::nullopt;
  return chain_->tableValue(account_, Tbl, *Tbl.Value, **Stored, "the entry under " + shown(Key));
}

std::vector<std::pair<Value, Value>> Table::rows() const {
  const abi::Table &Tbl = chain_->table(account_, name_);
  std::string Prefix = abi::tablePrefix(Tbl);
  std::vector<std::pair<Value, Value>> Rows;
  const auto &Entries = chain_->deployment(account_).Storage.entries();
  // Entries are ordered, so one table's rows are the contiguous range that starts at
  // lower_bound(Prefix) and ends at the first key without the prefix.
  for (auto It = Entries.lower_bound(Prefix);
       It != Entries.end() && StringRef(It->first).startswith(Prefix); ++It) {
    // Names the key by the hex of its bytes after the prefix: a suffix of bytes 0x01 and 0xab
    // gives "the key 0x01ab".
    std::string What =
        "the key 0x" + toHex(StringRef(It->first).drop_front(Prefix.size()), /*LowerCase=*/true);
    // keyOfEntry recovers the encoded key from the full storage key. It is decoded as the key type
    // before the value is decoded.
    Expected<std::string> KeyBytes = abi::keyOfEntry(chain_->interface(account_), Tbl, It->first);
    if (!KeyBytes)
      throw Error(escaped(account_) + ": table " + Tbl.Name + ": " + What +
                  " is not a key of type " + Tbl.Key->Name + ": " +
                  messageOf(KeyBytes.takeError()));
    Value Key = chain_->tableValue(account_, Tbl, *Tbl.Key, *KeyBytes, What);
    Value Item =
        chain_->tableValue(account_, Tbl, *Tbl.Value, It->second, "the entry under " + shown(Key));
    Rows.emplace_back(std::move(Key), std::move(Item));
  }
  return Rows;
}

// Decodes every row, so it takes time in proportion to the table and throws if any row fails to
// decode.
size_t Table::size() const { return rows().size(); }

//===----------------------------------------------------------------------===//
// Calls
//===----------------------------------------------------------------------===//

Caller::Caller(detail::ChainState *Chain, std::string Account, std::string Name)
    : chain_(Chain), account_(std::move(Account)), caller_(std::move(Name)), auth_{caller_} {
  // Constructing the Caller checks that the contract and the caller exist. auth_ starts as the
  // caller alone; caller_ is declared before it and so already holds the name.
  chain_->deployment(account_);
  chain_->requireAccount(caller_, "the caller");
}

Caller &Caller::at_block(uint64_t Height, uint64_t Time) {
  // Only calls made through this Caller use this block; the chain's block is unchanged.
  block_ = Block{Height, Time};
  return *this;
}

Caller &Caller::with_auth(std::vector<std::string> Accounts) {
  // Every account is checked before auth_ is replaced, so a throw leaves the previous
  // authorizations in place. An empty vector means the calls carry no authorization.
  for (const std::string &A : Accounts)
    chain_->requireAccount(A, "the authorizing account");
  auth_ = std::move(Accounts);
  return *this;
}

CallResult Caller::call_values(std::string_view Action, std::vector<Value> Args) const {
  const abi::Action &A = chain_->action(account_, Action);
  // The count is checked before any conversion. With one parameter the message reads "takes 1
  // argument", otherwise "takes 2 arguments" and so on.
  if (Args.size() != A.Params.size())
    throw Error(escaped(account_) + ": " + abi::signature(A) + " takes " +
                std::to_string(A.Params.size()) + " argument" + (A.Params.size() == 1 ? "" : "s") +
                ", not " + std::to_string(Args.size()));
  // The arguments are keyed by parameter name and sent through the same JSON path as call_json.
  // For parameters (to, amount) and the values ("bob", 5) this gives {"amount":5,"to":"bob"}, in
  // key order.
  Value::Object Named;
  for (size_t I = 0; I < Args.size(); ++I) {
    requireUtf8(Args[I],
                escaped(account_) + ": " + A.Name + ": argument '" + A.Params[I].Name + "'");
    Named.emplace(A.Params[I].Name, std::move(Args[I]));
  }
  return chain_->run(account_, caller_, auth_, block_,
                     chain_->encodeCall(account_, Action, Value(std::move(Named)).json()), &A);
}

CallResult Caller::call_json(std::string_view Action, std::string_view Arguments) const {
  // The action is looked up here as well as in encodeCall because run needs it to decode the
  // result.
  const abi::Action &A = chain_->action(account_, Action);
  return chain_->run(account_, caller_, auth_, block_,
                     chain_->encodeCall(account_, Action, Arguments), &A);
}

CallResult Caller::call_raw(std::string_view Input) const {
  // There is no action lookup, so this works on a bare module, and no result decoding.
  return chain_->run(account_, caller_, auth_, block_, std::string(Input), nullptr);
}

//===----------------------------------------------------------------------===//
// Contracts
//===----------------------------------------------------------------------===//

detail::ChainState &Contract::chain() const {
  // A default-constructed Contract has a null chain_.
  if (!chain_)
    throw Error("this Contract names no contract: assign it one that Chain::deploy returned");
  return *chain_;
}

std::vector<std::string> Contract::actions() const {
  std::vector<std::string> Names;
  const Deployment &D = chain().deployment(account_);
  // A bare module yields an empty list here instead of the throw that interface() gives.
  if (D.Code.Iface)
    for (const abi::Action &A : D.Code.Iface->Actions)
      Names.push_back(A.Name);
  return Names;
}

Caller Contract::from(std::string_view Name) const {
  return Caller(&chain(), account_, std::string(Name));
}

CallResult Contract::call_json(std::string_view Action, std::string_view Arguments) const {
  // The contract's own account is the caller. deploy added it to Accounts, so the Caller's check
  // passes.
  return from(account_).call_json(Action, Arguments);
}

CallResult Contract::call_raw(std::string_view Input) const {
  return from(account_).call_raw(Input);
}

Table Contract::table(std::string_view Name) const {
  // Checks the table name now. The Table keeps only names and looks the table up again on each
  // use.
  chain().table(account_, Name);
  return Table(chain_, account_, std::string(Name));
}

std::map<std::string, std::string> Contract::storage() const {
  // A copy of the committed entries: later calls do not change the returned map.
  const auto &Entries = chain().deployment(account_).Storage.entries();
  return std::map<std::string, std::string>(Entries.begin(), Entries.end());
}

//===----------------------------------------------------------------------===//
// Chains
//===----------------------------------------------------------------------===//

Chain::Chain(ChainOptions Options) : state_(std::make_unique<detail::ChainState>(Options)) {}
Chain::~Chain() = default;
Chain::Chain(Chain &&) noexcept = default;
Chain &Chain::operator=(Chain &&) noexcept = default;

void Chain::create_account(std::string_view Name) {
  if (Name.empty())
    throw Error("an account needs a name");
  // emplace reports false for a name that is already there, which makes a duplicate throw.
  if (!state_->Accounts.emplace(Name).second)
    throw Error("the account '" + escaped(Name) + "' exists already");
}

void Chain::create_accounts(std::initializer_list<std::string_view> Names) {
  for (std::string_view Name : Names)
    create_account(Name);
}

bool Chain::has_account(std::string_view Name) const { return state_->Accounts.count(Name); }

Contract Chain::deploy(std::string_view Account, const std::string &Path) {
  if (Account.empty())
    throw Error("a contract needs an account name");
  Expected<ContractCode> Code = readContractCode(Path);
  if (!Code)
    throw Error(messageOf(Code.takeError()));
  // Refuse a module that does not fit the host now rather than at its
  // first call: instantiate it once, running nothing.
  Transaction Probe;
  // Probe is an empty transaction. The instance is built against a host and dropped without any
  // call.
  Host H(Probe, nulls(), 0, 0);
  if (Expected<std::unique_ptr<ContractInstance>> I = instantiate(*Code, H); !I)
    throw Error(messageOf(I.takeError()));

  // A contract deployed again keeps its storage, its table keys brought to
  // the new code's encoding as ctrrun brings a store's.
  auto Found = state_->Contracts.find(Account);
  // New holds a fresh Deployment only when the account has none; D refers to whichever deployment
  // is used.
  std::unique_ptr<Deployment> New;
  Deployment &D =
      Found != state_->Contracts.end() ? *Found->second : *(New = std::make_unique<Deployment>());
  // prepareFor runs before the account is added, the deployment is inserted or the code is
  // swapped, so when it throws none of these happen.
  if (llvm::Error E = D.Storage.prepareFor(Code->interface(), Account))
    throw Error(messageOf(std::move(E)));
  // Has no effect for an existing account, so deploying under an account created earlier is
  // allowed.
  state_->Accounts.emplace(Account);
  if (New)
    state_->Contracts.emplace(std::string(Account), std::move(New));
  // The code is moved only after prepareFor has read Code->interface().
  D.Code = std::move(*Code);
  return Contract(state_.get(), std::string(Account));
}

Contract Chain::contract(std::string_view Account) const {
  // Checks now that a contract exists under the account, so a bad name throws here and not at
  // first use.
  state_->deployment(Account);
  return Contract(state_.get(), std::string(Account));
}

const ChainOptions &Chain::options() const { return state_->Options; }

// run reads Options on each call, so the new limits apply from the next call.
void Chain::set_options(const ChainOptions &Options) { state_->Options = Options; }

const Block &Chain::block() const { return state_->CurrentBlock; }

void Chain::set_block(uint64_t Height, uint64_t Time) {
  // Callers that were given at_block keep their own block.
  state_->CurrentBlock = Block{Height, Time};
}

} // namespace corvane::testing
