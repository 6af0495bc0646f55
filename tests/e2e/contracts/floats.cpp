// Float operations over edge values, each result printed as its bits in
// hex, one line per operation: what every tier must give bit for bit.
// The operands are read through volatile so that nothing is folded at
// compile time.  Built together with floats_saturating.cpp.
#include <corvane/contract.hpp>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const uint32_t F32Edges[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x00800000, // zeros, subnormals, least normal
    0x3f800000, 0xbf800000, 0x3f000000, 0x3fc00000, 0xc0200000, // 1, -1, 0.5, 1.5, -2.5
    0x3f7fffff, 0x4b7fffff, 0x7f7fffff, 0xff7fffff,             // below 1, 2^24 - 1, max finite
    0x7f800000, 0xff800000,                                     // infinities
    0x7fc00000, 0xffc12345, 0x7f800001, 0xff812345,             // quiet and signalling NaNs
    0x4effffff, 0xcf000000, 0x4f7fffff, 0x5effffff, 0xdf000000, // near the integer limits
    0x34000000, 0x33800000,                                     // 2^-23, 2^-24
};

const uint64_t F64Edges[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800fffffffffffff,
    0x0010000000000000, 0x3ff0000000000000, 0xbff0000000000000, 0x3fe0000000000000,
    0x3ff8000000000000, 0xc004000000000000, 0x3fefffffffffffff, 0x7fefffffffffffff,
    0xffefffffffffffff, 0x7ff0000000000000, 0xfff0000000000000, 0x7ff8000000000000,
    0xfff8000000012345, 0x7ff0000000000001, 0xfff0000000054321, 0x41dfffffffe00000,
    0xc1e00000001ccccd, 0x41efffffffe00000,                     // int32 limits, fractions
    0x43dfffffffffffff, 0xc3e0000000000000, 0x43efffffffffffff, // int64 limits
    0x3ff0000010000000, 0x3ff0000010000001, 0x3ff0000030000000, // f32 ties and above
    0x47efffffefffffff, 0x47effffff0000000,                     // f32 max, and to infinity
    0x36a0000000000000, 0x3690000000000000, 0x3698000000000000, // f32 subnormal rounding
};

const uint64_t IntEdges[] = {
    0,
    1,
    0xffffffffffffffff,
    0x7fffffff,
    0xffffffff80000000,
    0x01000001, // 2^24 + 1: a tie for f32
    0x01000003,
    0x7fffffc0,
    0xffffffff,
    0x80000001,
    0x7fffffffffffffff,
    0x8000000000000000,
    0x0020000000000001, // 2^53 + 1: a tie for f64
    0x0020000000000003,
    0xffdfffffffffffff,
    0x8000000000000401,
    0x8000000000000c00,
    0x8000008000000000,
    0x0000010000010000,
};

// The volatile store and load hide the bits from the optimiser, so the operation that consumes the
// float runs on the tier under test instead of being folded; memcpy reinterprets the bits, sign
// and NaN payload included.
float f32(uint32_t Bits) {
  volatile uint32_t V = Bits;
  uint32_t B = V;
  float F;
  std::memcpy(&F, &B, 4);
  return F;
}
double f64(uint64_t Bits) {
  volatile uint64_t V = Bits;
  uint64_t B = V;
  double D;
  std::memcpy(&D, &B, 8);
  return D;
}
// Results are compared as encodings, not values, so 0 and -0, or two NaNs with different payloads,
// print differently.
uint32_t bits(float F) {
  uint32_t B;
  std::memcpy(&B, &F, 4);
  return B;
}
uint64_t bits(double D) {
  uint64_t B;
  std::memcpy(&B, &D, 8);
  return B;
}

// Collects the whole report; apply hands it to corvane::output once, at its end.
std::string Out;

// Writes the low Digits hex digits of V, most significant first, then a space; V = 0x3f800000 with
// Digits = 8 gives "3f800000 ". Bits above Digits are dropped, so 32-bit results use 8 and 64-bit
// ones 16.
__attribute__((noinline)) void hex(uint64_t V, int Digits) {
  static const char Digit[] = "0123456789abcdef";
  for (int I = Digits - 1; I >= 0; --I)
    Out += Digit[(V >> (4 * I)) & 15];
  Out += ' ';
}

// The newline comes before each name, so the report opens with an empty line and apply's final
// '\n' closes the last one.
__attribute__((noinline)) void line(const char *Name) {
  Out += '\n';
  Out += Name;
  Out += ": ";
}

} // namespace

// In floats_saturating.cpp: its target feature would turn every conversion
// here into a saturating one.
int32_t satS32F32(float);
uint32_t satU32F32(float);
int64_t satS64F32(float);
uint64_t satU64F32(float);
int32_t satS32F64(double);
uint32_t satU32F64(double);
int64_t satS64F64(double);
uint64_t satU64F64(double);

namespace {

// Each operation is a function of its own, the loops shared: the image
// compiles in seconds.
using Binary32 = uint32_t (*)(float, float);
using Binary64 = uint64_t (*)(double, double);
using Unary32 = uint64_t (*)(float);
using Unary64 = uint64_t (*)(double);
using FromInt = uint64_t (*)(uint64_t);

// A is the outer loop and B the inner, so a line reads as a row-major matrix: with the 27 entries
// of F32Edges that is 729 results per line.
__attribute__((noinline)) void binary32(const char *Name, Binary32 F) {
  line(Name);
  for (uint32_t A : F32Edges)
    for (uint32_t B : F32Edges)
      hex(F(f32(A), f32(B)), 8);
}
__attribute__((noinline)) void binary64(const char *Name, Binary64 F) {
  line(Name);
  for (uint64_t A : F64Edges)
    for (uint64_t B : F64Edges)
      hex(F(f64(A), f64(B)), 16);
}
// Digits defaults to the width of a float result; callers pass 16 where the result is 64 bits
// wide, as for promotion and the i64 conversions.
__attribute__((noinline)) void unary32(const char *Name, Unary32 F, int Digits = 8) {
  line(Name);
  for (uint32_t A : F32Edges)
    hex(F(f32(A)), Digits);
}
__attribute__((noinline)) void unary64(const char *Name, Unary64 F, int Digits = 16) {
  line(Name);
  for (uint64_t A : F64Edges)
    hex(F(f64(A)), Digits);
}
// The integer goes through volatile for the same reason as f32 and f64: a constant operand would
// let the conversion be folded.
__attribute__((noinline)) void fromInt(const char *Name, FromInt F, int Digits) {
  line(Name);
  for (uint64_t I : IntEdges) {
    volatile uint64_t V = I;
    hex(F(V), Digits);
  }
}

} // namespace

extern "C" void apply() {
  // Capture-free lambdas convert to the plain function pointer types above, so each operation
  // compiles once and shares the loop.
  binary32("f32.add", [](float A, float B) -> uint32_t { return bits(A + B); });
  binary32("f32.sub", [](float A, float B) -> uint32_t { return bits(A - B); });
  binary32("f32.mul", [](float A, float B) -> uint32_t { return bits(A * B); });
  binary32("f32.div", [](float A, float B) -> uint32_t { return bits(A / B); });
  // The wasm builtins keep wasm's min and max: a NaN operand gives a NaN, and -0 counts as less
  // than +0.
  binary32("f32.min",
           [](float A, float B) -> uint32_t { return bits(__builtin_wasm_min_f32(A, B)); });
  binary32("f32.max",
           [](float A, float B) -> uint32_t { return bits(__builtin_wasm_max_f32(A, B)); });
  binary32("f32.copysign",
           [](float A, float B) -> uint32_t { return bits(__builtin_copysignf(A, B)); });
  // Each comparison takes its own hex digit: A = 1, B = 2 gives 0x1011; a NaN operand gives
  // 0x1000, since only != holds.
  binary32("f32.compare", [](float A, float B) -> uint32_t {
    return uint32_t(A < B) | uint32_t(A <= B) << 4 | uint32_t(A == B) << 8 | uint32_t(A != B) << 12;
  });
  binary64("f64.add", [](double A, double B) -> uint64_t { return bits(A + B); });
  binary64("f64.sub", [](double A, double B) -> uint64_t { return bits(A - B); });
  binary64("f64.mul", [](double A, double B) -> uint64_t { return bits(A * B); });
  binary64("f64.div", [](double A, double B) -> uint64_t { return bits(A / B); });
  binary64("f64.min",
           [](double A, double B) -> uint64_t { return bits(__builtin_wasm_min_f64(A, B)); });
  binary64("f64.max",
           [](double A, double B) -> uint64_t { return bits(__builtin_wasm_max_f64(A, B)); });
  binary64("f64.copysign",
           [](double A, double B) -> uint64_t { return bits(__builtin_copysign(A, B)); });
  binary64("f64.compare", [](double A, double B) -> uint64_t {
    return uint64_t(A < B) | uint64_t(A <= B) << 4 | uint64_t(A == B) << 8 | uint64_t(A != B) << 12;
  });

  unary32("f32.sqrt", [](float A) -> uint64_t { return bits(__builtin_sqrtf(A)); });
  unary32("f32.ceil", [](float A) -> uint64_t { return bits(__builtin_ceilf(A)); });
  unary32("f32.floor", [](float A) -> uint64_t { return bits(__builtin_floorf(A)); });
  unary32("f32.trunc", [](float A) -> uint64_t { return bits(__builtin_truncf(A)); });
  // nearbyint under the default rounding mode rounds ties to even, as nearest does: 0.5 gives 0,
  // 1.5 gives 2, -2.5 gives -2, all three in the table.
  unary32("f32.nearest", [](float A) -> uint64_t { return bits(__builtin_nearbyintf(A)); });
  unary32("f32.abs", [](float A) -> uint64_t { return bits(__builtin_fabsf(A)); });
  unary32("f32.neg", [](float A) -> uint64_t { return bits(-A); });
  unary32(
      "f64.promote_f32", [](float A) -> uint64_t { return bits(double(A)); }, 16);
  unary64("f64.sqrt", [](double A) -> uint64_t { return bits(__builtin_sqrt(A)); });
  unary64("f64.ceil", [](double A) -> uint64_t { return bits(__builtin_ceil(A)); });
  unary64("f64.floor", [](double A) -> uint64_t { return bits(__builtin_floor(A)); });
  unary64("f64.trunc", [](double A) -> uint64_t { return bits(__builtin_trunc(A)); });
  unary64("f64.nearest", [](double A) -> uint64_t { return bits(__builtin_nearbyint(A)); });
  unary64("f64.abs", [](double A) -> uint64_t { return bits(__builtin_fabs(A)); });
  unary64("f64.neg", [](double A) -> uint64_t { return bits(-A); });
  unary64(
      "f32.demote_f64", [](double A) -> uint64_t { return bits(float(A)); }, 8);

  // Each lambda narrows the 64-bit entry itself, so the i32 conversions see only its low 32 bits;
  // 0xffffffff80000000 becomes -2^31 as signed and 2^31 as unsigned.
  fromInt(
      "f32.convert_i32_s", [](uint64_t I) -> uint64_t { return bits(float(int32_t(I))); }, 8);
  fromInt(
      "f32.convert_i32_u", [](uint64_t I) -> uint64_t { return bits(float(uint32_t(I))); }, 8);
  fromInt(
      "f32.convert_i64_s", [](uint64_t I) -> uint64_t { return bits(float(int64_t(I))); }, 8);
  fromInt(
      "f32.convert_i64_u", [](uint64_t I) -> uint64_t { return bits(float(I)); }, 8);
  fromInt(
      "f64.convert_i32_s", [](uint64_t I) -> uint64_t { return bits(double(int32_t(I))); }, 16);
  fromInt(
      "f64.convert_i32_u", [](uint64_t I) -> uint64_t { return bits(double(uint32_t(I))); }, 16);
  fromInt(
      "f64.convert_i64_s", [](uint64_t I) -> uint64_t { return bits(double(int64_t(I))); }, 16);
  fromInt(
      "f64.convert_i64_u", [](uint64_t I) -> uint64_t { return bits(double(I)); }, 16);

  // The signed results are first cast to an unsigned type of their own width, so -1 comes back as
  // 0xffffffff rather than sign-extended to 64 bits.
  unary32("i32.trunc_sat_f32_s", [](float A) -> uint64_t { return uint32_t(satS32F32(A)); });
  unary32("i32.trunc_sat_f32_u", [](float A) -> uint64_t { return satU32F32(A); });
  unary32(
      "i64.trunc_sat_f32_s", [](float A) -> uint64_t { return uint64_t(satS64F32(A)); }, 16);
  unary32(
      "i64.trunc_sat_f32_u", [](float A) -> uint64_t { return satU64F32(A); }, 16);
  unary64(
      "i32.trunc_sat_f64_s", [](double A) -> uint64_t { return uint32_t(satS32F64(A)); }, 8);
  unary64(
      "i32.trunc_sat_f64_u", [](double A) -> uint64_t { return satU32F64(A); }, 8);
  unary64("i64.trunc_sat_f64_s", [](double A) -> uint64_t { return uint64_t(satS64F64(A)); });
  unary64("i64.trunc_sat_f64_u", [](double A) -> uint64_t { return satU64F64(A); });

  // The trapping conversions, where they do not trap.
  unary32("i32.trunc_f32_s", [](float A) -> uint64_t {
    // -2147483904.0f is the next float below -2^31, so the range admits exactly the values whose
    // truncation fits int32. Anything else, NaN included since it fails both tests, prints 0.
    return A > -2147483904.0f && A < 2147483648.0f ? uint32_t(int32_t(A)) : 0;
  });
  unary32("i32.trunc_f32_u",
          [](float A) -> uint64_t { return A > -1.0f && A < 4294967296.0f ? uint32_t(A) : 0; });
  unary32(
      "i64.trunc_f32_s",
      [](float A) -> uint64_t {
        // -2^63 is exact in f32 and converts without overflow, hence >= here; 2^63 itself does not
        // fit, hence <.
        return A >= -9223372036854775808.0f && A < 9223372036854775808.0f ? uint64_t(int64_t(A))
                                                                          : 0;
      },
      16);
  unary32(
      "i64.trunc_f32_u",
      [](float A) -> uint64_t {
        // The lower bound is -1 exclusive because -0.5 truncates to 0 and fits; -1 itself does not
        // fit.
        return A > -1.0f && A < 18446744073709551616.0f ? uint64_t(A) : 0;
      },
      16);
  unary64(
      "i32.trunc_f64_s",
      [](double A) -> uint64_t {
        // Double holds -2^31 - 1 exactly, so -2147483648.9 passes and truncates to -2^31.
        return A > -2147483649.0 && A < 2147483648.0 ? uint32_t(int32_t(A)) : 0;
      },
      8);
  unary64(
      "i32.trunc_f64_u",
      [](double A) -> uint64_t { return A > -1.0 && A < 4294967296.0 ? uint32_t(A) : 0; }, 8);
  unary64("i64.trunc_f64_s", [](double A) -> uint64_t {
    return A >= -9223372036854775808.0 && A < 9223372036854775808.0 ? uint64_t(int64_t(A)) : 0;
  });
  unary64("i64.trunc_f64_u", [](double A) -> uint64_t {
    return A > -1.0 && A < 18446744073709551616.0 ? uint64_t(A) : 0;
  });
  // Ends the last line; the report then has one line per operation after the leading empty one.
  Out += '\n';
  // The whole report is a single output, so one comparison checks every operation on each tier.
  corvane::output(Out);
}
