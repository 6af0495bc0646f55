/* Floating point in integers, linked into images compiled for a cpu with
   +soft-float: the code generator turns every float operation into a call
   of one of these (and the stand-in math.h's rounding functions and sqrt
   into calls of the C names).  Under that calling convention a float is
   passed and returned as its bits in an integer register, so each is
   written on the bits: f32 as uint32_t, f64 as uint64_t.

   Every result is correctly rounded to nearest, ties to even, with
   subnormals kept, whatever the machine's floating point state: the same
   bits as IEEE 754 hardware gives, except for the payload and sign of a
   NaN made from non-NaN operands, which metering replaces anyway.  f32
   add, sub, mul, div and sqrt are computed in f64 and rounded once more:
   53 >= 2 * 24 + 2 bits make that second rounding exact. */
#include <stdint.h>

typedef uint32_t f32_bits;
typedef uint64_t f64_bits;
typedef unsigned __int128 u128;

/* A binary format: significand bits with the hidden one, exponent bias,
   width. */
typedef struct {
  int p, bias, width;
} format;
static const format F32 = {24, 127, 32}, F64 = {53, 1023, 64};

#define F64_SIGN 0x8000000000000000ull
#define F64_INF 0x7ff0000000000000ull
#define F64_QUIET 0x0008000000000000ull
#define F64_NAN 0x7ff8000000000000ull
#define F64_MANT 0x000fffffffffffffull

static int is_nan64(f64_bits a) { return (a & ~F64_SIGN) > F64_INF; }
static int is_inf64(f64_bits a) { return (a & ~F64_SIGN) == F64_INF; }
static int is_zero64(f64_bits a) { return (a & ~F64_SIGN) == 0; }

/* Shifts right, keeping whether anything nonzero was shifted out in the
   lowest bit. */
static uint64_t shift_right_sticky(uint64_t m, int n) {
  if (n <= 0)
    return m;
  if (n >= 64)
    return m != 0;
  return (m >> n) | ((m << (64 - n)) != 0);
}

/* The value sign * m * 2^e rounded to format f.  m is nonzero; bits below
   the rounding point may hold a sticky bit, at least two places under it
   once m's top bit is moved to bit 63. */
static uint64_t round_pack(format f, unsigned sign, int e, uint64_t m) {
  uint64_t s = (uint64_t)sign << (f.width - 1);
  int emax = 2 * f.bias + 1;
  int lz = __builtin_clzll(m);
  m <<= lz;
  e -= lz;
  int be = e + 63 + f.bias;
  if (be >= emax)
    return s | ((uint64_t)emax << (f.p - 1));
  if (be < 1) {
    /* Subnormal: the exponent stays at its least. */
    m = shift_right_sticky(m, 1 - be);
    be = 1;
  }
  int rb = 64 - f.p;
  uint64_t q = m >> rb, r = m & ((1ull << rb) - 1), half = 1ull << (rb - 1);
  if (r > half || (r == half && (q & 1)))
    ++q;
  /* The hidden bit adds one to the exponent field, and a carry out of the
     significand one more, up to the infinity's bits. */
  return s | (((uint64_t)(be - 1) << (f.p - 1)) + q);
}

/* A finite nonzero f64 as m * 2^e with m's top bit at bit 52. */
static void unpack64(f64_bits a, int *e, uint64_t *m) {
  int be = (int)((a >> 52) & 0x7ff);
  uint64_t mant = a & F64_MANT;
  if (be) {
    *m = mant | (1ull << 52);
    *e = be - 1023 - 52;
    return;
  }
  int lz = __builtin_clzll(mant) - 11;
  *m = mant << lz;
  *e = 1 - 1023 - 52 - lz;
}

static unsigned sign64(f64_bits a) { return (unsigned)(a >> 63); }

/* f32 to f64 and back. */

f64_bits __extendsfdf2(f32_bits a) {
  uint64_t s = (uint64_t)(a >> 31) << 63;
  uint32_t abs = a & 0x7fffffff;
  if (abs >= 0x7f800000) {
    if (abs == 0x7f800000)
      return s | F64_INF;
    return s | F64_NAN | ((uint64_t)(abs & 0x3fffff) << 29);
  }
  if (!abs)
    return s;
  int be = (int)(abs >> 23);
  uint64_t m = abs & 0x7fffff;
  int e = be ? be - 127 - 23 : 1 - 127 - 23;
  if (be)
    m |= 1u << 23;
  return round_pack(F64, a >> 31, e, m);
}

f32_bits __truncdfsf2(f64_bits a) {
  uint32_t s = (uint32_t)sign64(a) << 31;
  if (is_nan64(a))
    return s | 0x7fc00000 | (uint32_t)((a & F64_MANT) >> 29);
  if (is_inf64(a))
    return s | 0x7f800000;
  if (is_zero64(a))
    return s;
  int e;
  uint64_t m;
  unpack64(a, &e, &m);
  return (f32_bits)round_pack(F32, sign64(a), e, m);
}

/* Arithmetic on f64. */

static f64_bits propagate_nan64(f64_bits a, f64_bits b) {
  return (is_nan64(a) ? a : b) | F64_QUIET;
}

static f64_bits add64(f64_bits a, f64_bits b) {
  if (is_nan64(a) || is_nan64(b))
    return propagate_nan64(a, b);
  if (is_inf64(a)) {
    if (is_inf64(b) && sign64(a) != sign64(b))
      return F64_NAN;
    return a;
  }
  if (is_inf64(b))
    return b;
  if (is_zero64(a))
    return is_zero64(b) ? (a & b) : b;
  if (is_zero64(b))
    return a;
  /* a is the larger in magnitude. */
  if ((a & ~F64_SIGN) < (b & ~F64_SIGN)) {
    f64_bits t = a;
    a = b;
    b = t;
  }
  int ea, eb;
  uint64_t ma, mb;
  unpack64(a, &ea, &ma);
  unpack64(b, &eb, &mb);
  /* Ten guard bits below the significands, then b aligned to a. */
  ma <<= 10;
  mb = shift_right_sticky(mb << 10, ea - eb);
  uint64_t m = sign64(a) == sign64(b) ? ma + mb : ma - mb;
  if (!m)
    return 0; /* x - x is +0 when rounding to nearest */
  return round_pack(F64, sign64(a), ea - 10, m);
}

f64_bits __adddf3(f64_bits a, f64_bits b) { return add64(a, b); }
f64_bits __subdf3(f64_bits a, f64_bits b) { return add64(a, is_nan64(b) ? b : b ^ F64_SIGN); }

f64_bits __muldf3(f64_bits a, f64_bits b) {
  if (is_nan64(a) || is_nan64(b))
    return propagate_nan64(a, b);
  uint64_t s = (a ^ b) & F64_SIGN;
  if (is_inf64(a) || is_inf64(b))
    return is_zero64(a) || is_zero64(b) ? F64_NAN : s | F64_INF;
  if (is_zero64(a) || is_zero64(b))
    return s;
  int ea, eb;
  uint64_t ma, mb;
  unpack64(a, &ea, &ma);
  unpack64(b, &eb, &mb);
  /* 105 or 106 bits: the top 64 and whether the rest is nonzero. */
  u128 p = (u128)ma * mb;
  uint64_t m = (uint64_t)(p >> 42) | (((uint64_t)p & ((1ull << 42) - 1)) != 0);
  return round_pack(F64, (unsigned)(s >> 63), ea + eb + 42, m);
}

f64_bits __divdf3(f64_bits a, f64_bits b) {
  if (is_nan64(a) || is_nan64(b))
    return propagate_nan64(a, b);
  uint64_t s = (a ^ b) & F64_SIGN;
  if (is_inf64(a))
    return is_inf64(b) ? F64_NAN : s | F64_INF;
  if (is_inf64(b))
    return s;
  if (is_zero64(b))
    return is_zero64(a) ? F64_NAN : s | F64_INF;
  if (is_zero64(a))
    return s;
  int ea, eb;
  uint64_t ma, mb;
  unpack64(a, &ea, &ma);
  unpack64(b, &eb, &mb);
  /* Long division: q = floor(ma / mb * 2^63), the remainder sticky. */
  uint64_t q = 0, r = ma;
  for (int i = 0; i < 64; ++i) {
    q <<= 1;
    if (r >= mb) {
      r -= mb;
      q |= 1;
    }
    r <<= 1;
  }
  return round_pack(F64, (unsigned)(s >> 63), ea - eb - 63, q | (r != 0));
}

f64_bits sqrt(f64_bits a) {
  if (is_nan64(a))
    return a | F64_QUIET;
  if (is_zero64(a))
    return a;
  if (sign64(a))
    return F64_NAN;
  if (is_inf64(a))
    return a;
  int e;
  uint64_t m;
  unpack64(a, &e, &m);
  if (e & 1) {
    m <<= 1;
    --e;
  }
  /* Digit by digit: r = floor(sqrt(m * 2^64)), x the remainder. */
  u128 x = (u128)m << 64, r = 0, bit = (u128)1 << 126;
  while (bit > x)
    bit >>= 2;
  for (; bit; bit >>= 2) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return round_pack(F64, 0, e / 2 - 32, (uint64_t)r | (x != 0));
}

/* f32 arithmetic, through f64. */

#define VIA_F64(name, op)                                                                          \
  f32_bits name(f32_bits a, f32_bits b) {                                                          \
    return __truncdfsf2(op(__extendsfdf2(a), __extendsfdf2(b)));                                   \
  }
VIA_F64(__addsf3, __adddf3)
VIA_F64(__subsf3, __subdf3)
VIA_F64(__mulsf3, __muldf3)
VIA_F64(__divsf3, __divdf3)
f32_bits sqrtf(f32_bits a) { return __truncdfsf2(sqrt(__extendsfdf2(a))); }

/* Comparisons: -1, 0 or 1, and for unordered operands what makes the
   caller's test false. */

static int compare64(f64_bits a, f64_bits b, int unordered) {
  if (is_nan64(a) || is_nan64(b))
    return unordered;
  if (is_zero64(a) && is_zero64(b))
    return 0;
  /* Ordered as integers once negatives count down from zero. */
  int64_t x = sign64(a) ? -(int64_t)(a & ~F64_SIGN) : (int64_t)a;
  int64_t y = sign64(b) ? -(int64_t)(b & ~F64_SIGN) : (int64_t)b;
  return x < y ? -1 : x > y;
}

int __eqdf2(f64_bits a, f64_bits b) { return compare64(a, b, 1); }
int __nedf2(f64_bits a, f64_bits b) { return compare64(a, b, 1); }
int __ltdf2(f64_bits a, f64_bits b) { return compare64(a, b, 1); }
int __ledf2(f64_bits a, f64_bits b) { return compare64(a, b, 1); }
int __gtdf2(f64_bits a, f64_bits b) { return compare64(a, b, -1); }
int __gedf2(f64_bits a, f64_bits b) { return compare64(a, b, -1); }
int __unorddf2(f64_bits a, f64_bits b) { return is_nan64(a) || is_nan64(b); }

#define COMPARE_F32(name, f64name)                                                                 \
  int name(f32_bits a, f32_bits b) { return f64name(__extendsfdf2(a), __extendsfdf2(b)); }
COMPARE_F32(__eqsf2, __eqdf2)
COMPARE_F32(__nesf2, __nedf2)
COMPARE_F32(__ltsf2, __ltdf2)
COMPARE_F32(__lesf2, __ledf2)
COMPARE_F32(__gtsf2, __gtdf2)
COMPARE_F32(__gesf2, __gedf2)
COMPARE_F32(__unordsf2, __unorddf2)

/* Integers to floats, rounded once. */

static uint64_t from_int(format f, unsigned sign, uint64_t m) {
  return m ? round_pack(f, sign, 0, m) : 0;
}
static uint64_t magnitude(int64_t x) { return x < 0 ? 0 - (uint64_t)x : (uint64_t)x; }

f64_bits __floatsidf(int32_t x) { return from_int(F64, x < 0, magnitude(x)); }
f64_bits __floatunsidf(uint32_t x) { return from_int(F64, 0, x); }
f64_bits __floatdidf(int64_t x) { return from_int(F64, x < 0, magnitude(x)); }
f64_bits __floatundidf(uint64_t x) { return from_int(F64, 0, x); }
f32_bits __floatsisf(int32_t x) { return (f32_bits)from_int(F32, x < 0, magnitude(x)); }
f32_bits __floatunsisf(uint32_t x) { return (f32_bits)from_int(F32, 0, x); }
f32_bits __floatdisf(int64_t x) { return (f32_bits)from_int(F32, x < 0, magnitude(x)); }
f32_bits __floatundisf(uint64_t x) { return (f32_bits)from_int(F32, 0, x); }

/* Floats to integers, toward zero.  The translated module checks the range
   first; out of it these saturate (NaN gives 0), so that nothing is left
   to the machine. */

static uint64_t truncated_magnitude(f64_bits a, uint64_t limit) {
  if (is_nan64(a))
    return 0;
  if (is_zero64(a))
    return 0;
  if (is_inf64(a))
    return limit;
  int e;
  uint64_t m;
  unpack64(a, &e, &m);
  if (e >= 0)
    return e > 11 || (m << e) > limit ? limit : m << e;
  if (e <= -64)
    return 0;
  uint64_t v = m >> -e;
  return v > limit ? limit : v;
}

static int64_t to_signed(f64_bits a, int64_t min, int64_t max) {
  if (is_nan64(a))
    return 0;
  if (sign64(a)) {
    uint64_t v = truncated_magnitude(a, 0 - (uint64_t)min);
    return v == 0 - (uint64_t)min ? min : -(int64_t)v;
  }
  return (int64_t)truncated_magnitude(a, (uint64_t)max);
}
static uint64_t to_unsigned(f64_bits a, uint64_t max) {
  return sign64(a) ? 0 : truncated_magnitude(a, max);
}

int32_t __fixdfsi(f64_bits a) { return (int32_t)to_signed(a, INT32_MIN, INT32_MAX); }
int64_t __fixdfdi(f64_bits a) { return to_signed(a, INT64_MIN, INT64_MAX); }
uint32_t __fixunsdfsi(f64_bits a) { return (uint32_t)to_unsigned(a, UINT32_MAX); }
uint64_t __fixunsdfdi(f64_bits a) { return to_unsigned(a, UINT64_MAX); }
int32_t __fixsfsi(f32_bits a) { return __fixdfsi(__extendsfdf2(a)); }
int64_t __fixsfdi(f32_bits a) { return __fixdfdi(__extendsfdf2(a)); }
uint32_t __fixunssfsi(f32_bits a) { return __fixunsdfsi(__extendsfdf2(a)); }
uint64_t __fixunssfdi(f32_bits a) { return __fixunsdfdi(__extendsfdf2(a)); }

/* Rounding to integral values, on the bits of either format. */

enum rounding { TOWARD_ZERO, DOWN, UP, NEAREST_EVEN };

static uint64_t round_integral(format f, uint64_t a, enum rounding mode) {
  int ebits = f.width - f.p;
  uint64_t sign = 1ull << (f.width - 1);
  uint64_t one = (uint64_t)f.bias << (f.p - 1);
  int be = (int)((a & ~sign) >> (f.p - 1));
  int e = be - f.bias;
  if (be == (1 << ebits) - 1)
    return (a & ((1ull << (f.p - 1)) - 1)) ? a | (1ull << (f.p - 2)) : a;
  if (e >= f.p - 1)
    return a; /* integral already */
  int negative = (a & sign) != 0;
  if (e < 0) {
    /* |a| < 1: zero or one, signed as a. */
    if (!(a & ~sign))
      return a;
    int up = mode == UP     ? !negative
             : mode == DOWN ? negative
             : mode == NEAREST_EVEN
                 ? e == -1 && (a & ~sign) != ((uint64_t)(f.bias - 1) << (f.p - 1))
                 : 0;
    return (a & sign) | (up ? one : 0);
  }
  uint64_t unit = 1ull << (f.p - 1 - e), mask = unit - 1, frac = a & mask;
  if (!frac)
    return a;
  a &= ~mask;
  int up = mode == UP             ? !negative
           : mode == DOWN         ? negative
           : mode == NEAREST_EVEN ? frac > unit / 2 || (frac == unit / 2 && (a & unit))
                                  : 0;
  /* One unit more in magnitude; a carry moves to the next binade. */
  return up ? a + unit : a;
}

f64_bits floor(f64_bits a) { return round_integral(F64, a, DOWN); }
f64_bits ceil(f64_bits a) { return round_integral(F64, a, UP); }
f64_bits trunc(f64_bits a) { return round_integral(F64, a, TOWARD_ZERO); }
f64_bits nearbyint(f64_bits a) { return round_integral(F64, a, NEAREST_EVEN); }
f32_bits floorf(f32_bits a) { return (f32_bits)round_integral(F32, a, DOWN); }
f32_bits ceilf(f32_bits a) { return (f32_bits)round_integral(F32, a, UP); }
f32_bits truncf(f32_bits a) { return (f32_bits)round_integral(F32, a, TOWARD_ZERO); }
f32_bits nearbyintf(f32_bits a) { return (f32_bits)round_integral(F32, a, NEAREST_EVEN); }
