/* Freestanding stand-in: the C writer asserts only in its init functions. */
#define assert(x) ((void)0)
