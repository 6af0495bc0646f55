//===- TierTest.cpp - Traps and limits, the same on both tiers ------------===//
//
// One module traps in the way its input names; the staged ctrrun runs it in
// the interpreter and natively (compiled on first run), and both must end
// each call alike: status, message, output and instruction count.
//
//===----------------------------------------------------------------------===//

#include "CtrrunTest.h"

namespace zotest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char NoActions[] =
    R"({"version": 1, "message": "", "actions": [], "structs": [], "tables": []})";

struct Trap {
  char input;
  const char *what;
  const char *body; // the case's code
  const char *message;
};

// The cases, each a function $cL that apply calls for the input letter L,
// 'a' first.
const Trap Cases[] = {
    {'a', "unreachable", "unreachable", "trap in apply: unreachable executed"},
    {'b', "divide by zero",
     "(drop (i32.div_u (i32.const 1) (i32.sub (local.get $n) (local.get $n))))",
     "trap in apply: integer divide by zero"},
    {'c', "signed division overflow",
     "(drop (i64.div_s (i64.const 0x8000000000000000) (i64.const -1)))",
     "trap in apply: integer overflow"},
    {'d', "float to int overflow", "(drop (i32.trunc_f32_s (f32.const 3e9)))",
     "trap in apply: integer overflow"},
    {'e', "NaN to int", "(drop (i64.trunc_f64_u (f64.div (f64.const 0) (f64.const 0))))",
     "trap in apply: invalid conversion to integer"},
    {'f', "load at the last word", "(drop (i32.load (i32.const 65532)))", nullptr},
    {'g', "load past the end", "(drop (i32.load (i32.const 65533)))",
     "trap in apply: out of bounds memory access"},
    {'h', "store past the end", "(i64.store offset=65535 (i32.const 1) (i64.const 1))",
     "trap in apply: out of bounds memory access"},
    {'i', "load far away", "(drop (i32.load offset=4294967295 (i32.const 4294967295)))",
     "trap in apply: out of bounds memory access"},
    {'j', "indirect call of the wrong type", "(call_indirect (type $v) (i32.const 0))",
     "trap in apply: invalid indirect call"},
    {'k', "null table entry", "(drop (call_indirect (type $ii) (i32.const 0) (i32.const 2)))",
     "trap in apply: invalid indirect call"},
    {'l', "past the table", "(drop (call_indirect (type $ii) (i32.const 0) (i32.const 7)))",
     "trap in apply: invalid indirect call"},
    {'m', "stack exhaustion", "(drop (call $deeper (i32.const 0)))",
     "trap in apply: call stack exhausted"},
    {'n', "memory.grow past the host's limit",
     "(if (i32.ne (memory.grow (i32.const 5000)) (i32.const -1)) (then unreachable))", nullptr},
    {'o', "a host fault", "(call $output_write (i32.const 65530) (i32.const 7))",
     "trap in apply: env.corvane_output_write: out of bounds memory access: [65530, 65537) is "
     "outside the memory's 65536 bytes"},
    {'p', "table.grow",
     "(if (i32.ne (table.grow 0 (ref.null func) (i32.const 2)) (i32.const 3)) (then unreachable))",
     nullptr},
    {'q', "memory.fill past the end",
     "(memory.fill (i32.const 65000) (i32.const 0) (i32.const 1000))",
     "trap in apply: out of bounds memory access"},
};

class TierTest : public CtrrunTest {
protected:
  static RunResult run(const fs::path &dir, Args args) {
    return runProcess(CTRRUN_PATH, args, dir);
  }

  // The module with every case's function, and apply dispatching to them.
  std::string trapsModule() const {
    std::string functions;
    for (const Trap &t : Cases)
      functions += "  (func $c" + std::string(1, t.input) + " (local $n i32) " + t.body + ")\n";
    // Block n of the br_table runs case n, then leaves.
    std::string dispatch = "(block $done\n";
    for (size_t i = 0; i <= std::size(Cases); ++i)
      dispatch += "(block ";
    dispatch += "(br_table";
    for (size_t i = 0; i <= std::size(Cases); ++i)
      dispatch += " " + std::to_string(i);
    dispatch += " (i32.sub (call $byte (i32.const 0)) (i32.const 97))))";
    for (size_t i = 0; i < std::size(Cases); ++i)
      dispatch += " (call $c" + std::string(1, Cases[i].input) + ") (br $done))";
    dispatch += ")";
    return contract(functions + R"(
  (type $ii (func (param i32) (result i32)))
  (type $v (func))
  (table 3 funcref)
  (elem (i32.const 0) $id $nothing)
  (func $id (param i32) (result i32) (local.get 0))
  (func $nothing)
  (func $deeper (param i32) (result i32) (call $deeper (i32.add (local.get 0) (i32.const 1))))
  (func $byte (param i32) (result i32) (i32.load8_u (local.get 0)))
  (func (export "apply") (local $n i32)
    (local.set $n (call $read_input))
    )" + dispatch + R"(
    (call $output_write (i32.const 0) (local.get $n)))
)");
  }
};

TEST_F(TierTest, TrapsAreTheSameOnBothTiers) {
  std::string module = wasm("traps", trapsModule());
  for (const Trap &t : Cases) {
    SCOPED_TRACE(t.what);
    std::string input(1, t.input);
    RunResult interp = run(dir(), {"--tier=interp", module, input});
    RunResult native = run(dir(), {"--tier=native", module, input});
    EXPECT_EQ(native.status, interp.status);
    EXPECT_EQ(native.out, interp.out);
    // Native code prints no backtrace.
    size_t trace = interp.err.find("\n  at #");
    EXPECT_EQ(native.err,
              trace == std::string::npos ? interp.err : interp.err.substr(0, trace + 1));
    if (t.message) {
      EXPECT_EQ(interp.status, 6);
      EXPECT_THAT(interp.err, HasSubstr("\nctrrun: " + std::string(t.message) + "\n"));
    } else {
      EXPECT_EQ(interp.status, 0) << interp.err;
    }
  }
}

// A module that cannot be instantiated, or that native code does not run,
// is refused in the same words on both tiers.
TEST_F(TierTest, RefusalsAreTheSameOnBothTiers) {
  const std::pair<const char *, std::string> modules[] = {
      {"data past the memory", contract(R"((data (i32.const 65534) "abcd") )" + std::string(Echo))},
      {"element past the table",
       contract(R"((table 1 funcref) (elem (i32.const 1) $read_input) )" + std::string(Echo))},
      {"vector code", contract(R"((func (export "apply") (drop (v128.const i64x2 1 2))))")},
      {"memory of 5000 pages", "(module (memory 5000) (func (export \"apply\")))"},
  };
  for (const auto &[what, wat] : modules) {
    SCOPED_TRACE(what);
    std::string module = wasm("refused", wat);
    RunResult interp = run(dir(), {"--tier=interp", module, "x"});
    RunResult native = run(dir(), {"--tier=native", module, "x"});
    EXPECT_EQ(interp.status, 5) << interp.err;
    EXPECT_EQ(native.status, interp.status);
    EXPECT_EQ(native.err, interp.err);
    RunResult compiled = runProcess(fs::path(CTRRUN_PATH).parent_path() / "wamrc",
                                    {"-o", "refused.aot", module}, dir());
    if (compiled.status == 0) {
      std::string err = run(dir(), {"refused.aot", "x"}).err;
      EXPECT_EQ(err.replace(err.find(".aot"), 4, ".wasm"), interp.err);
    }
  }
}

// The limit admits exactly the instructions a call needs, on both tiers,
// and the call one short ends at the limit with nothing stored.
TEST_F(TierTest, TheLimitIsExactOnBothTiers) {
  std::string module = wasm("count", contract(R"(
  (func (export "apply") (local $i i32)
    (local.set $i (call $read_input))
    (loop $again
      (call $storage_set (i32.const 0) (i32.const 1) (i32.const 0) (i32.const 1))
      (br_if $again (local.tee $i (i32.sub (local.get $i) (i32.const 1)))))
    (call $output_write (i32.const 0) (i32.const 1)))
)"));
  for (const char *schedule : {"--schedule=default", "--schedule=weighted"}) {
    SCOPED_TRACE(schedule);
    RunResult full = run(dir(), {schedule, "--tier=interp", module, "xxxxxxxxxx"});
    ASSERT_EQ(full.status, 0) << full.err;
    long long needed = instructions(full);
    for (const char *tier : {"--tier=interp", "--tier=native"}) {
      SCOPED_TRACE(tier);
      std::error_code ec;
      fs::remove(dir() / "s.db", ec);
      Args base = {schedule, tier, "--storage=s.db"};
      Args exact = base, short_ = base;
      exact.insert(exact.end(),
                   {"--max-instructions=" + std::to_string(needed), module, "xxxxxxxxxx"});
      short_.insert(short_.end(),
                    {"--max-instructions=" + std::to_string(needed - 1), module, "xxxxxxxxxx"});
      RunResult r = run(dir(), short_);
      EXPECT_EQ(r.status, 8);
      EXPECT_EQ(r.err, "instructions: " + std::to_string(needed - 1) +
                           "\nctrrun: apply exceeded the limit of " + std::to_string(needed - 1) +
                           " instructions\n");
      EXPECT_EQ(storage("s.db"), "{}\n");
      r = run(dir(), exact);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(instructions(r), needed);
    }
  }
}

// Code that runs past the limit before its next check cannot reach the
// host: the log call after it is refused, on both tiers.
TEST_F(TierTest, NoHostCallRunsPastTheLimit) {
  std::string straight;
  for (int i = 0; i < 20; ++i)
    straight += "(drop (i32.const 0)) ";
  std::string module = wasm("late", contract(R"(
  (data (i32.const 0) "hi")
  (func (export "apply") )" + straight + R"((call $log (i32.const 0) (i32.const 2))))"));
  for (const char *tier : {"--tier=interp", "--tier=native"}) {
    SCOPED_TRACE(tier);
    RunResult full = run(dir(), {tier, module});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_THAT(full.err, StartsWith("log: hi\n"));
    RunResult r = run(dir(), {tier, "--max-instructions=5", module});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "instructions: 5\nctrrun: apply exceeded the limit of 5 instructions\n");
  }
}

// A -jit container is compiled on its first run into the cache, and run
// from there after; an entry that is damaged or made from another module
// is compiled anew.  A plain container runs in the interpreter.
TEST_F(TierTest, JitContainersAreCompiledOnceIntoTheCache) {
  const std::string jit = ctrx("jit", contract(Echo), NoActions, {"-jit"});
  const std::string other = ctrx("other", contract(R"(
  (func (export "apply") (call $output_write (i32.const 1) (call $read_input)))
)"),
                                 NoActions, {"-jit"});
  const std::string plain = ctrx("plain", contract(Echo), NoActions);
  const fs::path cache = dir() / "cache" / "corvane";
  const Args env = {"XDG_CACHE_HOME=" + (dir() / "cache").string()};
  auto call = [&](const std::string &container) {
    RunResult r = runProcess(CTRRUN_PATH, {container, "abc"}, dir(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  auto entries = [&] {
    std::vector<fs::path> found;
    if (fs::exists(cache))
      for (const fs::directory_entry &e : fs::directory_iterator(cache))
        found.push_back(e.path());
    return found;
  };

  EXPECT_EQ(call(plain), "abc");
  EXPECT_TRUE(entries().empty());

  EXPECT_EQ(call(jit), "abc");
  std::vector<fs::path> made = entries();
  ASSERT_EQ(made.size(), 1u);
  const fs::path entry = made[0];
  EXPECT_EQ(entry.extension(), ".aot");
  const std::string image = readFile(entry);
  const auto written = fs::last_write_time(entry);
  EXPECT_EQ((fs::status(cache).permissions() & fs::perms::all), fs::perms::owner_all);

  // The second run compiles nothing: the entry stays as it was.
  EXPECT_EQ(call(jit), "abc");
  EXPECT_EQ(fs::last_write_time(entry), written);
  EXPECT_EQ(entries().size(), 1u);

  std::string damaged = image;
  damaged[damaged.size() / 2] ^= 1;
  for (const std::string &bad : {damaged, image.substr(0, 100), std::string()}) {
    writeFile(entry, bad);
    EXPECT_EQ(call(jit), "abc");
    EXPECT_EQ(readFile(entry), image);
  }

  // Another module's image under this module's name.
  EXPECT_EQ(call(other), std::string("bc\0", 3));
  ASSERT_EQ(entries().size(), 2u);
  for (const fs::path &e : entries())
    if (e != entry)
      fs::copy_file(e, entry, fs::copy_options::overwrite_existing);
  EXPECT_EQ(call(jit), "abc");
  EXPECT_EQ(readFile(entry), image);
}

} // namespace
} // namespace zotest
