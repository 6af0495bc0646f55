/*===- zofuzz.c - The runtime of fuzzing instrumentation ------------------===
 *
 * zo++ -fuzz compiles contracts with clang's inline 8-bit edge counters and
 * with the fuzzhooks pass, which passes the operands of integer
 * comparisons and switches to the __zofuzz_trace_* functions below.  Both
 * stay in the contract's memory: the counters where the compiler put them,
 * the comparisons in one table.  Each call names both to the host once, from
 * the counters' constructor (or the first comparison), so a comparison costs
 * no host call; a fuzzer reads them after the call.
 *
 *===----------------------------------------------------------------------===*/

#include <corvane/host.h>

#include <stdint.h>

static struct corvane_fuzz_table table = {0, CORVANE_FUZZ_COMPARISONS, {{0, 0, 0, 0}}};
/* Each call runs in a fresh instance: this starts at 0 on every call. */
static int table_named;

static void name_table(void) {
  table_named = 1;
  corvane_fuzz_comparisons(&table, sizeof table);
}

/* Called by the constructor clang adds to each instrumented object, with
 * the bounds of the linked counter section: the same for every object. */
void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *end) {
  corvane_fuzz_counters(start, (uint32_t)(end - start));
  if (!table_named)
    name_table();
}

static void record(uint64_t a, uint64_t b, uint32_t bytes, uint32_t constant) {
  if (!table_named)
    name_table();
  struct corvane_fuzz_comparison *r = &table.records[table.written % CORVANE_FUZZ_COMPARISONS];
  r->a = a;
  r->b = b;
  r->bytes = bytes;
  r->constant = constant;
  ++table.written;
}

/* Equal operands teach a fuzzer nothing: the branch is taken already. */
#define TRACE(bytes, type)                                                                         \
  void __zofuzz_trace_cmp##bytes(type a, type b) {                                                 \
    if (a != b)                                                                                    \
      record(a, b, bytes, 0);                                                                      \
  }                                                                                                \
  void __zofuzz_trace_const_cmp##bytes(type constant, type value) {                                \
    if (constant != value)                                                                         \
      record(constant, value, bytes, 1);                                                           \
  }

TRACE(1, uint8_t)
TRACE(2, uint16_t)
TRACE(4, uint32_t)
TRACE(8, uint64_t)

/* cases: the number of cases, the value's width in bits, then each case's
 * value, zero-extended. */
void __zofuzz_trace_switch(uint64_t value, const uint64_t *cases) {
  uint32_t bytes = (uint32_t)(cases[1] / 8);
  for (uint64_t i = 0; i < cases[0]; ++i)
    if (cases[2 + i] != value)
      record(cases[2 + i], value, bytes, 1);
}
