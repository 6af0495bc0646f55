/* The interface between a native contract image and the runner that maps
   it.  Plain C: the image links no libc. */
#ifndef CORVANE_NATIVE_ABI_H
#define CORVANE_NATIVE_ABI_H
#include <stddef.h>
#include <stdint.h>
#define CORVANE_NATIVE_MAGIC 0x31564e5643524f43ull /* "CORCVNV1" */
/* Raised whenever corvane_host or the descriptor changes: an image reads
   the table by offset.  The table only grows at its end, so an image made
   for an earlier table reads a prefix of today's and still runs: the
   runner takes images from CORVANE_NATIVE_ABI_OLDEST on.  A change other
   than growth raises that too. */
#define CORVANE_NATIVE_ABI 3
#define CORVANE_NATIVE_ABI_OLDEST 2
/* A trap code beside wasm-rt.h's: more function types than the shim takes. */
#define CORVANE_TRAP_TOO_MANY_TYPES 100
/* The runner's limit on table elements, as the interpreter's. */
#define CORVANE_MAX_TABLE_SIZE (1u << 20)

/* Laid out as wasm-rt.h's wasm_rt_memory_t. */
typedef struct {
  uint8_t *data;
  uint32_t pages, max_pages, size;
} corvane_mem_t;

/* Host function table; also serves as wasm2c's `struct Z_env_instance_t`. */
typedef struct corvane_host {
  uint32_t abi;
  void *ctx;
  __attribute__((noreturn)) void (*trap)(void *ctx, uint32_t code);
  void (*mem_alloc)(void *ctx, corvane_mem_t *m, uint32_t initial, uint32_t max);
  uint32_t (*mem_grow)(void *ctx, corvane_mem_t *m, uint32_t delta);
  void (*mem_free)(void *ctx, corvane_mem_t *m);
  void *(*alloc_zeroed)(void *ctx, size_t n);
  void (*free)(void *ctx, void *p);
  /* imports, in platform/etc/corvane.imports order; ctx first, then wasm args */
  uint32_t (*corvane_input_size)(void *);
  uint32_t (*corvane_input_read)(void *, uint32_t, uint32_t);
  void (*corvane_output_write)(void *, uint32_t, uint32_t);
  uint32_t (*corvane_storage_get)(void *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*corvane_storage_set)(void *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*corvane_storage_erase)(void *, uint32_t, uint32_t);
  uint32_t (*corvane_storage_next)(void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t);
  void (*corvane_log)(void *, uint32_t, uint32_t);
  void (*corvane_emit_event)(void *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*corvane_abort)(void *, uint32_t, uint32_t);
  uint32_t (*corvane_caller)(void *, uint32_t, uint32_t);
  uint32_t (*corvane_has_auth)(void *, uint32_t, uint32_t);
  uint32_t (*corvane_self)(void *, uint32_t, uint32_t);
  uint64_t (*corvane_block_height)(void *);
  uint64_t (*corvane_block_time)(void *);
  void (*corvane_sha256)(void *, uint32_t, uint32_t, uint32_t);
  void (*corvane_blake2b_256)(void *, uint32_t, uint32_t, uint32_t);
  uint32_t (*corvane_verify_ed25519)(void *, uint32_t, uint32_t, uint32_t, uint32_t);
  uint32_t (*memcpy)(void *, uint32_t, uint32_t, uint32_t);
  uint32_t (*memmove)(void *, uint32_t, uint32_t, uint32_t);
  uint32_t (*memset)(void *, uint32_t, uint32_t, uint32_t);
  uint32_t (*memcmp)(void *, uint32_t, uint32_t, uint32_t);
  uint32_t (*strlen)(void *, uint32_t);
  uint32_t (*strcmp)(void *, uint32_t, uint32_t);
  uint32_t (*strncmp)(void *, uint32_t, uint32_t, uint32_t);
  void (*corvane_coverage_register)(void *, uint32_t, uint32_t);
  /* fuzzing */
  void (*corvane_fuzz_counters)(void *, uint32_t, uint32_t);
  void (*corvane_fuzz_comparisons)(void *, uint32_t, uint32_t);
} corvane_host;

/* What the image exports; returned by the ELF entry point (e_entry). */
typedef struct corvane_native_module {
  uint64_t magic;
  uint32_t abi;
  uint32_t size;     /* of this descriptor */
  uint32_t metering; /* the metering version the code was compiled under */
  uint32_t instance_size;
  /* all return normally or end through host->trap (which must not return) */
  void (*instantiate)(void *instance, corvane_host *host);
  /* the module's start function, null when it has none */
  void (*start)(void *instance, corvane_host *host);
  void (*apply)(void *instance, corvane_host *host); /* the host of instantiate */
  /* the instance's memory exported as "memory", or null */
  corvane_mem_t *(*memory)(void *instance);
  /* the metering globals the module exports, or null when it has none:
     instructions left, stack slots in use, the shadow stack's size */
  uint64_t *(*gas)(void *instance);
  uint32_t *(*depth)(void *instance);
  uint32_t *(*stack_size)(void *instance);
} corvane_native_module;
#endif
