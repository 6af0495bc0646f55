/*===- gcov.c - The runtime of clang's --coverage instrumentation ----------===
 *
 * Each instrumented source registers its writeout and reset functions from
 * a global constructor (llvm_gcov_init).  A contract has no files: rather
 * than write .gcda files when it ends, each writeout runs at once, as the
 * call starts, and what it would write is handed to the host as a
 * description of where the counters are (corvane_coverage_register).  A
 * host that collects coverage reads the counters when the call ends,
 * however it ends, so that calls that abort or trap count too; another
 * ignores the description.
 *
 *===----------------------------------------------------------------------===*/

#include <corvane/host.h>

#include <stddef.h>
#include <stdint.h>

typedef void (*gcov_fn)(void);

/* The file being described, and up to a buffer of its functions: a
 * source with more is described in several pieces. */
static struct corvane_coverage_file file;
static struct corvane_coverage_function functions[256];

static void flush_functions(void) {
  if (!file.data_file)
    return;
  file.functions = functions;
  corvane_coverage_register(&file, sizeof file);
  file.function_count = 0;
}

void llvm_gcda_start_file(const char *data_file, uint32_t version, uint32_t stamp) {
  size_t len = 0;
  while (data_file[len])
    ++len;
  file.data_file = data_file;
  file.data_file_len = (uint32_t)len;
  file.version = version;
  file.stamp = stamp;
  file.function_count = 0;
}

void llvm_gcda_emit_function(uint32_t ident, uint32_t lineno_checksum, uint32_t cfg_checksum) {
  if (file.function_count == sizeof functions / sizeof functions[0])
    flush_functions();
  struct corvane_coverage_function *f = &functions[file.function_count++];
  f->ident = ident;
  f->lineno_checksum = lineno_checksum;
  f->cfg_checksum = cfg_checksum;
  f->counter_count = 0;
  f->counters = NULL;
}

void llvm_gcda_emit_arcs(uint32_t counter_count, uint64_t *counters) {
  if (file.function_count == 0)
    return;
  struct corvane_coverage_function *f = &functions[file.function_count - 1];
  f->counter_count = counter_count;
  f->counters = counters;
}

void llvm_gcda_summary_info(void) {}

void llvm_gcda_end_file(void) {
  flush_functions();
  file.data_file = NULL;
}

/* The reset functions, for __gcov_reset; past the table's end, sources
 * are still described but not reset. */
static gcov_fn resets[512];
static size_t reset_count;

void llvm_gcov_init(gcov_fn writeout, gcov_fn reset) {
  if (reset && reset_count < sizeof resets / sizeof resets[0])
    resets[reset_count++] = reset;
  if (writeout)
    writeout();
}

/* Zeroes the counters: the host reads what they count from here on. */
void __gcov_reset(void) {
  for (size_t i = 0; i < reset_count; ++i)
    resets[i]();
}

/* The host reads the counters when the call ends: there is nothing to
 * write before. */
void __gcov_dump(void) {}
