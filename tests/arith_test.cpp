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
#include <vector>

#include "arith/channel.h"
#include "arith/extended.h"

namespace palettes {
namespace {

// The value as MPFR holds it, exactly (64 bits are enough for any parts).
void ToMpfr(const ExtendedParts& x, mpfr_t out) {
  mpfr_set_ui(out, 0, MPFR_RNDN);
  if (x.kind != ExtendedParts::kFinite) return;
  mpfr_set_uj_2exp(out, x.significand, x.exponent, MPFR_RNDN);
  if (x.negative) mpfr_neg(out, out, MPFR_RNDN);
}

// f(x) at 200 bits, then rounded once to 64: the correctly rounded result.
ExtendedParts Reference(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), const ExtendedParts& x) {
  mpfr_t in, out;
  mpfr_init2(in, 64);
  mpfr_init2(out, 200);
  ToMpfr(x, in);
  f(out, in, MPFR_RNDN);
  mpfr_prec_round(out, 64, MPFR_RNDN);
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
      parts.significand = (parts.significand << 1) | static_cast<std::uint64_t>(mpz_tstbit(significand, bit));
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
                static_cast<unsigned long long>(x.significand), x.exponent, static_cast<int>(x.kind));
  return text;
}

bool Equal(const ExtendedParts& a, const ExtendedParts& b) {
  return a.kind == b.kind && a.negative == b.negative && a.significand == b.significand &&
         a.exponent == b.exponent;
}

::testing::AssertionResult Same(const ExtendedParts& got, const ExtendedParts& want, const ExtendedParts& x) {
  if (Equal(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "argument " << Describe(x) << ": got " << Describe(got) << ", want "
                                       << Describe(want);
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
    arguments.push_back(Finite(significand, exponent - 64 + 2));      // 4b
    mpfr_set_d(product, angle, MPFR_RNDN);
    mpfr_mul_ui(product, product, 5, MPFR_RNDN);                       // exact in 64 bits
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
  for (int i = 0; i < 20000; ++i) arguments.push_back(Finite(random(), -59 - static_cast<int>(random() % 64)));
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
    const ExtendedParts x = Finite(random(), exponents[i % 7] + static_cast<int>(random() % 20), random() & 1);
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

#if PALETTE_HARDWARE_EXTENDED && PALETTE_PORTABLE_EXTENDED

using Portable = PortableExtended;
using Hardware = long double;

ExtendedParts PartsOf(Hardware x) { return ExtendedTraits<Hardware>::Decompose(x); }
ExtendedParts PartsOf(const Portable& x) { return ExtendedTraits<Portable>::Decompose(x); }
Portable ToPortable(Hardware x) { return ExtendedTraits<Portable>::Compose(PartsOf(x)); }

::testing::AssertionResult SameValue(Hardware want, const Portable& got) {
  const ExtendedParts a = PartsOf(want), b = PartsOf(got);
  if (Equal(a, b) || (a.kind == ExtendedParts::kNaN && b.kind == ExtendedParts::kNaN))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "hardware " << Describe(a) << ", portable " << Describe(b);
}

std::string Hex(Hardware x) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", x);
  return text;
}

TEST(PortableExtended, TheConstantsAreTheSame80BitValues) {
  EXPECT_EQ(TwoPi<Hardware>(), 0xc90fdaa22168c235p-61L);
  EXPECT_EQ(OneOverPi<Hardware>(), 0xa2f9836e4e44152ap-65L);
  EXPECT_EQ(OneOver800<Hardware>(), 0xa3d70a3d70a3d70ap-73L);
  EXPECT_EQ(OneTenth<Hardware>(), 0.1L);
  EXPECT_TRUE(SameValue(TwoPi<Hardware>(), TwoPi<Portable>()));
  EXPECT_TRUE(SameValue(OneOverPi<Hardware>(), OneOverPi<Portable>()));
  EXPECT_TRUE(SameValue(OneOver800<Hardware>(), OneOver800<Portable>()));
  EXPECT_TRUE(SameValue(OneTenth<Hardware>(), OneTenth<Portable>()));
}

// Random operands whose exponents differ by every amount from 0 to 130 (the
// place where Boost 1.74 misrounds is 65), in both orders and both signs.
TEST(PortableExtended, EveryOperationRoundsLikeTheHardware) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 300000; ++i) {
    const int base = static_cast<int>(random() % 400) - 200;
    const int apart = static_cast<int>(random() % 131);
    Hardware a = std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)), base - 63);
    Hardware b = std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)), base - apart - 63);
    if (i % 7 == 0) b = std::ldexp(1.0L, base - apart);  // powers of two
    if (i % 11 == 0) a = std::ldexp(1.0L, base);
    if (random() & 1) a = -a;
    if (random() & 1) b = -b;
    if (random() & 1) std::swap(a, b);
    const Portable pa = ToPortable(a), pb = ToPortable(b);
    ASSERT_TRUE(SameValue(a + b, pa + pb)) << Hex(a) << " + " << Hex(b);
    ASSERT_TRUE(SameValue(a - b, pa - pb)) << Hex(a) << " - " << Hex(b);
    ASSERT_TRUE(SameValue(a * b, pa * pb)) << Hex(a) << " * " << Hex(b);
    ASSERT_TRUE(SameValue(a / b, pa / pb)) << Hex(a) << " / " << Hex(b);
    ASSERT_TRUE(SameValue(std::sqrt(std::fabs(a)), Sqrt(ToPortable(std::fabs(a))))) << Hex(a);
  }
}

TEST(PortableExtended, StoringAsDoubleTruncatingAndTheChannelRuleMatchTheHardware) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 100000; ++i) {
    const int exponents[] = {-1140, -1080, -1030, 950, 1000, -70, -40, -20};
    const Hardware x = std::ldexp(static_cast<Hardware>(random() | (std::uint64_t{1} << 63)),
                                  exponents[i % 8] + static_cast<int>(random() % 30) - 63) *
                       ((random() & 1) ? -1 : 1);
    double want = 0, got = 0;
    bool want_overflow = false, got_overflow = false;
    try { want = StoreDouble(x); } catch (const EOverflow&) { want_overflow = true; }
    try { got = StoreDouble(ToPortable(x)); } catch (const EOverflow&) { got_overflow = true; }
    ASSERT_EQ(want_overflow, got_overflow) << Hex(x);
    ASSERT_EQ(std::signbit(want), std::signbit(got)) << Hex(x);
    ASSERT_EQ(want, got) << Hex(x);
    if (std::fabs(x) < 1e12L) {
      ASSERT_EQ(Truncate(x), Truncate(ToPortable(x))) << Hex(x);
      int want_channel = -1, got_channel = -1;
      try { want_channel = Channel(x); } catch (const EInvalidOp&) {}
      try { got_channel = Channel(ToPortable(x)); } catch (const EInvalidOp&) {}
      ASSERT_EQ(want_channel, got_channel) << Hex(x);
    }
  }
}

TEST(PortableExtended, SineAndCosineAreTheSameInBothTypes) {
  for (const ExtendedParts& parts : BandArguments()) {
    const Hardware x = ExtendedTraits<Hardware>::Compose(parts);
    EXPECT_TRUE(SameValue(Sin(x), Sin(ToPortable(x))));
    EXPECT_TRUE(SameValue(Cos(x), Cos(ToPortable(x))));
  }
}

#endif

}  // namespace
}  // namespace palettes
