/*===- corvane/host.h - The Corvane host interface -------------------------===
 *
 * The functions a contract may import from its host, all from the module
 * "env".  Pointers and lengths are 32-bit; every pointer names bytes in the
 * contract's exported linear memory "memory".  The host runs the contract by
 * calling its export `apply`, which takes and returns nothing.
 *
 * A call is a transaction: storage changes made during a call that aborts
 * or traps are discarded.
 *
 *===----------------------------------------------------------------------===*/

#ifndef CORVANE_HOST_H
#define CORVANE_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__wasm__)
#define CORVANE_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))
#else /* declarations only, for code that shares the SDK's headers natively */
#define CORVANE_IMPORT(name)
#endif

/* Call input: the bytes the caller sent with this call. */
CORVANE_IMPORT(corvane_input_size) uint32_t corvane_input_size(void);
/* Copies min(len, input size) bytes of the input to buf; returns that count. */
CORVANE_IMPORT(corvane_input_read) uint32_t corvane_input_read(void *buf, uint32_t len);

/* Call output: each write appends to what the caller receives. */
CORVANE_IMPORT(corvane_output_write) void corvane_output_write(const void *data, uint32_t len);

/* Storage: the contract's persistent key-value store; keys and values are
 * arbitrary bytes.  get copies min(buf_len, value size) bytes of the value
 * and returns the value's size, or -1 when the key is absent. */
CORVANE_IMPORT(corvane_storage_get)
int32_t corvane_storage_get(const void *key, uint32_t key_len, void *buf, uint32_t buf_len);
CORVANE_IMPORT(corvane_storage_set)
void corvane_storage_set(const void *key, uint32_t key_len, const void *value, uint32_t value_len);
CORVANE_IMPORT(corvane_storage_erase) void corvane_storage_erase(const void *key, uint32_t key_len);

/* Ordered storage: among the keys that begin with `prefix`, finds the one
 * nearest to prefix + `key` in the direction `mode` says, comparing keys as
 * unsigned bytes.  Copies min(buf_len, size) bytes of that key, without the
 * prefix, to buf and returns its size without the prefix, or -1 when there
 * is none.  Modes:
 *   CORVANE_SEEK_AFTER   the first key after prefix + key
 *   CORVANE_SEEK_FROM    the first key at or after prefix + key
 *   CORVANE_SEEK_BEFORE  the last key before prefix + key
 *   CORVANE_SEEK_LAST    the last key of all (key is ignored)
 * Any other mode traps.  Changes the call made so far are seen. */
#define CORVANE_SEEK_AFTER 0u
#define CORVANE_SEEK_FROM 1u
#define CORVANE_SEEK_BEFORE 2u
#define CORVANE_SEEK_LAST 3u
CORVANE_IMPORT(corvane_storage_next)
int32_t corvane_storage_next(const void *prefix, uint32_t prefix_len, const void *key,
                             uint32_t key_len, uint32_t mode, void *buf, uint32_t buf_len);

/* Diagnostics and events: a log line, and a named event with a payload. */
CORVANE_IMPORT(corvane_log) void corvane_log(const char *text, uint32_t len);
CORVANE_IMPORT(corvane_emit_event)
void corvane_emit_event(const char *name, uint32_t name_len, const void *data, uint32_t data_len);

/* Ends the call with a message; never returns.  The runtime defines it: it
 * logs the output of stdout and stderr that is still unfinished, then calls
 * the host's corvane_abort. */
__attribute__((noreturn)) void corvane_abort(const char *message, uint32_t len);

/* Identity: copies min(len, size) bytes of the caller's account name to buf
 * and returns the name's size. */
CORVANE_IMPORT(corvane_caller) uint32_t corvane_caller(char *buf, uint32_t len);
/* 1 when the call carries the authorization of `account`, else 0. */
CORVANE_IMPORT(corvane_has_auth) int32_t corvane_has_auth(const char *account, uint32_t len);

/* Call context: copies min(len, size) bytes of the contract's own account
 * name to buf and returns the name's size; the height of the block the
 * call is in, and its time in seconds since 1970-01-01 UTC. */
CORVANE_IMPORT(corvane_self) uint32_t corvane_self(char *buf, uint32_t len);
CORVANE_IMPORT(corvane_block_height) uint64_t corvane_block_height(void);
CORVANE_IMPORT(corvane_block_time) uint64_t corvane_block_time(void);

/* Hashes: write the 32-byte SHA-256 or BLAKE2b-256 digest of data to out. */
CORVANE_IMPORT(corvane_sha256) void corvane_sha256(const void *data, uint32_t len, void *out);
CORVANE_IMPORT(corvane_blake2b_256)
void corvane_blake2b_256(const void *data, uint32_t len, void *out);
/* 1 when the 64-byte Ed25519 signature of message is valid under the 32-byte
 * public key, else 0. */
CORVANE_IMPORT(corvane_verify_ed25519)
int32_t corvane_verify_ed25519(const void *signature, const void *message, uint32_t len,
                               const void *public_key);

/* Coverage (zo++ -coverage): libgcov describes, as the call starts, where
 * each instrumented source's counters are; a host collecting coverage
 * (ctrrun --coverage) reads them when the call ends, whether it returned,
 * aborted or trapped, and ignores the call otherwise.  The description is
 * read during the call only: it may live on the stack.  Numbers are as
 * clang's instrumentation gives them to the gcov runtime. */
struct corvane_coverage_function {
  uint32_t ident;
  uint32_t lineno_checksum;
  uint32_t cfg_checksum;
  uint32_t counter_count;
  const uint64_t *counters;
};
struct corvane_coverage_file {
  const char *data_file; /* the .gcda path the compiler chose */
  uint32_t data_file_len;
  uint32_t version;
  uint32_t stamp;
  const struct corvane_coverage_function *functions;
  uint32_t function_count;
};
/* size is sizeof(struct corvane_coverage_file); one file may be described
 * in several pieces, each listing some of its functions. */
CORVANE_IMPORT(corvane_coverage_register)
void corvane_coverage_register(const struct corvane_coverage_file *file, uint32_t size);

/* Fuzzing (zo++ -fuzz links libzofuzz, which calls these on every call).
 * The runtime names the memory holding the edge counters and the table of
 * comparison records below; a fuzzer reads both after the call, whether it
 * returned or trapped.  With no fuzzer listening they do nothing. */
CORVANE_IMPORT(corvane_fuzz_counters)
void corvane_fuzz_counters(const void *counters, uint32_t len);
CORVANE_IMPORT(corvane_fuzz_comparisons)
void corvane_fuzz_comparisons(const void *table, uint32_t len);

/* The comparison table: `written` counts the records written so far, each
 * at index written % CORVANE_FUZZ_COMPARISONS, so the newest are kept. */
#define CORVANE_FUZZ_COMPARISONS 256u
struct corvane_fuzz_comparison {
  uint64_t a, b;     /* the operands, zero-extended */
  uint32_t bytes;    /* their width: 1, 2, 4 or 8 */
  uint32_t constant; /* 1 when a is a constant of the code */
};
struct corvane_fuzz_table {
  uint32_t written;
  uint32_t capacity; /* CORVANE_FUZZ_COMPARISONS */
  struct corvane_fuzz_comparison records[CORVANE_FUZZ_COMPARISONS];
};

#undef CORVANE_IMPORT

#ifdef __cplusplus
}
#endif

#endif
