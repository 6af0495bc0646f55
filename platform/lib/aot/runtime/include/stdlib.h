/* Freestanding stand-in. */
#include <stddef.h>
__attribute__((noreturn)) void abort(void);
