/* Freestanding stand-in for the native tier: alloca is clang's builtin. */
#define alloca __builtin_alloca
