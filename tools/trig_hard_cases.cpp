// Finds 80-bit arguments whose sine or cosine lies within 2^-126 of a
// rounding midpoint of the 64-bit result, where a first evaluation in 126
// fraction bits cannot tell which way to round. Prints them as the table of
// hard cases in tests/arith_test.cpp.
//
//   cmake --build build --target trig_hard_cases && build/tests/trig_hard_cases
//
// For arguments m * 2^e with a fixed e, the result in units of its last place
// is L * m + g(m), with L an integer and g smooth and slowly changing: near
// zero, sin x = x - x^3/6 and cos x = 1 - x^2/2; near multiples of pi/2 the
// same with x - k pi/2. Newton's method on g finds the m nearest to each
// crossing of g through a midpoint; of the crossings tried the closest wins.
// MPFR computes every value at 320 bits.
#include <cstdint>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

using Function = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
constexpr int kPrecision = 320;

struct Real {
  mpfr_t v;
  Real() { mpfr_init2(v, kPrecision); }
  ~Real() { mpfr_clear(v); }
  Real(const Real&) = delete;
  Real& operator=(const Real&) = delete;
};

// |f(m 2^e)| in units of the last place of its 64-bit rounding; returns the
// exponent of that place.
long Scaled(Function f, std::uint64_t m, int e, mpfr_ptr y) {
  mpfr_t x;
  mpfr_init2(x, 64);
  mpfr_set_uj_2exp(x, m, e, MPFR_RNDN);
  f(y, x, MPFR_RNDN);
  mpfr_abs(y, y, MPFR_RNDN);
  const long place = mpfr_get_exp(y) - 64;
  mpfr_mul_2si(y, y, -place, MPFR_RNDN);
  mpfr_clear(x);
  return place;
}

// g(m): the scaled value less its integer slope.
void Smooth(Function f, std::uint64_t m, int e, long slope, mpfr_ptr g) {
  Scaled(f, m, e, g);
  Real linear;
  mpfr_set_uj(linear.v, m, MPFR_RNDN);
  mpfr_mul_si(linear.v, linear.v, slope, MPFR_RNDN);
  mpfr_sub(g, g, linear.v, MPFR_RNDN);
}

struct Candidate {
  std::uint64_t m = 0;
  double distance = 1;  // to the nearest midpoint, in units of the last place
  bool above = false;
  long place = 0;
};

Candidate Measure(Function f, std::uint64_t m, int e) {
  Real y, whole;
  Candidate c;
  c.m = m;
  c.place = Scaled(f, m, e, y.v);
  mpfr_floor(whole.v, y.v);
  mpfr_sub(y.v, y.v, whole.v, MPFR_RNDN);
  mpfr_sub_d(y.v, y.v, 0.5, MPFR_RNDN);
  const double offset = mpfr_get_d(y.v, MPFR_RNDN);
  c.distance = std::fabs(offset);
  c.above = offset > 0;
  return c;
}

// The closest arguments above and below a midpoint among `crossings`
// crossings on either side of m0, keeping the exponent of the result.
void Search(Function f, std::uint64_t m0, int e, int crossings, Candidate& above,
            Candidate& below) {
  const std::uint64_t h = 1 << 16;
  Real y0, y1, target0, target, g, gh;
  const long place = Scaled(f, m0, e, y0.v);
  Scaled(f, m0 + 1, e, y1.v);
  mpfr_sub(y1.v, y1.v, y0.v, MPFR_RNDN);
  const long slope = std::lround(mpfr_get_d(y1.v, MPFR_RNDN));
  Smooth(f, m0, e, slope, g.v);
  mpfr_floor(target0.v, g.v);
  mpfr_add_d(target0.v, target0.v, 0.5, MPFR_RNDN);
  Smooth(f, m0 + h, e, slope, gh.v);
  const int rising = mpfr_cmp(gh.v, g.v) > 0 ? 1 : -1;
  for (int direction : {1, -1}) {
    std::uint64_t m = m0;
    mpfr_set(target.v, target0.v, MPFR_RNDN);
    for (int j = 0; j < crossings;
         ++j, mpfr_add_si(target.v, target.v, direction * rising, MPFR_RNDN)) {
      bool settled = false;
      for (int step_count = 0; step_count < 8 && !settled; ++step_count) {
        Smooth(f, m, e, slope, g.v);
        Smooth(f, m + h, e, slope, gh.v);
        mpfr_sub(gh.v, gh.v, g.v, MPFR_RNDN);
        mpfr_sub(g.v, target.v, g.v, MPFR_RNDN);
        const double step =
            std::round(mpfr_get_d(g.v, MPFR_RNDN) / (mpfr_get_d(gh.v, MPFR_RNDN) / h));
        const long double next = static_cast<long double>(m) + step;
        if (!(next >= 0x1p63L && next < 0x1p64L - 0x1p20L)) break;
        m = static_cast<std::uint64_t>(next);
        settled = std::fabs(step) <= 1;
      }
      if (!settled) break;
      for (int d = -1; d <= 1; ++d) {
        const Candidate c = Measure(f, m + d, e);
        if (c.place != place) continue;
        Candidate& best = c.above ? above : below;
        if (c.distance < best.distance) best = c;
      }
    }
  }
}

// Prints the case when its result lies within 2^-126 of the midpoint.
void Report(bool cosine, const Candidate& c, int e, const char* where) {
  const double log_distance = std::log2(c.distance) + static_cast<double>(c.place);
  if (c.distance >= 1 || log_distance >= -126) return;
  std::printf("    {%s, 0x%016llx, %d},  // %s, 2^%.1f %s\n", cosine ? "true" : "false",
              static_cast<unsigned long long>(c.m), e, where, log_distance,
              c.above ? "above" : "below");
}

void Find(bool cosine, std::uint64_t m0, int e, int crossings, const char* where) {
  Candidate above, below;
  Search(cosine ? mpfr_cos : mpfr_sin, m0, e, crossings, above, below);
  Report(cosine, above, e, where);
  Report(cosine, below, e, where);
}

}  // namespace

int main() {
  std::mt19937_64 random(2024);
  // Near zero: sin x = x - x^3/6 for 2^-30 <= x < 2^-20, cos x = 1 - x^2/2
  // for 2^-32 <= x < 2^-27.
  for (int e = -92; e <= -84; ++e)
    Find(false, random() | (std::uint64_t{1} << 63), e, 16, "near 0");
  for (int e = -95; e <= -91; ++e) Find(true, random() | (std::uint64_t{1} << 63), e, 16, "near 0");
  // Near k pi/2, k = 1 to 19 (up to 30, the wave band's range), from about
  // 2^-31 to 2^-28 away on either side: sine near the multiples of pi,
  // cosine between them.
  for (int k = 1; k <= 19; ++k) {
    for (double away : {-0x1.8p-29, -0x1.8p-30, -0x1.8p-31, 0x1.8p-31, 0x1.8p-30, 0x1.8p-29}) {
      Real x;
      mpfr_const_pi(x.v, MPFR_RNDN);
      mpfr_mul_ui(x.v, x.v, static_cast<unsigned long>(k), MPFR_RNDN);
      mpfr_div_2ui(x.v, x.v, 1, MPFR_RNDN);
      mpfr_add_d(x.v, x.v, away, MPFR_RNDN);
      const int e = static_cast<int>(mpfr_get_exp(x.v)) - 64;
      mpfr_mul_2si(x.v, x.v, -e, MPFR_RNDN);
      char where[32];
      std::snprintf(where, sizeof where, "near %d pi/2", k);
      Find(k % 2 == 1, mpfr_get_uj(x.v, MPFR_RNDN), e, 32, where);
    }
  }
  return 0;
}
