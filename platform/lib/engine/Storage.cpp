//===- Storage.cpp - The contract's key-value store on disk ----------------===//

#include "Storage.h"
#include "AtomicFile.h"
#include "Escape.h"
#include "Failure.h"
#include "JsonText.h"
#include "Keys.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/Path.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;

namespace zo::engine {

namespace {
/// Marks a database as a contract store ("ZoSt").
constexpr int ApplicationId = 0x5a6f5374;
/// Version 1 holds table keys in the wire encoding, as contracts described
/// by a version-1 interface write them.  Version 2 adds the table
/// ordered_tables, which names the tables whose keys are in the ordered key
/// encoding; the entries table is the same.
constexpr int WireKeysVersion = 1;
// A store at this version has the ordered_tables table that markOrdered creates.
constexpr int OrderedKeysVersion = 2;
// markOrdered runs this on a version-1 store. It leaves the entries table alone and raises
// user_version to 2.
const char OrderedTablesSchema[] =
    "CREATE TABLE ordered_tables(name TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "PRAGMA user_version = 2;";
// classifyOpen compares all sizeof(SqliteHeader) bytes, the trailing NUL included, against the
// start of a file.
const char SqliteHeader[] = "SQLite format 3"; // and its NUL: 16 bytes

// The decimal application_id here must equal ApplicationId, which the static_assert below
// enforces. SQLite compares blob keys bytewise, so range queries walk keys in byte order.
const char Schema[] = "CREATE TABLE entries(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) "
                      "WITHOUT ROWID;"
                      "PRAGMA application_id = 1517245300;"
                      "PRAGMA user_version = 1;";
static_assert(ApplicationId == 1517245300, "the schema's application_id");

using TextEntries = std::map<std::string, std::string>;

/// A store as text: its entries, and for a version-2 store the tables whose
/// keys are ordered.
struct TextStore {
  // Keys and values hold decoded bytes; the map keeps the keys sorted and unique.
  TextEntries Entries;
  // Empty for a version-1 text store; set, possibly to an empty set, for a version-2 one.
  Optional<std::set<std::string>> OrderedTables;
};

// File errors exit with ExitStatus::File, and the path is escaped before it enters the message.
Error fileError(StringRef Path, const Twine &Why) {
  return fail(ExitStatus::File, escaped(Path) + ": " + Why);
}

// Content that can be read but is wrong exits with ExitStatus::BadStorage.
Error malformed(StringRef Path, const Twine &Why) {
  return fail(ExitStatus::BadStorage, escaped(Path) + ": malformed storage file: " + Why);
}

// This appends the text for the current errno, so it must be called before anything else can
// change errno.
Error errnoError(StringRef Path, const Twine &Doing) {
  return fileError(Path, Doing + ": " + std::strerror(errno));
}

// A store in the text format, or a database: an empty file is an empty
// database.
enum class FileKind { Missing, Database, Text };

// At most the header's 16 bytes are read from offset 0 without moving the file offset. A
// zero-length file counts as a database, as does one starting with the full header. Anything else,
// a file shorter than the header included, is text.
Expected<FileKind> classifyOpen(int FD, StringRef Path) {
  char Header[sizeof(SqliteHeader)];
  ssize_t Read = ::pread(FD, Header, sizeof(Header), 0);
  if (Read < 0)
    return errnoError(Path, "cannot read the store");
  if (Read == 0 || StringRef(Header, Read) == StringRef(SqliteHeader, sizeof(SqliteHeader)))
    return FileKind::Database;
  return FileKind::Text;
}

// A missing path is not an error here: open then creates a database, and dumpStorage reports it.
// Anything other than a regular file is refused before being opened.
Expected<FileKind> classify(StringRef Path) {
  struct stat St;
  if (::stat(Path.str().c_str(), &St) != 0) {
    if (errno == ENOENT)
      return FileKind::Missing;
    return errnoError(Path, "cannot open the store");
  }
  if (!S_ISREG(St.st_mode))
    return fileError(Path, "not a regular file");
  int FD = ::open(Path.str().c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return errnoError(Path, "cannot open the store");
  Expected<FileKind> Kind = classifyOpen(FD, Path);
  ::close(FD);
  return Kind;
}

// Odd lengths are rejected: tryGetFromHex would quietly pad them.
bool decodeHex(StringRef Hex, std::string &Bytes) {
  return Hex.size() % 2 == 0 && tryGetFromHex(Hex, Bytes);
}

Expected<TextStore> parseText(StringRef Path, StringRef Text) {
  // Nesting is measured before json::parse runs, so a file nested too deeply is refused without
  // being parsed.
  if (jsonDepth(Text, MaxJsonDepth) > MaxJsonDepth)
    return malformed(Path, "it nests deeper than " + Twine(MaxJsonDepth) + " levels");
  Expected<json::Value> Parsed = json::parse(Text);
  if (!Parsed)
    return malformed(Path, toString(Parsed.takeError()));
  // Being valid JSON is not enough; the text must also pass checkJsonText against its parsed
  // value.
  if (Error E = checkJsonText(Text, *Parsed))
    return malformed(Path, toString(std::move(E)));
  const json::Object *Object = Parsed->getAsObject();
  if (!Object)
    return malformed(Path, "expected a JSON object");

  // A version-2 store names its ordered tables beside its entries; no key
  // of the plain layout is "entries", which is not hex.
  TextStore Store;
  // When "entries" is present, the object must hold exactly it and "ordered_tables", with entries
  // an object and ordered_tables an array.
  if (const json::Value *Entries = Object->get("entries")) {
    const json::Array *Names = Object->getArray("ordered_tables");
    if (Object->size() != 2 || !Entries->getAsObject() || !Names)
      return malformed(Path, "expected an object of hex keys, or one of \"ordered_tables\" and "
                             "\"entries\"");
    // This is set even for an empty array, which marks a version-2 store with no ordered table.
    Store.OrderedTables.emplace();
    for (const json::Value &Name : *Names) {
      Optional<StringRef> Text = Name.getAsString();
      // Each name must be a string that is_identifier accepts, and no name may repeat.
      if (!Text || !corvane::detail::is_identifier(*Text))
        return malformed(Path, "\"ordered_tables\" holds something that is not a table name");
      if (!Store.OrderedTables->insert(Text->str()).second)
        return malformed(Path, "table " + *Text + " is named twice in \"ordered_tables\"");
    }
    // From here on, the entries are read the same way for both layouts.
    Object = Entries->getAsObject();
  }

  TextEntries &Entries = Store.Entries;
  for (const auto &Entry : *Object) {
    StringRef KeyHex = Entry.first;
    std::string Key, Value;
    // Both key and value must decode. A value that is not a string is refused just as bad hex is.
    if (!decodeHex(KeyHex, Key))
      return malformed(Path, "key \"" + escaped(KeyHex) + "\" is not hex-encoded bytes");
    Optional<StringRef> ValueHex = Entry.second.getAsString();
    if (!ValueHex || !decodeHex(*ValueHex, Value))
      return malformed(Path, "the value of key \"" + escaped(KeyHex) +
                                 "\" is not a string of hex-encoded bytes");
    // "ab" and "AB" name the same key.
    if (!Entries.emplace(std::move(Key), std::move(Value)).second)
      return malformed(Path, "key \"" + escaped(KeyHex) + "\" appears twice");
  }
  return Store;
}

// Reads from the current offset to end of file in 64 KiB chunks, retrying reads interrupted by a
// signal. An empty file yields an empty string.
Expected<std::string> readAll(int FD, StringRef Path) {
  std::string Text;
  char Buffer[1 << 16];
  for (;;) {
    ssize_t N = ::read(FD, Buffer, sizeof(Buffer));
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0)
      return errnoError(Path, "cannot read the store");
    if (N == 0)
      return Text;
    Text.append(Buffer, N);
  }
}

void writeText(json::OStream &J, StringRef Key, StringRef Value) {
  // Keys and values are written as lowercase hex, so a dump may differ in case from the text it
  // came from.
  J.attribute(toHex(Key, /*LowerCase=*/true), toHex(Value, /*LowerCase=*/true));
}

/// Writes a store as text: a version-1 store as the object of its entries,
/// a version-2 one as the names of its ordered tables and that object.
void writeStore(json::OStream &J, const Optional<std::set<std::string>> &OrderedTables,
                function_ref<void()> WriteEntries) {
  // A store without ordered tables is written as a bare object of entries, which parseText reads
  // back as the version-1 layout.
  if (!OrderedTables) {
    J.object(WriteEntries);
    return;
  }
  J.object([&] {
    J.attributeArray("ordered_tables", [&] {
      for (const std::string &Name : *OrderedTables)
        J.value(Name);
    });
    J.attributeObject("entries", WriteEntries);
  });
}

/// A statement, finalized when it goes.
struct Statement {
  // sqlite3_finalize does nothing for a null statement, so a Statement whose prepare failed can be
  // dropped as it is.
  sqlite3_stmt *S = nullptr;
  ~Statement() { sqlite3_finalize(S); }
};

int bindBytes(sqlite3_stmt *S, int Index, StringRef Bytes) {
  // A null pointer would bind NULL rather than an empty value.
  return sqlite3_bind_blob64(S, Index, Bytes.empty() ? "" : Bytes.data(), Bytes.size(),
                             SQLITE_TRANSIENT);
}

StringRef columnBytes(sqlite3_stmt *S, int Column) {
  // SQLite gives a null pointer for an empty blob, and then the length is taken as zero rather
  // than asked for.
  const void *Data = sqlite3_column_blob(S, Column);
  return StringRef(static_cast<const char *>(Data), Data ? sqlite3_column_bytes(S, Column) : 0);
}

// Opens an existing database; Db is set even on failure, for its message.
int openDatabase(StringRef Path, int Flags, unsigned LockTimeoutMs, sqlite3 *&Db) {
  // Extended result codes and the busy timeout are set only once the connection has opened. The
  // timeout is clamped because sqlite3_busy_timeout takes an int.
  int RC = sqlite3_open_v2(Path.str().c_str(), &Db, Flags, nullptr);
  if (RC == SQLITE_OK) {
    sqlite3_extended_result_codes(Db, 1);
    sqlite3_busy_timeout(Db, int(std::min<unsigned>(LockTimeoutMs, INT32_MAX)));
  }
  return RC;
}

Error databaseError(sqlite3 *Db, StringRef Path, const Twine &Doing, unsigned LockTimeoutMs) {
  // A null connection is reported as out of memory. Busy or locked means another run held the
  // store past the timeout, corrupt or not-a-database means the content is bad, and anything else
  // is a file error naming the action.
  int Code = Db ? sqlite3_errcode(Db) : SQLITE_NOMEM;
  std::string Message = Db ? sqlite3_errmsg(Db) : "out of memory";
  switch (Code) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return fail(ExitStatus::Busy, escaped(Path) +
                                      ": the store is in use by another run; gave up "
                                      "after " +
                                      Twine(LockTimeoutMs) + " ms");
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return malformed(Path, Message);
  default:
    return fileError(Path, "cannot " + Doing + ": " + Message);
  }
}

// The value of an integer pragma or query.
int queryInt(sqlite3 *Db, const char *Sql, int &Value) {
  // Reads column 0 of the first row. A query that returns no row counts as SQLITE_ERROR, so the
  // caller never uses an unset Value.
  Statement Q;
  int RC = sqlite3_prepare_v2(Db, Sql, -1, &Q.S, nullptr);
  if (RC != SQLITE_OK)
    return RC;
  RC = sqlite3_step(Q.S);
  if (RC != SQLITE_ROW)
    return RC == SQLITE_DONE ? SQLITE_ERROR : RC;
  Value = sqlite3_column_int(Q.S, 0);
  return SQLITE_OK;
}

/// The tables a version-2 store names as ordered.
int readOrderedTables(sqlite3 *Db, std::set<std::string> &Names) {
  // Meaningful only for a version-2 store, since on a version-1 one the table does not exist and
  // prepare fails. Names are added to the set, which is not cleared first.
  Statement Select;
  int RC = sqlite3_prepare_v2(Db, "SELECT name FROM ordered_tables", -1, &Select.S, nullptr);
  if (RC != SQLITE_OK)
    return RC;
  while ((RC = sqlite3_step(Select.S)) == SQLITE_ROW)
    Names.insert(columnBytes(Select.S, 0).str());
  return RC == SQLITE_DONE ? SQLITE_OK : RC;
}

/// Whether the database is a contract store (Ours), an empty database that
/// may become one (Empty), or something else.
enum class Layout { Ours, Empty, Foreign };

// An Empty layout is a database with no application id, no version and no schema object, such as
// the one SQLite makes for a new or zero-length file. A database with this id but an unknown
// version is malformed rather than foreign.
Expected<Layout> inspect(sqlite3 *Db, StringRef Path, unsigned LockTimeoutMs, int &Version) {
  int Id = 0, Objects = 0;
  Version = 0;
  if (queryInt(Db, "PRAGMA application_id", Id) != SQLITE_OK ||
      queryInt(Db, "PRAGMA user_version", Version) != SQLITE_OK ||
      queryInt(Db, "SELECT count(*) FROM sqlite_schema", Objects) != SQLITE_OK)
    return databaseError(Db, Path, "read the store", LockTimeoutMs);
  if (Id == 0 && Version == 0 && Objects == 0)
    return Layout::Empty;
  if (Id != ApplicationId)
    return Layout::Foreign;
  if (Version != WireKeysVersion && Version != OrderedKeysVersion)
    return malformed(Path, "store format version " + Twine(Version) + " is not supported");
  return Layout::Ours;
}

// Serves callers that need only the layout, not the version.
Expected<Layout> inspect(sqlite3 *Db, StringRef Path, unsigned LockTimeoutMs) {
  int Version;
  return inspect(Db, Path, LockTimeoutMs, Version);
}

void removeDatabaseFiles(StringRef Path) {
  // Removes the database and each SQLite side file that may sit beside it. unlink's result is
  // ignored, so files that do not exist are passed over.
  for (const char *Suffix : {"", "-journal", "-wal", "-shm"})
    ::unlink((Path + Suffix).str().c_str());
}

// Replaces the text-format store at Path with a database of the same
// entries, keeping the text under Path.orig (or .orig.N).  Holding the
// text file's lock, it checks that Path still names the file it read, so
// that of two runs importing at once, the second finds the database.
Error importText(StringRef Path) {
  SmallString<256> Real;
  // The real path is used so that a symbolic link keeps pointing at the store and the kept
  // original sits beside the real file.
  if (std::error_code EC = sys::fs::real_path(Path, Real))
    return fileError(Path, "cannot open the store: " + EC.message());
  int FD = ::open(Real.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return errnoError(Path, "cannot open the store");
  auto Close = make_scope_exit([&] { ::close(FD); });
  // This blocks until any other run importing the same file releases its lock.
  if (::flock(FD, LOCK_EX) != 0)
    return errnoError(Path, "cannot lock the store");
  struct stat Held, Named;
  if (::fstat(FD, &Held) != 0)
    return errnoError(Path, "cannot open the store");
  // If the name now points at a different file, another run replaced it while this one waited.
  if (::stat(Real.c_str(), &Named) != 0 || Held.st_ino != Named.st_ino ||
      Held.st_dev != Named.st_dev)
    return Error::success(); // Imported by another run meanwhile.
  Expected<FileKind> Kind = classifyOpen(FD, Path);
  // If the kind is known but no longer text, takeError yields success, so that case also ends the
  // import without error. A failed read returns its error.
  if (!Kind || *Kind != FileKind::Text)
    return Kind.takeError(); // The same.

  // The file offset is still at zero, since classifyOpen used pread.
  Expected<std::string> Text = readAll(FD, Path);
  if (!Text)
    return Text.takeError();
  Expected<TextStore> Parsed = parseText(Path, *Text);
  if (!Parsed)
    return Parsed.takeError();

  // The new store is made as any store is, then put in the text's place.
  StringRef Dir = sys::path::parent_path(Real);
  SmallString<256> Temp;
  int TempFD;
  // The temporary file is made in the store's own directory, so the rename below stays within one
  // file system. It then takes the text file's permission bits.
  if (std::error_code EC = zo::createTemporaryFile(Dir, TempFD, Temp))
    return fileError(Path, "cannot import the store: " + EC.message());
  ::fchmod(TempFD, Held.st_mode & 07777);
  ::close(TempFD);
  // Until the rename succeeds, every return removes the temporary database and its side files.
  auto RemoveTemp = make_scope_exit([&] { removeDatabaseFiles(Temp); });
  StorageChanges Changes;
  for (auto &Entry : Parsed->Entries)
    Changes.emplace(Entry.first, std::move(Entry.second));
  // The temporary file is empty, so open treats it as an empty database, writes the schema and
  // holds the write transaction that commit ends.
  Expected<std::unique_ptr<StorageFile>> Store = StorageFile::open(Temp, StorageOptions());
  if (!Store)
    return Store.takeError();
  // markOrdered runs inside that same transaction, before the entries are committed.
  if (Parsed->OrderedTables)
    if (Error E = (*Store)->markOrdered(*Parsed->OrderedTables))
      return E;
  if (Error E = (*Store)->commit(Changes))
    return E;
  Store->reset(); // Closing writes the log into the file and removes it.

  // The original stays under a name of its own.
  std::string Kept = (Real + ".orig").str();
  // link gives the original a second name without copying it. On EEXIST the names .orig.1, .orig.2
  // and so on are tried, up to .orig.100.
  for (unsigned N = 1; ::link(Real.c_str(), Kept.c_str()) != 0; ++N) {
    if (errno != EEXIST || N > 100)
      return errnoError(Path, "cannot keep the original as " + escaped(Kept));
    Kept = (Real + ".orig." + Twine(N)).str();
  }
  // rename replaces the text file in one step, so another run opening the path finds either the
  // text or the database.
  if (::rename(Temp.c_str(), Real.c_str()) != 0)
    return errnoError(Path, "cannot import the store");
  RemoveTemp.release();
  // Syncing the directory makes the rename and the new names durable. If it fails, the import has
  // already taken place.
  if (std::error_code EC = zo::syncDirectory(Dir))
    return fileError(Path, "imported, but its directory could not be synced: " + EC.message());
  return Error::success();
}
/// The tables of Iface whose entries must be rewritten with ordered keys
/// before the contract runs on a store whose ordered tables are Ordered;
/// fails for a contract that does not order keys when one of its tables
/// is ordered.
Expected<std::vector<const abi::Table *>> tablesToOrder(const abi::Interface *Iface,
                                                        const std::set<std::string> &Ordered,
                                                        StringRef Store, StringRef ContractName) {
  // A null interface orders nothing and refuses nothing.
  std::vector<const abi::Table *> ToOrder;
  if (!Iface)
    return ToOrder;
  for (const abi::Table &Tbl : Iface->Tables) {
    // A table already ordered for a contract that orders keys needs nothing, and so does an
    // unordered table for a contract that does not. An unordered table for an ordering contract is
    // returned for rewriting. An ordered table for a contract that does not order keys refuses the
    // run.
    bool IsOrdered = Ordered.count(Tbl.Name) != 0;
    if (!Iface->orderedKeys() && IsOrdered)
      return fail(ExitStatus::BadStorage,
                  escaped(Store) + ": the keys of table " + Tbl.Name + " are ordered, and " +
                      escaped(ContractName) +
                      " was built by an older toolchain that does not order them: rebuild it");
    if (Iface->orderedKeys() && !IsOrdered)
      ToOrder.push_back(&Tbl);
  }
  return ToOrder;
}

/// The storage key of the entry StorageKey of Tbl, whose key is in the wire
/// encoding, with the key in the ordered key encoding.
Expected<std::string> orderedEntryKey(const abi::Interface &Iface, const abi::Table &Tbl,
                                      StringRef StorageKey, StringRef Store) {
  std::string Prefix = abi::tablePrefix(Tbl);
  // The caller passes only keys that begin with the table's prefix. Only the part after the
  // prefix, the wire-encoded key, is converted.
  StringRef Wire = StorageKey.drop_front(Prefix.size());
  auto Refuse = [&](const Twine &Why) {
    return fail(ExitStatus::BadStorage, escaped(Store) + ": cannot order the keys of table " +
                                            Tbl.Name + ": the key 0x" + toHex(Wire, true) + " " +
                                            Why);
  };
  Expected<std::string> Ordered = abi::tableKey(Iface, Tbl, Wire);
  if (!Ordered)
    return Refuse("is not a " + Tbl.Key->Name + ": " + toString(Ordered.takeError()));
  // The contract could neither read nor erase a longer one.
  if (Ordered->size() > corvane::max_key_size)
    return Refuse("would take " + Twine(Ordered->size()) + " bytes ordered, more than the " +
                  Twine(corvane::max_key_size) + " a key may have");
  return Ordered;
}

} // namespace

StorageSource::~StorageSource() = default;

// A missing key yields None, not an error.
Expected<Optional<std::string>> MemoryStorage::get(StringRef Key) {
  auto It = Entries.find(Key);
  if (It == Entries.end())
    return None;
  return It->second;
}

Expected<Optional<std::string>> MemoryStorage::keyAfter(StringRef Bound, bool Inclusive) {
  // Inclusive takes Bound itself if it is present, otherwise the next key above it.
  auto It = Inclusive ? Entries.lower_bound(Bound) : Entries.upper_bound(Bound);
  if (It == Entries.end())
    return None;
  return It->first;
}

Expected<Optional<std::string>> MemoryStorage::keyBefore(Optional<StringRef> Bound) {
  // Without a bound this is the last key overall; with one, the greatest key strictly below it. An
  // empty map, or no smaller key, gives None.
  auto It = Bound ? Entries.lower_bound(*Bound) : Entries.end();
  if (It == Entries.begin())
    return None;
  return std::prev(It)->first;
}

Error MemoryStorage::prepareFor(const abi::Interface *Iface, StringRef ContractName) {
  Expected<std::vector<const abi::Table *>> ToOrder =
      tablesToOrder(Iface, OrderedTables, "the contract's storage", ContractName);
  if (!ToOrder)
    return ToOrder.takeError();
  // Every key converts before anything changes.
  std::vector<std::pair<std::string, std::string>> Moved;
  std::vector<std::string> Old;
  for (const abi::Table *Tbl : *ToOrder) {
    std::string Prefix = abi::tablePrefix(*Tbl);
    // The keys of one table share its prefix and sort together, so the walk starts at the prefix
    // and stops at the first key without it.
    for (auto It = Entries.lower_bound(Prefix);
         It != Entries.end() && StringRef(It->first).startswith(Prefix); ++It) {
      Expected<std::string> Key =
          orderedEntryKey(*Iface, *Tbl, It->first, "the contract's storage");
      if (!Key)
        return Key.takeError();
      Old.push_back(It->first);
      Moved.emplace_back(std::move(*Key), It->second);
    }
  }
  // All old keys are erased before any new one goes in, because a converted key may equal an old
  // key still waiting to be erased.
  for (const std::string &Key : Old)
    Entries.erase(Key);
  for (auto &[Key, Value] : Moved)
    Entries.insert_or_assign(std::move(Key), std::move(Value));
  // Tables are marked ordered only once all their keys have moved.
  for (const abi::Table *Tbl : *ToOrder)
    OrderedTables.insert(Tbl->Name);
  return Error::success();
}

// A change holding a value sets the key, and one holding None erases it. Erasing an absent key
// does nothing.
void MemoryStorage::commit(const StorageChanges &Changes) {
  for (const auto &Change : Changes) {
    if (Change.second)
      Entries.insert_or_assign(Change.first, *Change.second);
    else if (auto It = Entries.find(Change.first); It != Entries.end())
      Entries.erase(It);
  }
}

//===----------------------------------------------------------------------===//
// StorageFile
//===----------------------------------------------------------------------===//

Expected<std::unique_ptr<StorageFile>> StorageFile::open(StringRef Path,
                                                         const StorageOptions &Options) {
  // Importing a text file turns it into a database; a second look finds it.
  for (int Attempt = 0;; ++Attempt) {
    // Each pass imports a text file, while a missing file or a database ends the loop. After three
    // imports that each leave text, the open fails. Example: text on attempt 0 is imported, and
    // attempt 1 finds a database and breaks.
    Expected<FileKind> Kind = classify(Path);
    if (!Kind)
      return Kind.takeError();
    if (*Kind != FileKind::Text)
      break;
    if (Attempt == 3)
      return fileError(Path, "cannot import the store: it keeps changing");
    if (Error E = importText(Path))
      return E;
  }

  unsigned Timeout = Options.LockTimeoutMs;
  sqlite3 *Db = nullptr;
  int RC = openDatabase(Path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Timeout, Db);
  // The file object takes the connection even when opening failed, so failure() can read SQLite's
  // message and the destructor closes it.
  std::unique_ptr<StorageFile> File(new StorageFile(Path.str(), Db));
  File->Timeout = Timeout;
  if (RC != SQLITE_OK)
    return File->failure("open the store");

  Expected<Layout> Found = inspect(Db, Path, Timeout);
  if (!Found)
    return Found.takeError();
  if (*Found == Layout::Foreign)
    return malformed(Path, "an SQLite database that is not a contract store");
  // Full sync is set on every connection. The write-ahead log is turned on only for a new store,
  // since SQLite records that mode in the file itself.
  if (sqlite3_exec(Db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      (*Found == Layout::Empty &&
       sqlite3_exec(Db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK))
    return File->failure("open the store");

  // The write lock, taken now, keeps every other run out until this one
  // commits or rolls back.
  if (sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return File->failure("lock the store");
  // From here on, the destructor rolls the transaction back unless commit clears Open.
  File->Open = true;
  // Another run may have made the empty store one meanwhile.
  Found = inspect(Db, Path, Timeout, File->Version);
  if (!Found)
    return Found.takeError();
  if (*Found == Layout::Empty) {
    if (sqlite3_exec(Db, Schema, nullptr, nullptr, nullptr) != SQLITE_OK)
      return File->failure("create the store");
    // A freshly created store is version 1; markOrdered raises it later.
    File->Version = WireKeysVersion;
  }
  // Each lookup statement is prepared once and reset before every use. The destructor finalizes
  // all of them.
  const std::pair<sqlite3_stmt **, const char *> Queries[] = {
      {&File->Select, "SELECT value FROM entries WHERE key = ?1"},
      {&File->After, "SELECT key FROM entries WHERE key > ?1 ORDER BY key LIMIT 1"},
      {&File->From, "SELECT key FROM entries WHERE key >= ?1 ORDER BY key LIMIT 1"},
      {&File->Before, "SELECT key FROM entries WHERE key < ?1 ORDER BY key DESC LIMIT 1"},
      {&File->Last, "SELECT key FROM entries ORDER BY key DESC LIMIT 1"}};
  for (const auto &[Statement, Sql] : Queries)
    if (sqlite3_prepare_v2(Db, Sql, -1, Statement, nullptr) != SQLITE_OK)
      return File->failure("read the store");
  return File;
}

StorageFile::~StorageFile() {
  // Statements go before the connection. sqlite3_finalize ignores a null one left by a failed
  // open.
  for (sqlite3_stmt *S : {Select, After, From, Before, Last})
    sqlite3_finalize(S);
  if (Open)
    sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(Db);
}

Error StorageFile::failure(StringRef Doing) const {
  return databaseError(Db, Path, Doing, Timeout);
}

Expected<Optional<std::string>> StorageFile::get(StringRef Key) {
  // The reset clears the previous lookup so the shared statement can run again.
  sqlite3_reset(Select);
  if (bindBytes(Select, 1, Key) != SQLITE_OK)
    return failure("read the store");
  int RC = sqlite3_step(Select);
  if (RC == SQLITE_DONE)
    return None;
  if (RC != SQLITE_ROW)
    return failure("read the store");
  // The value is copied out, because the column's bytes last only until the statement is next
  // stepped or reset.
  return columnBytes(Select, 0).str();
}

// The key a one-row key query finds, if any.
static Expected<Optional<std::string>> findKey(sqlite3_stmt *Query, Optional<StringRef> Bound,
                                               function_ref<Error()> Failure) {
  // The Last query takes no parameter, so nothing is bound when Bound is absent.
  sqlite3_reset(Query);
  if (Bound && bindBytes(Query, 1, *Bound) != SQLITE_OK)
    return Failure();
  int RC = sqlite3_step(Query);
  if (RC == SQLITE_DONE)
    return None;
  if (RC != SQLITE_ROW)
    return Failure();
  return columnBytes(Query, 0).str();
}

// Inclusive uses the >= query; otherwise the > query is used.
Expected<Optional<std::string>> StorageFile::keyAfter(StringRef Bound, bool Inclusive) {
  return findKey(Inclusive ? From : After, Bound, [&] { return failure("read the store"); });
}

Expected<Optional<std::string>> StorageFile::keyBefore(Optional<StringRef> Bound) {
  // With a bound this finds the greatest key below it; without one, the greatest key of all.
  return findKey(Bound ? Before : Last, Bound, [&] { return failure("read the store"); });
}

Error StorageFile::rewriteKeys(StringRef Prefix,
                               function_ref<Expected<std::string>(StringRef)> Convert) {
  // Every key converts before anything changes.
  std::vector<std::string> OldKeys;
  std::vector<std::pair<std::string, std::string>> Moved;
  Statement Range;
  // Scanning starts at the first key not below Prefix. Keys starting with Prefix follow one
  // another, so the loop stops at the first that does not.
  if (sqlite3_prepare_v2(Db, "SELECT key, value FROM entries WHERE key >= ?1 ORDER BY key", -1,
                         &Range.S, nullptr) != SQLITE_OK ||
      bindBytes(Range.S, 1, Prefix) != SQLITE_OK)
    return failure("read the store");
  int RC;
  while ((RC = sqlite3_step(Range.S)) == SQLITE_ROW) {
    StringRef Key = columnBytes(Range.S, 0);
    if (!Key.startswith(Prefix))
      break;
    // A key that fails to convert ends the rewrite before anything is deleted.
    Expected<std::string> NewKey = Convert(Key);
    if (!NewKey)
      return NewKey.takeError();
    OldKeys.push_back(Key.str());
    Moved.emplace_back(std::move(*NewKey), columnBytes(Range.S, 1).str());
  }
  // A step that fails part way is an error, not a short scan.
  if (RC != SQLITE_ROW && RC != SQLITE_DONE)
    return failure("read the store");

  // All the old keys go before any new one comes: the two may overlap.
  Statement Delete, Insert;
  if (sqlite3_prepare_v2(Db, "DELETE FROM entries WHERE key = ?1", -1, &Delete.S, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(Db, "INSERT INTO entries(key, value) VALUES (?1, ?2)", -1, &Insert.S,
                         nullptr) != SQLITE_OK)
    return failure("rewrite the store's keys");
  // Old keys are deleted before new ones are inserted, since inserting a key still present would
  // break the primary key.
  for (const std::string &Key : OldKeys) {
    sqlite3_reset(Delete.S);
    if (bindBytes(Delete.S, 1, Key) != SQLITE_OK || sqlite3_step(Delete.S) != SQLITE_DONE)
      return failure("rewrite the store's keys");
  }
  for (const auto &[Key, Value] : Moved) {
    sqlite3_reset(Insert.S);
    if (bindBytes(Insert.S, 1, Key) != SQLITE_OK || bindBytes(Insert.S, 2, Value) != SQLITE_OK ||
        sqlite3_step(Insert.S) != SQLITE_DONE)
      return failure("rewrite the store's keys");
  }
  return Error::success();
}

Error StorageFile::markOrdered(const std::set<std::string> &Tables) {
  // A version-1 store first gets the ordered_tables table and version 2. After that Version is 2,
  // so this happens once per file.
  if (Version != OrderedKeysVersion) {
    if (sqlite3_exec(Db, OrderedTablesSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
      return failure("save the store");
    static_assert(OrderedKeysVersion == 2, "the version the schema sets");
    Version = OrderedKeysVersion;
  }
  Statement Insert;
  // INSERT OR IGNORE lets a table that is already recorded be named again without error.
  if (sqlite3_prepare_v2(Db, "INSERT OR IGNORE INTO ordered_tables(name) VALUES (?1)", -1,
                         &Insert.S, nullptr) != SQLITE_OK)
    return failure("save the store");
  for (const std::string &Name : Tables) {
    sqlite3_reset(Insert.S);
    if (sqlite3_bind_text(Insert.S, 1, Name.data(), int(Name.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK ||
        sqlite3_step(Insert.S) != SQLITE_DONE)
      return failure("save the store");
  }
  Rewritten = true;
  return Error::success();
}

Expected<std::set<std::string>> StorageFile::orderedTables() {
  std::set<std::string> Names;
  // A version-1 store has no ordered tables, so the set stays empty and no query runs.
  if (Version == OrderedKeysVersion && readOrderedTables(Db, Names) != SQLITE_OK)
    return failure("read the store");
  return Names;
}

// All rewriting happens inside the transaction open began, so it lasts only if commit follows.
Error StorageFile::prepareFor(const abi::Interface *Iface, StringRef ContractName) {
  Expected<std::set<std::string>> Ordered = orderedTables();
  if (!Ordered)
    return Ordered.takeError();
  Expected<std::vector<const abi::Table *>> ToOrder =
      tablesToOrder(Iface, *Ordered, Path, ContractName);
  if (!ToOrder)
    return ToOrder.takeError();
  // When there is nothing to reorder, the store and its version are left untouched.
  if (ToOrder->empty())
    return Error::success();
  std::set<std::string> Names;
  for (const abi::Table *Tbl : *ToOrder) {
    if (Error E = rewriteKeys(abi::tablePrefix(*Tbl), [&](StringRef Key) {
          return orderedEntryKey(*Iface, *Tbl, Key, Path);
        }))
      return E;
    Names.insert(Tbl->Name);
  }
  // Tables are recorded as ordered only once every one of them has been rewritten.
  return markOrdered(Names);
}

Error StorageFile::commit(const StorageChanges &Changes) {
  Statement Upsert, Delete;
  // The upsert writes new and existing keys alike; a change holding None deletes instead.
  if (sqlite3_prepare_v2(Db,
                         "INSERT INTO entries(key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &Upsert.S, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(Db, "DELETE FROM entries WHERE key = ?1", -1, &Delete.S, nullptr) !=
          SQLITE_OK)
    return failure("save the store");
  for (const auto &Change : Changes) {
    sqlite3_stmt *S = Change.second ? Upsert.S : Delete.S;
    sqlite3_reset(S);
    if (bindBytes(S, 1, Change.first) != SQLITE_OK ||
        (Change.second && bindBytes(S, 2, *Change.second) != SQLITE_OK) ||
        sqlite3_step(S) != SQLITE_DONE)
      return failure("save the store");
  }
  // COMMIT ends the transaction open began and releases the write lock. Clearing Open then stops
  // the destructor from rolling back.
  if (sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure("save the store");
  Open = false;
  return Error::success();
}

//===----------------------------------------------------------------------===//
// StorageView
//===----------------------------------------------------------------------===//

Expected<Optional<std::string>> StorageView::get(StringRef Key) {
  // A recorded change, whether a set or an erasure, hides the committed value. An erasure yields
  // None without asking the source.
  auto It = Changes.find(Key);
  if (It != Changes.end())
    return It->second;
  // A view without a source acts as an empty committed store.
  if (!Source)
    return None;
  return Source->get(Key);
}

/// The least key greater than every key that begins with Prefix, if any.
static Optional<std::string> prefixEnd(StringRef Prefix) {
  // Drops trailing 0xff bytes and increments the last remaining one: "ab\xff" gives "ac", and
  // "a\x01" gives "a\x02". An empty prefix, or one of only 0xff bytes, has no such key, and None
  // then means the end of all keys.
  std::string End = Prefix.str();
  while (!End.empty() && uint8_t(End.back()) == 0xff)
    End.pop_back();
  if (End.empty())
    return None;
  End.back() = char(uint8_t(End.back()) + 1);
  return End;
}

Expected<Optional<std::string>> StorageView::seek(StringRef Prefix, StringRef Key, Seek Mode,
                                                  uint64_t MaxPassed, uint64_t &Passed) {
  // Passed counts the erased keys the search stepped over, starting from zero on every call.
  Passed = 0;
  // Seek::After and Seek::From search upward; the other modes search downward.
  bool Forward = Mode == Seek::After || Mode == Seek::From;
  bool Inclusive = Mode == Seek::From;
  // The search goes from Bound, exclusive unless Inclusive; backward
  // without a bound, from the end of all keys.
  Optional<std::string> Bound = Mode == Seek::Last ? prefixEnd(Prefix) : (Prefix + Key).str();
  for (;;) {
    // The nearest committed key, and the nearest changed one.
    Optional<std::string> Committed;
    // Without a source, only the changes are searched.
    if (Source) {
      Expected<Optional<std::string>> Found =
          Forward ? Source->keyAfter(*Bound, Inclusive)
                  : Source->keyBefore(Bound ? Optional<StringRef>(*Bound) : None);
      if (!Found)
        return Found.takeError();
      Committed = std::move(*Found);
    }
    StorageChanges::const_iterator Changed = Changes.end();
    if (Forward) {
      Changed = Inclusive ? Changes.lower_bound(*Bound) : Changes.upper_bound(*Bound);
    } else {
      auto It = Bound ? Changes.lower_bound(*Bound) : Changes.end();
      if (It != Changes.begin())
        Changed = std::prev(It);
    }

    // The nearer of the two candidates wins. On a tie the changed one is taken, because a change
    // overrides the committed entry for the same key.
    bool TakeChanged =
        Changed != Changes.end() &&
        (!Committed || (Forward ? Changed->first <= *Committed : Changed->first >= *Committed));
    Optional<std::string> Nearest = TakeChanged ? Optional<std::string>(Changed->first) : Committed;
    // Keys are sorted, so once the nearest key leaves the prefix no later one can be inside it.
    if (!Nearest || !StringRef(*Nearest).startswith(Prefix))
      return None;
    // A committed key, or a changed one holding a value, is the answer.
    if (!TakeChanged || Changed->second)
      return Nearest;
    // Erased in this transaction: search on past it.
    if (++Passed > MaxPassed)
      return None;
    // The erased key becomes an exclusive bound, so the next pass looks strictly beyond it. The
    // search gives up with None once more than MaxPassed erased keys have been passed.
    Bound = std::move(Nearest);
    Inclusive = false;
  }
}

void StorageView::record(StringRef Key, Optional<std::string> Value) {
  // ChangedBytes counts each changed key once, plus its current value. Setting "k" to "abc" adds 1
  // and 3, then setting it to "de" removes 3 and adds 2, leaving 3; erasing it afterwards leaves
  // 1.
  auto It = Changes.find(Key);
  if (It == Changes.end()) {
    It = Changes.emplace(Key.str(), None).first;
    ChangedBytes += Key.size();
  }
  if (It->second)
    ChangedBytes -= It->second->size();
  if (Value)
    ChangedBytes += Value->size();
  It->second = std::move(Value);
}

void StorageView::set(StringRef Key, StringRef Value) { record(Key, Value.str()); }

void StorageView::erase(StringRef Key) { record(Key, None); }

//===----------------------------------------------------------------------===//
// Dumping
//===----------------------------------------------------------------------===//

Error dumpStorage(StringRef Path, raw_ostream &OS) {
  // A text store is dumped without being imported, so the file stays as it is.
  Expected<FileKind> Kind = classify(Path);
  if (!Kind)
    return Kind.takeError();
  if (*Kind == FileKind::Missing)
    return fileError(Path, "no such store");

  json::OStream J(OS, 2);
  if (*Kind == FileKind::Text) {
    int FD = ::open(Path.str().c_str(), O_RDONLY | O_CLOEXEC);
    if (FD < 0)
      return errnoError(Path, "cannot open the store");
    Expected<std::string> Text = readAll(FD, Path);
    ::close(FD);
    if (!Text)
      return Text.takeError();
    Expected<TextStore> Parsed = parseText(Path, *Text);
    if (!Parsed)
      return Parsed.takeError();
    // Entries come out sorted by decoded key and in lowercase hex, so the output can differ from
    // the file's text.
    writeStore(J, Parsed->OrderedTables, [&] {
      for (const auto &Entry : Parsed->Entries)
        writeText(J, Entry.first, Entry.second);
    });
    OS << '\n';
    return Error::success();
  }

  sqlite3 *Db = nullptr;
  // Read-write, though it writes nothing: as the last connection to close,
  // it removes the write-ahead log rather than leave it behind.
  unsigned Timeout = StorageOptions().LockTimeoutMs;
  int RC = openDatabase(Path, SQLITE_OPEN_READWRITE, Timeout, Db);
  auto Close = make_scope_exit([&] { sqlite3_close_v2(Db); });
  if (RC != SQLITE_OK)
    return databaseError(Db, Path, "open the store", Timeout);
  // An empty database dumps as an empty object, since it has no entries table to read.
  Expected<Layout> Found = inspect(Db, Path, Timeout);
  if (!Found)
    return Found.takeError();
  if (*Found == Layout::Foreign)
    return malformed(Path, "an SQLite database that is not a contract store");

  // One read transaction: the dump is one state of the store.
  if (sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return databaseError(Db, Path, "read the store", Timeout);
  int Version = 0;
  Optional<std::set<std::string>> OrderedTables;
  // Only a store of this kind has a version to read. For an empty one Version stays 0 and no
  // ordered tables are listed.
  if (*Found == Layout::Ours && queryInt(Db, "PRAGMA user_version", Version) != SQLITE_OK)
    return databaseError(Db, Path, "read the store", Timeout);
  if (Version == OrderedKeysVersion) {
    OrderedTables.emplace();
    if (readOrderedTables(Db, *OrderedTables) != SQLITE_OK)
      return databaseError(Db, Path, "read the store", Timeout);
  }
  Statement All;
  // For an empty database All.S stays null, and the lambda below writes no entries.
  if (*Found == Layout::Ours &&
      sqlite3_prepare_v2(Db, "SELECT key, value FROM entries ORDER BY key", -1, &All.S, nullptr) !=
          SQLITE_OK)
    return databaseError(Db, Path, "read the store", Timeout);
  // Preset so that a dump that runs no query counts as complete.
  RC = SQLITE_DONE;
  writeStore(J, OrderedTables, [&] {
    while (All.S && (RC = sqlite3_step(All.S)) == SQLITE_ROW)
      writeText(J, columnBytes(All.S, 0), columnBytes(All.S, 1));
  });
  OS << '\n';
  // A read that fails part way leaves partial JSON in OS, but the error is still returned.
  if (RC != SQLITE_DONE)
    return databaseError(Db, Path, "read the store", Timeout);
  return Error::success();
}

} // namespace zo::engine
