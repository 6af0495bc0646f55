/* Linked into every native image: the parts of the wasm2c runtime the
   translated module calls, forwarders from its imports to the host table,
   and the entry point.  No libc: whatever the image needs from outside
   comes through the corvane_host table the runner hands it. */
#define CORVANE_SHIM 1
#include "native_abi.h"
#include <stdarg.h>
/* The C writer names the importing instance struct Z_env_instance_t; the
   host table stands in for it. */
#define Z_env_instance_t corvane_host_tag
/* The host table is the only member, so the pointer to corvane_host that x_instantiate passes as
   the env instance also points to this struct, and the forwarders reach the table through e->h. */
struct corvane_host_tag {
  corvane_host h;
};
#include "contract.h"

/* One running instance per mapping of the image at a time. */
static corvane_host *g_host;

/* What clang may emit calls to even freestanding. */
void *memcpy(void *d, const void *s, size_t n) {
  /* Copies byte by byte. CORVANE_SHIM stops string.h from turning these four names into builtins,
     so this definition keeps its own name. */
  unsigned char *a = d;
  const unsigned char *b = s;
  while (n--)
    *a++ = *b++;
  return d;
}
void *memmove(void *d, const void *s, size_t n) {
  unsigned char *a = d;
  const unsigned char *b = s;
  /* Copies forward when the destination is below the source and backward otherwise, so each
     overlapping source byte is read before it is overwritten. For example, with d = s + 1 and n =
     3, the backward loop copies s[2] into d[2] first. */
  if (a < b) {
    while (n--)
      *a++ = *b++;
  } else {
    a += n;
    b += n;
    while (n--)
      *--a = *--b;
  }
  return d;
}
void *memset(void *d, int c, size_t n) {
  unsigned char *a = d;
  while (n--)
    *a++ = (unsigned char)c;
  return d;
}
int memcmp(const void *x, const void *y, size_t n) {
  const unsigned char *a = x, *b = y;
  /* Returns the difference of the first unequal bytes, taken as unsigned. For example, 0x01
     against 0xff gives -254. */
  for (; n; n--, a++, b++)
    if (*a != *b)
      return *a - *b;
  return 0;
}

/* g_host is set by whichever entry point is running. The host's trap is declared noreturn, so the
   translated code never resumes after this call. */
void wasm_rt_trap(wasm_rt_trap_t code) { g_host->trap(g_host->ctx, (uint32_t)code); }
bool wasm_rt_is_initialized(void) { return true; }

/* Function types, interned for call_indirect: each is stored as
   [params, results, types...] in one pool, found again through a hash
   table.  A module with more than the pool takes ends instantiation with
   CORVANE_TRAP_TOO_MANY_TYPES. */
#define MAX_TYPES 16384
#define MAX_SIG_WORDS (1u << 18)
#define HASH_SLOTS (2 * MAX_TYPES)
static uint32_t g_sig[MAX_SIG_WORDS];
static uint32_t g_sig_off[MAX_TYPES + 1], g_ntypes;
static uint32_t g_hash[HASH_SLOTS]; /* type index + 1, or 0 */
uint32_t wasm_rt_register_func_type(uint32_t np, uint32_t nr, ...) {
  uint32_t start = g_sig_off[g_ntypes], i, h = 2166136261u;
  uint64_t n = (uint64_t)np + nr + 2;
  /* Checked before anything is written. For example, with start = 262000 and n = 200, only 144
     words remain, so it traps. */
  if (g_ntypes >= MAX_TYPES || n > MAX_SIG_WORDS - start)
    g_host->trap(g_host->ctx, CORVANE_TRAP_TOO_MANY_TYPES);
  uint32_t *s = g_sig + start;
  va_list ap;
  va_start(ap, nr);
  s[0] = np;
  s[1] = nr;
  for (i = 0; i < np + nr; i++)
    s[2 + i] = (uint32_t)va_arg(ap, int);
  va_end(ap);
  for (i = 0; i < n; i++)
    h = (h ^ s[i]) * 16777619u;
  /* Linear probing. There are at most MAX_TYPES entries in twice as many slots, so an empty slot
     always ends the search. */
  for (i = h % HASH_SLOTS;; i = (i + 1) % HASH_SLOTS) {
    uint32_t t = g_hash[i];
    if (!t)
      break;
    /* A type matches only if it has the same length and the same words. On a match its index is
       returned, and the words just written past g_sig_off[g_ntypes] stay unclaimed, so the next
       registration overwrites them. */
    if (g_sig_off[t] - g_sig_off[t - 1] == n &&
        memcmp(g_sig + g_sig_off[t - 1], s, n * sizeof(uint32_t)) == 0)
      return t;
  }
  /* Type indexes start at 1. Type t occupies g_sig[g_sig_off[t-1] .. g_sig_off[t]), so 0 can mark
     an empty hash slot. */
  g_sig_off[++g_ntypes] = start + (uint32_t)n;
  g_hash[i] = g_ntypes;
  return g_ntypes;
}

uint32_t wasm_rt_grow_funcref_table(wasm_rt_funcref_table_t *t, uint32_t delta,
                                    wasm_rt_funcref_t init) {
  /* The table's own maximum, capped at the runner's limit. */
  uint32_t old = t->size,
           max = t->max_size < CORVANE_MAX_TABLE_SIZE ? t->max_size : CORVANE_MAX_TABLE_SIZE;
  uint32_t i;
  /* Returns UINT32_MAX on failure. The test avoids computing old + delta, which could overflow.
     For example, old = 10, max = 16 and delta = 7 fails because 7 > 6. The old > max test keeps
     max - old from wrapping. */
  if (delta > max - old || old > max)
    return UINT32_MAX;
  if (delta) {
    /* Allocates a new array of old + delta entries, copies the existing ones and fills the rest
       with init. */
    wasm_rt_funcref_t *data =
        g_host->alloc_zeroed(g_host->ctx, (size_t)(old + delta) * sizeof(wasm_rt_funcref_t));
    for (i = 0; i < old; i++)
      data[i] = t->data[i];
    for (; i < old + delta; i++)
      data[i] = init;
    t->data = data;
    t->size = old + delta;
  }
  /* Returns the previous size. A delta of 0 returns it without allocating. */
  return old;
}

void wasm_rt_allocate_memory(wasm_rt_memory_t *m, uint32_t initial, uint32_t max) {
  /* The cast relies on corvane_mem_t sharing wasm_rt_memory_t's layout. */
  g_host->mem_alloc(g_host->ctx, (corvane_mem_t *)m, initial, max);
}
uint32_t wasm_rt_grow_memory(wasm_rt_memory_t *m, uint32_t delta) {
  return g_host->mem_grow(g_host->ctx, (corvane_mem_t *)m, delta);
}
void wasm_rt_free_memory(wasm_rt_memory_t *m) { g_host->mem_free(g_host->ctx, (corvane_mem_t *)m); }
void wasm_rt_allocate_funcref_table(wasm_rt_funcref_table_t *t, uint32_t n, uint32_t max) {
  t->data = g_host->alloc_zeroed(g_host->ctx, (size_t)n * sizeof(wasm_rt_funcref_t));
  t->size = n;
  t->max_size = max;
}
void wasm_rt_free_funcref_table(wasm_rt_funcref_table_t *t) { g_host->free(g_host->ctx, t->data); }

/* The imports: the C writer calls Z_envZ_<name>(instance, args...). */
#define H (&e->h)
/* Each FWDn defines the import Z_envZ_<n> with n u32 arguments and calls the host table's member
   of the same name, passing ctx first. */
#define FWD0(R, n)                                                                                 \
  R Z_envZ_##n(struct Z_env_instance_t *e) { return (R)H->n(H->ctx); }
#define FWD1(R, n)                                                                                 \
  R Z_envZ_##n(struct Z_env_instance_t *e, u32 a) { return (R)H->n(H->ctx, a); }
#define FWD2(R, n)                                                                                 \
  R Z_envZ_##n(struct Z_env_instance_t *e, u32 a, u32 b) { return (R)H->n(H->ctx, a, b); }
#define FWD3(R, n)                                                                                 \
  R Z_envZ_##n(struct Z_env_instance_t *e, u32 a, u32 b, u32 c) { return (R)H->n(H->ctx, a, b, c); }
#define FWD4(R, n)                                                                                 \
  R Z_envZ_##n(struct Z_env_instance_t *e, u32 a, u32 b, u32 c, u32 d) {                           \
    return (R)H->n(H->ctx, a, b, c, d);                                                            \
  }
/* The Z_envZ_ memcpy, memmove and other wasm-side imports defined below are separate from the C
   functions of the same base names above. */
FWD0(u32, corvane_input_size)
FWD2(u32, corvane_input_read)
FWD2(void, corvane_output_write)
FWD4(u32, corvane_storage_get)
FWD4(void, corvane_storage_set)
FWD2(void, corvane_storage_erase)
u32 Z_envZ_corvane_storage_next(struct Z_env_instance_t *e, u32 a, u32 b, u32 c, u32 d, u32 f,
                                u32 g, u32 h) {
  /* Seven arguments are more than FWD4 handles, so this forwarder is written out. Its parameters
     skip the name e, which the H macro uses for the instance. */
  return H->corvane_storage_next(H->ctx, a, b, c, d, f, g, h);
}
FWD2(void, corvane_log)
FWD4(void, corvane_emit_event)
FWD2(void, corvane_abort)
FWD2(u32, corvane_caller)
FWD2(u32, corvane_has_auth)
FWD2(u32, corvane_self)
FWD0(u64, corvane_block_height)
FWD0(u64, corvane_block_time)
FWD3(void, corvane_sha256)
FWD3(void, corvane_blake2b_256)
FWD4(u32, corvane_verify_ed25519)
FWD3(u32, memcpy)
FWD3(u32, memmove)
FWD3(u32, memset)
FWD3(u32, memcmp)
FWD1(u32, strlen)
FWD2(u32, strcmp)
FWD3(u32, strncmp)
FWD2(void, corvane_coverage_register)
FWD2(void, corvane_fuzz_counters)
FWD2(void, corvane_fuzz_comparisons)

static void x_instantiate(void *inst, corvane_host *host) {
  /* Z_contract_init_module runs only on the first instantiation in this mapping, so types it
     registers stay in the pool for later instances. g_host is set first so that a trap raised
     during init reaches the host. */
  static int initialized;
  g_host = host;
  if (!initialized) {
    Z_contract_init_module();
    initialized = 1;
  }
#if CORVANE_IMPORTS_ENV
  /* When the module imports env, the host table is passed as its env instance. */
  Z_contract_instantiate((Z_contract_instance_t *)inst, (struct Z_env_instance_t *)host);
#else
  Z_contract_instantiate((Z_contract_instance_t *)inst);
#endif
}
static void x_apply(void *inst, corvane_host *host) {
  /* Each entry point sets g_host again, because the host table handed in may differ between calls. */
  g_host = host;
  Z_contractZ_apply((Z_contract_instance_t *)inst);
}
#if CORVANE_HAS_START
static void x_start(void *inst, corvane_host *host) {
  g_host = host;
  Z_contractZ_corvane_start((Z_contract_instance_t *)inst);
}
#else
/* A null start tells the runner that the module has no start function. */
#define x_start 0
#endif
#if CORVANE_EXPORTS_MEMORY
static corvane_mem_t *x_memory(void *inst) {
  return (corvane_mem_t *)Z_contractZ_memory((Z_contract_instance_t *)inst);
}
#else
#define x_memory 0
#endif
static uint64_t *x_gas(void *inst) {
  return Z_contractZ_corvane_gas((Z_contract_instance_t *)inst);
}
static uint32_t *x_depth(void *inst) {
  return Z_contractZ_corvane_depth((Z_contract_instance_t *)inst);
}
static uint32_t *x_stack_size(void *inst) {
  return Z_contractZ_corvane_stack_size((Z_contract_instance_t *)inst);
}

/* The initializers follow corvane_native_module's field order. size tells the runner how much of
   the descriptor this image provides. */
static const corvane_native_module k_module = {CORVANE_NATIVE_MAGIC,
                                               CORVANE_NATIVE_ABI,
                                               sizeof(corvane_native_module),
                                               CORVANE_METERING_VERSION,
                                               sizeof(Z_contract_instance_t),

                                               x_instantiate,
                                               x_start,
                                               x_apply,
                                               x_memory,
                                               x_gas,
                                               x_depth,
                                               x_stack_size};

/* Default visibility keeps the symbol exported. It returns the one static descriptor, which every
   call shares. */
__attribute__((visibility("default"))) const corvane_native_module *corvane_native_entry(void) {
  return &k_module;
}
