//===- StorageTest.cpp - The store under concurrent, killed and old runs --===//

#include "CtrrunTest.h"

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Declared here for posix_spawn below, which passes it so the child inherits this process's
// environment.
extern char **environ;

namespace zotest {
namespace {

using ::testing::HasSubstr;

// Input: a recipient key and an amount, "b1" or "c*" (everything).  Moves
// the amount from the 4-byte balance under "a" to the recipient's and
// writes "ok", or aborts when "a" holds too little.
const char Transfer[] = R"(
  (data (i32.const 200) "a")
  (data (i32.const 300) "insufficient")
  (func $balance (param $key i32) (param $at i32)
    (drop (call $storage_get (local.get $key) (i32.const 1) (local.get $at) (i32.const 4))))
  (func (export "apply") (local $amount i32) (local $a i32)
    (drop (call $read_input))
    (call $balance (i32.const 200) (i32.const 100))
    (call $balance (i32.const 0) (i32.const 104))
    (local.set $a (i32.load (i32.const 100)))
    (local.set $amount
      (if (result i32) (i32.eq (i32.load8_u (i32.const 1)) (i32.const 0x2a))
        (then (local.get $a))
        (else (i32.sub (i32.load8_u (i32.const 1)) (i32.const 0x30)))))
    (if (i32.or (i32.eqz (local.get $amount)) (i32.lt_u (local.get $a) (local.get $amount)))
      (then (call $abort (i32.const 300) (i32.const 12))))
    (i32.store (i32.const 100) (i32.sub (local.get $a) (local.get $amount)))
    (i32.store (i32.const 104) (i32.add (i32.load (i32.const 104)) (local.get $amount)))
    (call $storage_set (i32.const 200) (i32.const 1) (i32.const 100) (i32.const 4))
    (call $storage_set (i32.const 0) (i32.const 1) (i32.const 104) (i32.const 4))
    (call $output_write (i32.const 400) (i32.const 2)))
  (data (i32.const 400) "ok")
)";

// The 4-byte balances in a store's dump, by one-letter key.
std::map<char, uint32_t> balances(const std::string &dump) {
  std::map<char, uint32_t> result;
  // Matches only one-byte keys (two hex digits) holding four-byte values (eight hex digits), so
  // entries such as "ff00": "" are skipped.
  std::regex entry("\"([0-9a-f]{2})\": \"([0-9a-f]{8})\"");
  for (std::sregex_iterator it(dump.begin(), dump.end(), entry), end; it != end; ++it) {
    // stoul reads the hex as a big-endian number, but the store holds the bytes i32.store wrote,
    // low byte first; the swap turns "1e000000" (0x1e000000) into 30, and the key "61" becomes
    // 'a'.
    uint32_t value = std::stoul((*it)[2], nullptr, 16);
    result[char(std::stoi((*it)[1], nullptr, 16))] = __builtin_bswap32(value);
  }
  return result;
}

// Runs `count` calls with the input `inputs[i % size]` at once; returns how
// many ended with each exit status.
std::map<int, int> runConcurrently(const fs::path &dir, const std::string &module, int count,
                                   const std::vector<std::string> &inputs) {
  std::string script;
  // Each call runs in a background subshell, and "$0" is CTRRUN_PATH, passed as the shell's $0
  // below. All calls append their standard error to one file, and each exit status goes to its own
  // file so the statuses can be counted after the wait.
  for (int i = 0; i < count; ++i)
    script += "(\"$0\" --storage=s.db " + module + " " + inputs[i % inputs.size()] +
              " >/dev/null 2>>errors; echo $? >status." + std::to_string(i) + ") &\n";
  // The shell exits only after every background call has ended, so all status files exist when
  // they are read.
  script += "wait\n";
  RunResult r = runProcess("/bin/sh", {"-c", script, CTRRUN_PATH}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<int, int> statuses;
  for (int i = 0; i < count; ++i) {
    fs::path file = dir / ("status." + std::to_string(i));
    ++statuses[std::stoi(readFile(file))];
    // Removed so that a later batch in the same directory cannot count a stale status.
    fs::remove(file);
  }
  return statuses;
}

// Every call holds the store from its first read to its commit: no
// success is lost, and no balance is spent twice.
TEST_F(CtrrunTest, ConcurrentCallsAreSerialised) {
  std::string module = wasm("transfer", contract(Transfer));
  writeFile(dir() / "s.db", R"({"61": "1e000000"})"); // a: 30
  // Fifty transfers of 1 from a balance of 30: if two runs read the same balance, both could
  // succeed and more than 30 would report success.
  std::map<int, int> statuses = runConcurrently(dir(), module, 50, {"b1"});
  // Exactly 30 succeed, and the other 20 find "a" too low and abort, which ctrrun reports as
  // status 7.
  EXPECT_EQ(statuses, (std::map<int, int>{{0, 30}, {7, 20}})) << readFile(dir() / "errors");
  EXPECT_EQ(balances(storage("s.db")), (std::map<char, uint32_t>{{'a', 0}, {'b', 30}}));

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(dir() / "s.db");
    // The earlier store is removed first, so the new text goes to a fresh file and not over the
    // previous round's store.
    writeFile(dir() / "s.db", R"({"61": "64000000"})"); // a: 100
    // Each call moves all of a's 100. The call that commits second sees a balance of 0, so its
    // amount is 0 and it aborts.
    statuses = runConcurrently(dir(), module, 2, {"b*", "c*"});
    EXPECT_EQ(statuses, (std::map<int, int>{{0, 1}, {7, 1}}));
    // operator[] yields 0 for a recipient that was never written, so the checks hold whichever
    // call won. The product is zero only if one of b and c got nothing.
    std::map<char, uint32_t> after = balances(storage("s.db"));
    EXPECT_EQ(after['a'], 0u);
    EXPECT_EQ(after['b'] + after['c'], 100u);
    EXPECT_EQ(after['b'] * after['c'], 0u);
  }
}

// A run that cannot get the store in time fails and changes nothing.
TEST_F(CtrrunTest, ALockedStoreFailsAfterTheTimeout) {
  std::string module = wasm("transfer", contract(Transfer));
  writeFile(dir() / "s.db", R"({"61": "0a000000"})");
  // This first run turns the text store into a database (see the next test), so the sqlite3
  // connection below opens the store itself and not its text.
  ASSERT_EQ(ctrrun({"--storage=s.db", module, "b1"}).status, 0);
  std::string before = storage("s.db");
  // Takes the database's write lock with BEGIN IMMEDIATE, then creates the marker file and holds
  // the lock for 10 seconds, far longer than the 300 ms timeout.
  const char *holder = "import sqlite3, sys, time\n"
                       "c = sqlite3.connect('s.db', isolation_level=None)\n"
                       "c.execute('BEGIN IMMEDIATE')\n"
                       "open('locked', 'w').close()\n"
                       "time.sleep(10)\n";
  // Polling for the marker makes ctrrun start only once the lock is held; $0 is CTRRUN_PATH and $1
  // the holder's source. The holder is killed before the script exits, which releases the lock,
  // and the script exits with ctrrun's status.
  std::string script = std::string("python3 -c \"$1\" & holder=$!\n") +
                       "while [ ! -e locked ]; do sleep 0.05; done\n"
                       "\"$0\" --lock-timeout=300 --storage=s.db " +
                       module +
                       " b1\n"
                       "status=$?\nkill $holder\nexit $status\n";
  RunResult r = runProcess("/bin/sh", {"-c", script, CTRRUN_PATH, holder}, dir());
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, "ctrrun: s.db: the store is in use by another run; gave up after 300 ms\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(storage("s.db"), before);
  // With the holder gone the same call succeeds, so the failure above came from the lock and not
  // from the store.
  EXPECT_EQ(ctrrun({"--storage=s.db", module, "b1"}).status, 0);
}

// A store in the text format is imported on first use, its text kept
// beside it; other files are refused and left alone.
TEST_F(CtrrunTest, TextStoresAreImportedAndKept) {
  std::string module = wasm("transfer", contract(Transfer));
  // Uppercase hex and loose spacing; the dump below shows the normalised form, in which "ff00"
  // keeps its empty value.
  const std::string text = "{ \"61\": \"0A000000\",\n  \"ff00\": \"\" }";
  writeFile(dir() / "s.json", text);
  const std::string dump = "{\n  \"61\": \"0a000000\",\n  \"ff00\": \"\"\n}\n";
  EXPECT_EQ(storage("s.json"), dump);
  EXPECT_EQ(readFile(dir() / "s.json"), text) << "dumping changed the store";

  // The extra argument makes this a usage error, status 1.
  EXPECT_EQ(ctrrun({"--storage=s.json", module, "b9", "extra"}).status, 1);
  EXPECT_EQ(readFile(dir() / "s.json"), text) << "a usage error reached the store";
  // "b*" moves all of a's 10 to b, so a becomes 00000000 and b 0a000000, and the original text is
  // kept as s.json.orig.
  EXPECT_EQ(ctrrun({"--storage=s.json", module, "b*"}).status, 0);
  EXPECT_EQ(readFile(dir() / "s.json.orig"), text);
  EXPECT_EQ(storage("s.json"), "{\n  \"61\": \"00000000\",\n  \"62\": \"0a000000\",\n  \"ff00\": "
                               "\"\"\n}\n");
  // Text written over the store again is imported again, the first text
  // kept; a call that fails imports too.
  writeFile(dir() / "s.json", "{}");
  // With no "a" in the store the transfer aborts with status 7, yet the import still happens;
  // because s.json.orig exists, the new text goes to s.json.orig.1.
  EXPECT_EQ(ctrrun({"--storage=s.json", module, "b1"}).status, 7);
  EXPECT_EQ(readFile(dir() / "s.json.orig"), text);
  EXPECT_EQ(readFile(dir() / "s.json.orig.1"), "{}");
  EXPECT_EQ(storage("s.json"), "{}\n");

  // Wherever the text is, whatever its directory is called.
  fs::create_directory(dir() / "p%d");
  writeFile(dir() / "p%d" / "s.json", text);
  // 10 - 1 leaves a at 9 and b at 1, and the kept text lands in p%d beside the store.
  EXPECT_EQ(ctrrun({"--storage=p%d/s.json", module, "b1"}).status, 0);
  EXPECT_EQ(storage("p%d/s.json"),
            "{\n  \"61\": \"09000000\",\n  \"62\": \"01000000\",\n  \"ff00\": \"\"\n}\n");
  EXPECT_EQ(readFile(dir() / "p%d" / "s.json.orig"), text);

  // An empty file is an empty store.
  writeFile(dir() / "empty.db", "");
  EXPECT_EQ(storage("empty.db"), "{}\n");

  struct Case {
    const char *name, *sql, *message;
  } refused[] = {
      {"other.db", "CREATE TABLE t(x)",
       "malformed storage file: an SQLite database that is not a contract store"},
      {"newer.db",
       "CREATE TABLE entries(key BLOB PRIMARY KEY, value BLOB); PRAGMA application_id = "
       "1517245300; PRAGMA user_version = 3",
       "malformed storage file: store format version 3 is not supported"},
  };
  // Each file is made from the case's SQL by Python's sqlite3 module. A call and a dump must then
  // both refuse it with status 3, print nothing and leave its bytes as they were.
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    RunResult made =
        runProcess("/usr/bin/env",
                   {"python3", "-c",
                    "import sqlite3, sys; sqlite3.connect(sys.argv[1]).executescript(sys.argv[2])",
                    c.name, c.sql},
                   dir());
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = readFile(dir() / c.name);
    for (const Args &args : {Args{"--storage=" + std::string(c.name), module, "b1"},
                             Args{"--dump-storage=" + std::string(c.name)}}) {
      RunResult r = ctrrun(args);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "ctrrun: " + std::string(c.name) + ": " + c.message + "\n");
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(readFile(dir() / c.name), bytes);
  }
  // A damaged database: a valid header over garbage.
  std::string damaged = readFile(dir() / "s.json");
  // By now the runs above have imported s.json into a database. replace keeps its first 100 bytes,
  // the SQLite file header, and puts 3000 0x5a bytes after them.
  damaged.replace(100, 3000, std::string(3000, '\x5a'));
  writeFile(dir() / "damaged.db", damaged);
  RunResult r = ctrrun({"--storage=damaged.db", module, "b1"});
  EXPECT_EQ(r.status, 3);
  // Only the prefix is fixed; the rest of the message depends on what the damage trips.
  EXPECT_THAT(r.err, HasSubstr("ctrrun: damaged.db: malformed storage file: "));

  r = ctrrun({"--dump-storage=missing.db"});
  // A missing store gives status 2, apart from the malformed-file status 3.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ctrrun: missing.db: no such store\n");
  // A module next to --dump-storage is a usage error, status 1.
  r = ctrrun({"--dump-storage=s.json", module});
  EXPECT_EQ(r.status, 1);
}

// Starts exe with args in cwd without waiting and returns the child's pid. The shell's $0 is "sh"
// and $1 the directory. After cd, shift drops the directory so "$@" is exe and its args. exec then
// replaces the shell, so the pid becomes the program's own and a signal sent to it reaches that
// program. All output is discarded.
pid_t spawn(const std::string &exe, const Args &args, const fs::path &cwd) {
  std::vector<char *> argv;
  std::string chdirTo = cwd.string();
  std::vector<std::string> all = {
      "/bin/sh", "-c",    "cd \"$1\" && shift && exec \"$@\" 2>/dev/null >/dev/null",
      "sh",      chdirTo, exe};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, which outlive the posix_spawn call.
  for (std::string &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Input: one byte.  Stores 64 entries of 1 KiB filled with that byte.
const char WriteMany[] = R"(
  (func (export "apply") (local $i i32)
    (drop (call $read_input))
    (i32.store8 (i32.const 100) (i32.const 0x6b))
    (drop (call $memset (i32.const 1024) (i32.load8_u (i32.const 0)) (i32.const 1024)))
    (loop $next
      (i32.store8 (i32.const 101) (local.get $i))
      (call $storage_set (i32.const 100) (i32.const 2) (i32.const 1024) (i32.const 1024))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $next (i32.lt_u (local.get $i) (i32.const 64)))))
)";

// A run killed at any moment leaves the store as it was before the run or
// after it, never a mix.
TEST_F(CtrrunTest, AKilledRunLeavesOneStateOrTheOther) {
  std::string module = wasm("many", contract(WriteMany));
  // Returns the distinct fill bytes, as hex, of every entry whose key starts with 0x6b, with the
  // dump's line count: 64 entry lines plus the two brace lines give 66.
  auto values = [&] {
    std::set<std::string> found;
    std::regex entry("\"6b[0-9a-f]{2}\": \"([0-9a-f]{2})");
    std::string dump = storage("s.db");
    for (std::sregex_iterator it(dump.begin(), dump.end(), entry), end; it != end; ++it)
      found.insert((*it)[1]);
    return std::make_pair(found, std::count(dump.begin(), dump.end(), '\n'));
  };
  // Run "0" writes all 64 entries, so the timed run "1" overwrites a full store, as every killed
  // run does.
  ASSERT_EQ(ctrrun({"--storage=s.db", module, "0"}).status, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ctrrun({"--storage=s.db", module, "1"}).status, 0);
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();

  std::mt19937 random(20261211);
  // Kill delays range from 0 to 1.25 times the timed run, so some kills land after the run has
  // ended. The fixed seed repeats the draws, though their range follows the measured time.
  std::uniform_int_distribution<long> delay(0, took + took / 4);
  char last = '1';
  for (int round = 0; round < 40; ++round) {
    char next = char('a' + round % 26);
    long wait = delay(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(wait) +
                 " us");
    pid_t pid = spawn(CTRRUN_PATH, {"--storage=s.db", module, std::string(1, next)}, dir());
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    // A kill that lands before the shell's exec stops ctrrun from starting at all; the store then
    // stays as before, which also passes.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    auto [found, lines] = values();
    // One fill byte across all entries means no two runs are mixed, and 66 lines means no entry
    // was lost or added.
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(lines, 66);
    std::string value = *found.begin();
    char now = char(std::stoi(value, nullptr, 16));
    ASSERT_TRUE(now == last || now == next) << value;
    last = now;
  }
  // After all the kills an unkilled run still commits, and every entry becomes 'z', hex 7a.
  EXPECT_EQ(ctrrun({"--storage=s.db", module, "z"}).status, 0);
  EXPECT_EQ(values().first, std::set<std::string>{"7a"});
}

} // namespace
} // namespace zotest
