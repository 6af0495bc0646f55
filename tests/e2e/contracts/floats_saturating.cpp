// The saturating conversions of floats.cpp.  The target feature they need
// applies to every function of the object, so they are on their own.
#include <cstdint>

#define SATURATING(Name, Builtin, T, F)                                                            \
  __attribute__((target("nontrapping-fptoint"))) T Name(F X) { return T(Builtin(X)); }
SATURATING(satS32F32, __builtin_wasm_trunc_saturate_s_i32_f32, int32_t, float)
SATURATING(satU32F32, __builtin_wasm_trunc_saturate_u_i32_f32, uint32_t, float)
SATURATING(satS64F32, __builtin_wasm_trunc_saturate_s_i64_f32, int64_t, float)
SATURATING(satU64F32, __builtin_wasm_trunc_saturate_u_i64_f32, uint64_t, float)
SATURATING(satS32F64, __builtin_wasm_trunc_saturate_s_i32_f64, int32_t, double)
SATURATING(satU32F64, __builtin_wasm_trunc_saturate_u_i32_f64, uint32_t, double)
SATURATING(satS64F64, __builtin_wasm_trunc_saturate_s_i64_f64, int64_t, double)
SATURATING(satU64F64, __builtin_wasm_trunc_saturate_u_i64_f64, uint64_t, double)
