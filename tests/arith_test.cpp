// Sine and cosine against MPFR, and, where both types exist, the hardware and
// the software 80-bit types against each other.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "arith/channel.h"
#include "arith/extended.h"
#include "arith/wide.h"

namespace palettes {
namespace {

// The value as MPFR holds it, exactly (64 bits are enough for any parts).
void ToMpfr(const ExtendedParts& x, mpfr_t out) {
  mpfr_set_ui(out, 0, MPFR_RNDN);
  if (x.kind != ExtendedParts::kFinite) return;
  mpfr_set_uj_2exp(out, x.significand, x.exponent, MPFR_RNDN);
  if (x.negative) mpfr_neg(out, out, MPFR_RNDN);
}

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// f(x) correctly rounded to 64 bits, as MPFR's functions are at any precision.
ExtendedParts Reference(MpfrFunction f, const ExtendedParts& x) {
  mpfr_t in, out;
  mpfr_init2(in, 64);
  mpfr_init2(out, 64);
  ToMpfr(x, in);
  f(out, in, MPFR_RNDN);
  ExtendedParts parts;
  if (!mpfr_zero_p(out)) {
    mpz_t significand;
    mpz_init(significand);
    const long exponent = mpfr_get_z_2exp(significand, out);
    parts.kind = ExtendedParts::kFinite;
    parts.negative = mpz_sgn(significand) < 0;
    mpz_abs(significand, significand);
    // mpfr_get_z_2exp gives the 64-bit significand as an integer.
    parts.significand = 0;
    for (int bit = 63; bit >= 0; --bit)
      parts.significand =
          (parts.significand << 1) | static_cast<std::uint64_t>(mpz_tstbit(significand, bit));
    parts.exponent = static_cast<int>(exponent);
    mpz_clear(significand);
  } else {
    parts.negative = mpfr_signbit(out) != 0;
  }
  mpfr_clears(in, out, static_cast<mpfr_ptr>(nullptr));
  return parts;
}

std::string Describe(const ExtendedParts& x) {
  char text[64];
  std::snprintf(text, sizeof text, "%s0x%016llxp%d (kind %d)", x.negative ? "-" : "",
                static_cast<unsigned long long>(x.significand), x.exponent,
                static_cast<int>(x.kind));
  return text;
}

bool Equal(const ExtendedParts& a, const ExtendedParts& b) {
  return a.kind == b.kind && a.negative == b.negative && a.significand == b.significand &&
         a.exponent == b.exponent;
}

::testing::AssertionResult Same(const ExtendedParts& got, const ExtendedParts& want,
                                const ExtendedParts& x) {
  if (Equal(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "argument " << Describe(x) << ": got " << Describe(got) << ", want " << Describe(want);
}

ExtendedParts Finite(std::uint64_t significand, int exponent, bool negative = false) {
  return {ExtendedParts::kFinite, negative, significand | (std::uint64_t{1} << 63), exponent};
}

// Exactly the arguments the wave band passes: 4b and 5b, b being the
// column's angle stored as a double.
std::vector<ExtendedParts> BandArguments() {
  std::vector<ExtendedParts> arguments;
  mpfr_t b, product;
  mpfr_inits2(64, b, product, static_cast<mpfr_ptr>(nullptr));
  for (int column = 0; column < 800; ++column) {
    // b = column * 2pi * 0.00125 in 64 bits, stored as a double.
    mpfr_set_uj_2exp(product, 0xc90fdaa22168c235, -61, MPFR_RNDN);
    mpfr_mul_si(product, product, column, MPFR_RNDN);
    mpfr_set_uj_2exp(b, 0xa3d70a3d70a3d70a, -73, MPFR_RNDN);
    mpfr_mul(product, product, b, MPFR_RNDN);
    const double angle = mpfr_get_d(product, MPFR_RNDN);
    if (angle == 0) continue;
    int exponent;
    const double fraction = std::frexp(angle, &exponent);
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53)) << 11;
    arguments.push_back(Finite(significand, exponent - 64 + 2));  // 4b
    mpfr_set_d(product, angle, MPFR_RNDN);
    mpfr_mul_ui(product, product, 5, MPFR_RNDN);  // exact in 64 bits
    mpz_t z;
    mpz_init(z);
    const long e = mpfr_get_z_2exp(z, product);
    arguments.push_back(Finite(mpz_get_ui(z), static_cast<int>(e)));  // 5b
    mpz_clear(z);
  }
  mpfr_clears(b, product, static_cast<mpfr_ptr>(nullptr));
  return arguments;
}

TEST(SineAndCosine, AreCorrectlyRoundedForEveryArgumentOfTheWaveBand) {
  const auto arguments = BandArguments();
  ASSERT_EQ(arguments.size(), 2u * 799);
  for (const ExtendedParts& x : arguments) {
    ASSERT_TRUE(Same(SineParts(x), Reference(mpfr_sin, x), x));
    ASSERT_TRUE(Same(CosineParts(x), Reference(mpfr_cos, x), x));
  }
}

TEST(SineAndCosine, AreCorrectlyRoundedOverTheWholeRange) {
  std::mt19937_64 random(20261215);
  std::vector<ExtendedParts> arguments;
  // Uniform over the bands' range, 0 to 32, and by exponent out to 2^63.
  for (int i = 0; i < 20000; ++i)
    arguments.push_back(Finite(random(), -59 - static_cast<int>(random() % 64)));
  for (int i = 0; i < 5000; ++i)
    arguments.push_back(Finite(random(), -103 + static_cast<int>(random() % 103), random() & 1));
  // Next to multiples of pi/2, where the result nearly vanishes.
  for (int k = 1; k <= 40; ++k) {
    mpfr_t v;
    mpfr_init2(v, 64);
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_mul_ui(v, v, static_cast<unsigned long>(k), MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    mpz_t z;
    mpz_init(z);
    const long e = mpfr_get_z_2exp(z, v);
    const std::uint64_t nearest = mpz_get_ui(z);
    mpz_clear(z);
    mpfr_clear(v);
    for (std::uint64_t d = 0; d < 4; ++d) {
      arguments.push_back(Finite(nearest + d, static_cast<int>(e)));
      arguments.push_back(Finite(nearest - d, static_cast<int>(e)));
    }
  }
  // Small arguments on either side of where sin x = x and cos x = 1 begin.
  for (int e = -110; e <= -95; ++e) arguments.push_back(Finite(random(), e));
  for (const ExtendedParts& x : arguments) {
    ASSERT_TRUE(Same(SineParts(x), Reference(mpfr_sin, x), x));
    ASSERT_TRUE(Same(CosineParts(x), Reference(mpfr_cos, x), x));
  }
}

// log2 of how far f(x) lies from the nearest midpoint between two 64-bit
// results, computed at 320 bits.
double Log2DistanceToMidpoint(MpfrFunction f, const ExtendedParts& x) {
  mpfr_t in, y, whole;
  mpfr_init2(in, 64);
  mpfr_inits2(320, y, whole, static_cast<mpfr_ptr>(nullptr));
  ToMpfr(x, in);
  f(y, in, MPFR_RNDN);
  mpfr_abs(y, y, MPFR_RNDN);
  const long place = mpfr_get_exp(y) - 64;  // of the last of the result's 64 bits
  mpfr_mul_2si(y, y, -place, MPFR_RNDN);
  mpfr_floor(whole, y);
  mpfr_sub(y, y, whole, MPFR_RNDN);
  mpfr_sub_d(y, y, 0.5, MPFR_RNDN);
  const double distance =
      std::log2(std::fabs(mpfr_get_d(y, MPFR_RNDN))) + static_cast<double>(place);
  mpfr_clears(in, y, whole, static_cast<mpfr_ptr>(nullptr));
  return distance;
}

// Arguments whose sine or cosine lies within 2^-126 of a rounding midpoint,
// so that the first evaluation, in 126 fraction bits, cannot decide the
// rounding and the retry in 254 bits must. All but the first were found by
// tools/trig_hard_cases.cpp, near 0 and near multiples of pi/2, on both sides
// of the midpoint; each comment says how far from it the result lies.
struct HardCase {
  bool cosine;
  std::uint64_t significand;
  int exponent;
};
constexpr HardCase kHardCases[] = {
    {false, 0x8e61beb8fbc8f65a, -84},  // near 0, 2^-128.5 above (4e-14 of an ulp)
    {false, 0x8f67aaed5345261a, -92},  // near 0, 2^-154.3 above
    {false, 0xc881a6b195b6fd0a, -92},  // near 0, 2^-153.7 below
    {false, 0xd2f4b0e737cf3eec, -91},  // near 0, 2^-151.6 above
    {false, 0xc6729d8dd5f7fc47, -91},  // near 0, 2^-152.1 below
    {false, 0xc6c25e5656705d73, -90},  // near 0, 2^-147.7 above
    {false, 0xc32b6b81b5c2bba1, -90},  // near 0, 2^-148.0 below
    {false, 0xd60fee3cdc7cf0aa, -89},  // near 0, 2^-145.0 above
    {false, 0xd5ed95845b36b9f5, -89},  // near 0, 2^-146.8 below
    {false, 0x8201408efa8d477a, -88},  // near 0, 2^-146.2 above
    {false, 0x81cae096bd166b7e, -88},  // near 0, 2^-144.7 below
    {false, 0xa3f4a03b9baf11ec, -87},  // near 0, 2^-139.0 above
    {false, 0xa3ec175f13f856e9, -87},  // near 0, 2^-140.9 below
    {false, 0xefbd4be73d176451, -86},  // near 0, 2^-135.2 above
    {false, 0xefbb2890276774c8, -86},  // near 0, 2^-135.2 below
    {false, 0x911acffb85525d05, -85},  // near 0, 2^-140.9 above
    {false, 0x911c902b445e2a14, -85},  // near 0, 2^-136.8 below
    {false, 0xbbc4891bf53beab9, -84},  // near 0, 2^-131.1 above
    {false, 0xbbc4603707f1fb4a, -84},  // near 0, 2^-133.5 below
    {true, 0x8000000000000000, -95},   // near 0, 2^-132.6 above
    {true, 0x8000000000000001, -95},   // near 0, 2^-127.0 below
    {true, 0x8f1bbcdcbfa53e0b, -94},   // near 0, 2^-128.3 above
    {true, 0xd443949feb79a0b5, -94},   // near 0, 2^-127.0 below
    {true, 0x92a475c8a8f4299a, -93},   // near 0, 2^-129.6 above
    {true, 0xa646e17211cbfeb7, -93},   // near 0, 2^-126.1 below
    {true, 0xfd7cd8173f4791a2, -92},   // near 0, 2^-126.7 above
    {true, 0xeeee52e4fb5f4121, -92},   // near 0, 2^-127.2 below
    {true, 0xc90fda9b7114a011, -63},   // near 1 pi/2, 2^-127.9 above
    {true, 0xc90fda9bd2041fac, -63},   // near 1 pi/2, 2^-131.0 below
    {true, 0xc90fda9f2889dd54, -63},   // near 1 pi/2, 2^-128.3 above
    {true, 0xc90fdaa01c0674aa, -63},   // near 1 pi/2, 2^-126.4 below
    {true, 0xc90fdaa093816361, -63},   // near 1 pi/2, 2^-126.1 below
    {true, 0xc90fdaa3de32c100, -63},   // near 1 pi/2, 2^-128.7 above
    {true, 0xc90fdaa3709d11c3, -63},   // near 1 pi/2, 2^-127.6 below
    {true, 0xc90fdaa901096e92, -63},   // near 1 pi/2, 2^-128.7 above
    {false, 0xc90fdaa168984637, -62},  // near 2 pi/2, 2^-126.1 below
    {false, 0xc90fdaa309ded10d, -62},  // near 2 pi/2, 2^-127.9 above
    {true, 0x96cbe3f929b7a8c5, -61},   // near 3 pi/2, 2^-128.6 below
    {true, 0x96cbe3fad6ae02d2, -61},   // near 3 pi/2, 2^-127.3 below
    {false, 0xc90fdaa1d7d22528, -61},  // near 4 pi/2, 2^-127.1 above
    {false, 0xc90fdaa28ae9b56c, -61},  // near 4 pi/2, 2^-128.4 above
    {false, 0xc90fdaa2b3d9bef9, -61},  // near 4 pi/2, 2^-127.6 above
    {true, 0xfb53d1497c8683cb, -61},   // near 5 pi/2, 2^-127.0 below
    {true, 0xfb53d14b18d0f15d, -61},   // near 5 pi/2, 2^-127.1 above
    {false, 0x96cbe3f9d31b616d, -60},  // near 6 pi/2, 2^-129.6 below
    {true, 0xafeddf4ea23433fb, -60},   // near 7 pi/2, 2^-126.7 below
    {false, 0xc90fdaa1fc740318, -60},  // near 8 pi/2, 2^-126.7 above
    {false, 0xc90fdaa2c4534166, -60},  // near 8 pi/2, 2^-129.2 below
    {true, 0xe231d5f60e4c6c2d, -60},   // near 9 pi/2, 2^-127.8 below
    {true, 0xe231d5f633ab89f5, -60},   // near 9 pi/2, 2^-127.9 above
    {false, 0xfb53d14afb251264, -60},  // near 10 pi/2, 2^-128.5 above
    {true, 0xa35ce1a37cbf07f8, -59},   // near 13 pi/2, 2^-126.8 below
    {true, 0xbc7edcf7ced63977, -59},   // near 15 pi/2, 2^-126.5 below
    {false, 0xc90fdaa1e877079e, -59},  // near 16 pi/2, 2^-127.2 below
    {false, 0xc90fdaa20ec57b45, -59},  // near 16 pi/2, 2^-126.1 below
    {true, 0xd5a0d84bcf44c809, -59},   // near 17 pi/2, 2^-126.6 below
    {true, 0xd5a0d84c583199ab, -59},   // near 17 pi/2, 2^-126.3 above
    {false, 0xe231d5f5f3487376, -59},  // near 18 pi/2, 2^-126.3 above
    {false, 0xe231d5f6366f7bce, -59},  // near 18 pi/2, 2^-128.4 above
    {true, 0xeec2d3a0b546ddf7, -59},   // near 19 pi/2, 2^-127.8 below
};

TEST(SineAndCosine, AreCorrectlyRoundedWhereTheFirstEvaluationCannotDecide) {
  // The first case's answer, known independently of MPFR.
  EXPECT_TRUE(Same(SineParts(Finite(0x8e61beb8fbc8f65a, -84)), Finite(0x8e61beb8fbc19f28, -84),
                   Finite(0x8e61beb8fbc8f65a, -84)));
  for (const HardCase& hard : kHardCases) {
    for (const bool negative : {false, true}) {
      const ExtendedParts x = Finite(hard.significand, hard.exponent, negative);
      const MpfrFunction f = hard.cosine ? mpfr_cos : mpfr_sin;
      ASSERT_LT(Log2DistanceToMidpoint(f, x), -126) << Describe(x) << " is no hard case";
      EXPECT_TRUE(Same(hard.cosine ? CosineParts(x) : SineParts(x), Reference(f, x), x))
          << (hard.cosine ? "cosine" : "sine");
    }
  }
}

TEST(SineAndCosine, SpecialArguments) {
  const ExtendedParts zero{}, negative_zero{ExtendedParts::kZero, true, 0, 0};
  const ExtendedParts one = Finite(0, -63);
  EXPECT_TRUE(Same(SineParts(zero), zero, zero));
  EXPECT_TRUE(Same(SineParts(negative_zero), negative_zero, negative_zero));
  EXPECT_TRUE(Same(CosineParts(negative_zero), one, negative_zero));
  for (auto kind : {ExtendedParts::kInfinite, ExtendedParts::kNaN}) {
    EXPECT_EQ(SineParts({kind, false, 0, 0}).kind, ExtendedParts::kNaN);
    EXPECT_EQ(CosineParts({kind, true, 0, 0}).kind, ExtendedParts::kNaN);
  }
  // 2^64 and beyond: no column comes near; they are invalid, not wrong.
  EXPECT_EQ(SineParts(Finite(0, 1)).kind, ExtendedParts::kNaN);
}

TEST(RoundToDouble, RoundsToNearestEvenIncludingSubnormals) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    // Around the normal range's bottom, the subnormals and the top.
    const int exponents[] = {-1138, -1090, -1075, -1030, 960, 1000, -64};
    const ExtendedParts x =
        Finite(random(), exponents[i % 7] + static_cast<int>(random() % 20), random() & 1);
    mpfr_t v;
    mpfr_init2(v, 64);
    ToMpfr(x, v);
    const double expected = mpfr_get_d(v, MPFR_RNDN);  // MPFR rounds once, subnormals included
    mpfr_clear(v);
    if (std::isinf(expected)) {
      EXPECT_THROW(RoundToDouble(x), EOverflow);
    } else {
      ASSERT_EQ(RoundToDouble(x), expected) << Describe(x);
    }
  }
}

// Ties, which only the rule "to even" decides, where random operands never
// land: at the bottom of the subnormals, where one bit more than a double
// holds decides between zero and the smallest subnormal, and in the normal
// range.
TEST(RoundToDouble, TiesGoToEven) {
  const std::pair<ExtendedParts, double> cases[] = {
      {Finite(0, -1138), 0.0},  // 2^-1075: +0, not 2^-1074
      {Finite(0, -1138, true), -0.0},
      {Finite(1, -1138), 0x1p-1074},                   // just above 2^-1075
      {Finite(0x4000000000000000, -1138), 0x1p-1074},  // 1.5 * 2^-1075
      {Finite(0x4000000000000000, -1137), 0x1p-1073},  // 1.5 * 2^-1074: to 2, not 1
      {Finite(0x7fffffffffffffff, -1139), 0.0},        // just below 2^-1075
      {Finite(1 << 10, -63), 1.0},                     // 1 + 2^-53
      {Finite(3 << 10, -63), 1 + 0x1p-51},             // 1 + 3 * 2^-53
      {Finite(1 << 10, -1085), 0x1p-1022},             // the same at the bottom of the normals
      {Finite(1 << 10, 960, true), -0x1p1023},         // and near the top
  };
  for (const auto& [x, expected] : cases) {
    const double got = RoundToDouble(x);
    EXPECT_EQ(got, expected) << Describe(x);
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << Describe(x);
  }
}

#if defined(__SIZEOF_INT128__)
// Both forms of the 128-bit product and the leading-zero count, whichever
// this build uses and the portable one, against the compiler's own 128-bit
// integers: on operands whose halves are empty, full or random, so that
// every carry between the partial products happens.
TEST(Wide, ProductAndLeadingZerosInEveryForm) {
  __extension__ typedef unsigned __int128 Product;
  std::mt19937_64 random(128);
  const std::uint64_t halves[] = {0, 1, 0x80000000, 0xfffffffe, 0xffffffff};
  std::vector<std::uint64_t> operands;
  for (std::uint64_t high : halves)
    for (std::uint64_t low : halves) operands.push_back(high << 32 | low);
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t r = random();
    operands.push_back(r);
    operands.push_back(r | 0xffffffff);
    operands.push_back(r | 0xffffffff00000000);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t a : operands)
    for (std::uint64_t b : operands) pairs.emplace_back(a, b);
  for (int i = 0; i < 1000000; ++i) pairs.emplace_back(random(), random());
  for (const auto& [a, b] : pairs) {
    const Product product = static_cast<Product>(a) * b;
    std::uint64_t high = 0, low = 0;
    MultiplyWidePortable(a, b, high, low);
    ASSERT_TRUE(high == static_cast<std::uint64_t>(product >> 64) &&
                low == static_cast<std::uint64_t>(product))
        << std::hex << a << " * " << b << ", portable";
    MultiplyWide(a, b, high, low);
    ASSERT_TRUE(high == static_cast<std::uint64_t>(product >> 64) &&
                low == static_cast<std::uint64_t>(product))
        << std::hex << a << " * " << b;
  }
  for (int top = 0; top < 64; ++top) {
    const std::uint64_t bit = std::uint64_t{1} << top;
    for (const std::uint64_t value : {bit, bit | (random() & (bit - 1)), bit | (bit - 1)}) {
      ASSERT_EQ(LeadingZerosPortable(value), 63 - top) << std::hex << value;
      ASSERT_EQ(LeadingZeros(value), 63 - top) << std::hex << value;
    }
  }
}
#endif

#if PALETTE_HARDWARE_EXTENDED && PALETTE_HAVE_SOFTWARE_EXTENDED

using Software = SoftwareExtended;
using Hardware = long double;

ExtendedParts PartsOf(Hardware x) { return ExtendedTraits<Hardware>::Decompose(x); }
ExtendedParts PartsOf(const Software& x) { return ExtendedTraits<Software>::Decompose(x); }
Software ToSoftware(Hardware x) { return ExtendedTraits<Software>::Compose(PartsOf(x)); }

::testing::AssertionResult SameValue(Hardware want, const Software& got) {
  const ExtendedParts a = PartsOf(want), b = PartsOf(got);
  if (Equal(a, b) || (a.kind == ExtendedParts::kNaN && b.kind == ExtendedParts::kNaN))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "hardware " << Describe(a) << ", software " << Describe(b);
}

std::string Hex(Hardware x) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", x);
  return text;
}

TEST(SoftwareExtended, TheConstantsAreTheSame80BitValues) {
  EXPECT_EQ(TwoPi<Hardware>(), 0xc90fdaa22168c235p-61L);
  EXPECT_EQ(OneOverPi<Hardware>(), 0xa2f9836e4e44152ap-65L);
  EXPECT_EQ(OneOver800<Hardware>(), 0xa3d70a3d70a3d70ap-73L);
  EXPECT_EQ(OneTenth<Hardware>(), 0.1L);
  EXPECT_TRUE(SameValue(TwoPi<Hardware>(), TwoPi<Software>()));
  EXPECT_TRUE(SameValue(OneOverPi<Hardware>(), OneOverPi<Software>()));
  EXPECT_TRUE(SameValue(OneOver800<Hardware>(), OneOver800<Software>()));
  EXPECT_TRUE(SameValue(OneTenth<Hardware>(), OneTenth<Software>()));
}

// Random operands whose exponents differ by every amount from 0 to 130 (the
// place where Boost 1.74 misrounds is 65), in both orders and both signs.
TEST(SoftwareExtended, EveryOperationRoundsLikeTheHardware) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 300000; ++i) {
    const int base = static_cast<int>(random() % 400) - 200;
    const int apart = static_cast<int>(random() % 131);
    Hardware a = std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)), base - 63);
    Hardware b =
        std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)), base - apart - 63);
    if (i % 7 == 0) b = std::ldexp(1.0L, base - apart);  // powers of two
    if (i % 11 == 0) a = std::ldexp(1.0L, base);
    if (random() & 1) a = -a;
    if (random() & 1) b = -b;
    if (random() & 1) std::swap(a, b);
    const Software pa = ToSoftware(a), pb = ToSoftware(b);
    ASSERT_TRUE(SameValue(a + b, pa + pb)) << Hex(a) << " + " << Hex(b);
    ASSERT_TRUE(SameValue(a - b, pa - pb)) << Hex(a) << " - " << Hex(b);
    ASSERT_TRUE(SameValue(a * b, pa * pb)) << Hex(a) << " * " << Hex(b);
    ASSERT_TRUE(SameValue(a / b, pa / pb)) << Hex(a) << " / " << Hex(b);
    ASSERT_TRUE(SameValue(std::sqrt(std::fabs(a)), Sqrt(ToSoftware(std::fabs(a))))) << Hex(a);
  }
}

TEST(SoftwareExtended, StoringAsDoubleTruncatingAndTheChannelRuleMatchTheHardware) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 100000; ++i) {
    const int exponents[] = {-1140, -1080, -1030, 950, 1000, -70, -40, -20};
    const Hardware x = std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)),
                                  exponents[i % 8] + static_cast<int>(random() % 30) - 63) *
                       ((random() & 1) ? -1 : 1);
    double want = 0, got = 0;
    bool want_overflow = false, got_overflow = false;
    try {
      want = StoreDouble(x);
    } catch (const EOverflow&) {
      want_overflow = true;
    }
    try {
      got = StoreDouble(ToSoftware(x));
    } catch (const EOverflow&) {
      got_overflow = true;
    }
    ASSERT_EQ(want_overflow, got_overflow) << Hex(x);
    ASSERT_EQ(std::signbit(want), std::signbit(got)) << Hex(x);
    ASSERT_EQ(want, got) << Hex(x);
    if (std::fabs(x) < 1e12L) {
      ASSERT_EQ(Truncate(x), Truncate(ToSoftware(x))) << Hex(x);
      int want_channel = -1, got_channel = -1;
      try {
        want_channel = Channel(x);
      } catch (const EInvalidOp&) {}
      try {
        got_channel = Channel(ToSoftware(x));
      } catch (const EInvalidOp&) {}
      ASSERT_EQ(want_channel, got_channel) << Hex(x);
    }
  }
}

TEST(SoftwareExtended, SineAndCosineAreTheSameInBothTypes) {
  for (const ExtendedParts& parts : BandArguments()) {
    const Hardware x = ExtendedTraits<Hardware>::Compose(parts);
    EXPECT_TRUE(SameValue(Sin(x), Sin(ToSoftware(x))));
    EXPECT_TRUE(SameValue(Cos(x), Cos(ToSoftware(x))));
  }
}

#endif

}  // namespace
}  // namespace palettes
