//===- FloatTest.cpp - Float results, bit for bit on every tier -----------===//
//
// contracts/floats.cpp prints the bits of float operations over edge
// values: NaNs of both kinds and signs, zeros, subnormals, infinities,
// the largest finite values and the ties of every conversion.  The
// interpreter, a +soft-float image (zo++ -aot's default) and an image whose
// floating point is instructions (wamrc's default, through ctrrun's cache)
// must print the same bytes, and those bytes are IEEE 754's.
//
//===----------------------------------------------------------------------===//

#include "AotFile.h"
#include "ContractTest.h"

#include <map>

namespace zotest {
namespace {

// "name: bits bits ...\n" lines, by name.
std::map<std::string, std::vector<std::string>> resultsOf(const std::string &Out) {
  std::map<std::string, std::vector<std::string>> Results;
  std::istringstream Lines(Out);
  for (std::string Line; std::getline(Lines, Line);) {
    size_t Colon = Line.find(": ");
    if (Colon == std::string::npos)
      continue;
    std::istringstream Words(Line.substr(Colon + 2));
    std::vector<std::string> &Values = Results[Line.substr(0, Colon)];
    for (std::string Word; Words >> Word;)
      Values.push_back(Word);
  }
  return Results;
}

TEST_F(ContractTest, FloatsGiveTheSameBitsOnEveryTier) {
  Args Sources = {"-aot", "-o",
                  "floats.wasm", // keeps the module beside the container
                  contract("floats.cpp").string(), contract("floats_saturating.cpp").string()};
  RunResult Build = zo(Sources);
  ASSERT_EQ(Build.status, 0) << Build.err;
  llvm::Expected<zo::aot::AotFile> Image = zo::aot::readAotFile(readFile(dir() / "floats.aot"));
  ASSERT_TRUE(bool(Image)) << llvm::toString(Image.takeError());
  ASSERT_EQ(Image->Features, "+soft-float");

  RunResult Interp = ctrrun({"--tier=interp", "floats.wasm"});
  ASSERT_EQ(Interp.status, 0) << Interp.err;
  RunResult Soft = ctrrun({"--tier=native", "floats.ctrx"});
  ASSERT_EQ(Soft.status, 0) << Soft.err;
  // Compiled into a cache of the test's own, with instructions for floats.
  RunResult Hard = runProcess(tool("ctrrun"), {"--tier=native", "floats.wasm"}, dir(),
                              {"XDG_CACHE_HOME=" + dir().string()});
  ASSERT_EQ(Hard.status, 0) << Hard.err;
  EXPECT_EQ(Soft.out, Interp.out);
  EXPECT_EQ(Hard.out, Interp.out);

  // A few results as IEEE 754 has them; the index is the operand's place
  // in the fixture's tables (27 f32 values, 33 f64 values, then integers).
  auto Results = resultsOf(Interp.out);
  ASSERT_EQ(Results.size(), 56u);
  struct {
    const char *Op;
    size_t Index;
    const char *Bits;
  } Spots[] = {
      {"f32.sub", 14 * 27 + 14, "7fc00000"},           // inf - inf: the positive NaN
      {"f32.sqrt", 6, "7fc00000"},                     // sqrt(-1)
      {"f64.div", 0, "7ff8000000000000"},              // 0 / 0
      {"f64.promote_f32", 18, "7ff8000000000000"},     // a signalling NaN
      {"f32.neg", 17, "7fc12345"},                     // the sign alone changes
      {"f32.min", 1 * 27 + 0, "80000000"},             // min(-0, +0)
      {"f32.add", 2 * 27 + 2, "00000002"},             // subnormals add exactly
      {"f32.demote_f64", 25, "3f800000"},              // a tie, to even
      {"f32.demote_f64", 26, "3f800001"},              // above the tie
      {"f32.demote_f64", 27, "3f800002"},              // a tie, to even, up
      {"f32.demote_f64", 28, "7f7fffff"},              // the largest that stays finite
      {"f32.demote_f64", 29, "7f800000"},              // rounds to infinity
      {"f32.demote_f64", 31, "00000000"},              // half the least subnormal
      {"f32.demote_f64", 32, "00000001"},              // above it
      {"f32.convert_i32_s", 5, "4b800000"},            // 2^24 + 1, to even
      {"f32.convert_i32_s", 6, "4b800002"},            // 2^24 + 3, to even
      {"f64.convert_i64_u", 15, "43e0000000000001"},   // 2^63 + 1025, up
      {"f64.convert_i64_u", 16, "43e0000000000002"},   // 2^63 + 3072, a tie, to even
      {"f32.nearest", 8, "40000000"},                  // 1.5
      {"f64.nearest", 9, "c000000000000000"},          // -2.5
      {"f64.sqrt", 2, "1e60000000000000"},             // the least subnormal
      {"i32.trunc_sat_f32_s", 16, "00000000"},         // NaN
      {"i32.trunc_sat_f32_s", 14, "7fffffff"},         // inf
      {"i64.trunc_sat_f64_u", 13, "ffffffffffffffff"}, // inf
      {"i64.trunc_f64_s", 23, "8000000000000000"},     // -2^63
  };
  for (const auto &S : Spots) {
    SCOPED_TRACE(std::string(S.Op) + " at " + std::to_string(S.Index));
    ASSERT_LT(S.Index, Results[S.Op].size());
    EXPECT_EQ(Results[S.Op][S.Index], S.Bits);
  }
}

} // namespace
} // namespace zotest
