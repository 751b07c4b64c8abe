#include "arith/trig.h"

#include "arith/wide.h"

namespace palettes {

namespace {

// 2/pi * 2^1024 and pi/2 * 2^1022, rounded down, most significant limb first.
constexpr std::uint64_t kTwoOverPi[16] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561,
    0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484,
    0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b, 0x1ff897ffde05980f,
    0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d, 0x7527bac7ebe5f17b,
};
constexpr std::uint64_t kHalfPi[16] = {
    0x6487ed5110b4611a, 0x62633145c06e0e68, 0x948127044533e63a, 0x0105df531d89cd91,
    0x28a5043cc71a026e, 0xf7ca8cd9e69d218d, 0x98158536f92f8a1b, 0xa7f09ab6b6a8e122,
    0xf242dabb312f3f63, 0x7a262174d31bf6b5, 0x85ffae5b7a035bf6, 0xf71c35fdad44cfd2,
    0xd74f9208be258ff3, 0x24943328f6722d9e, 0xe1003e5c50b1df82, 0xcc6d241b0e2ae9cd,
};

// A fixed-point number of N 64-bit limbs, least significant first, with two
// integer bits: value = limbs / 2^(64N - 2).
template <int N>
struct Fixed {
  std::uint64_t limbs[N];
  std::uint64_t& operator[](int k) { return limbs[k]; }
  const std::uint64_t& operator[](int k) const { return limbs[k]; }
};

template <int N>
constexpr int kFractionBits = 64 * N - 2;

template <int N>
Fixed<N> One() {
  Fixed<N> one{};
  one[N - 1] = std::uint64_t{1} << 62;
  return one;
}

// a - b, or 0 where rounding has left b a unit or two above a.
template <int N>
Fixed<N> Subtract(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> difference;
  std::uint64_t borrow = 0;
  for (int k = 0; k < N; ++k) {
    const std::uint64_t d = a[k] - b[k];
    const std::uint64_t next = (a[k] < b[k]) | (d < borrow);
    difference[k] = d - borrow;
    borrow = next;
  }
  if (borrow) return Fixed<N>{};
  return difference;
}

// a * b rounded down; the product must stay below 4.
template <int N>
Fixed<N> Multiply(const Fixed<N>& a, const Fixed<N>& b) {
  if constexpr (N == 2) {
    // The first try of every sine and cosine: written out, it costs half.
    // a0 * b0 adds only carries below the last place kept, but one of them
    // may reach it: keep its high half.
    std::uint64_t h00, l00, h01, l01, h10, l10, h11, l11;
    MultiplyWide(a[0], b[0], h00, l00);
    MultiplyWide(a[0], b[1], h01, l01);
    MultiplyWide(a[1], b[0], h10, l10);
    MultiplyWide(a[1], b[1], h11, l11);
    std::uint64_t limb1 = h00 + l01;
    std::uint64_t carry = limb1 < l01;
    limb1 += l10;
    carry += limb1 < l10;
    std::uint64_t limb2 = h01 + carry;
    std::uint64_t limb3 = h11 + (limb2 < carry);
    limb2 += h10;
    limb3 += limb2 < h10;
    limb2 += l11;
    limb3 += limb2 < l11;
    return Fixed<N>{{(limb1 >> 62) | (limb2 << 2), (limb2 >> 62) | (limb3 << 2)}};
  }
  std::uint64_t product[2 * N] = {};
  for (int i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      std::uint64_t high, low;
      MultiplyWide(a[i], b[j], high, low);
      std::uint64_t sum = product[i + j] + low;
      std::uint64_t overflow = sum < low;
      sum += carry;
      overflow += sum < carry;
      product[i + j] = sum;
      carry = high + overflow;  // cannot wrap: the whole step fits 128 bits
    }
    product[i + N] = carry;
  }
  Fixed<N> result;
  for (int k = 0; k < N; ++k) result[k] = (product[k + N - 1] >> 62) | (product[k + N] << 2);
  return result;
}

// a/d rounded down, for a small divisor.
template <int N>
Fixed<N> Divide(const Fixed<N>& a, std::uint32_t d) {
  Fixed<N> quotient{};
  std::uint64_t remainder = 0;
  for (int k = N - 1; k >= 0; --k) {
    const std::uint64_t upper = (remainder << 32) | (a[k] >> 32);
    const std::uint64_t q_upper = upper / d;
    remainder = upper % d;
    const std::uint64_t lower = (remainder << 32) | (a[k] & 0xffffffffu);
    quotient[k] = (q_upper << 32) | (lower / d);
    remainder = lower % d;
  }
  return quotient;
}

// Terms of the Taylor series for |r| <= pi/4, enough that the first term
// left out stays below a quarter of the last place.
constexpr int TermsFor(int fraction_bits) {
  double bound = 0.25;
  for (int i = 0; i < fraction_bits; ++i) bound /= 2;
  double term = 1;
  int n = 0;
  while (term >= bound) {
    ++n;
    term *= 0.7854 * 0.7854 / ((2.0 * n) * (2.0 * n + 1));
  }
  return n + 1;
}

// The Taylor coefficients 1/(2k+1)! (sine, after taking out r) and 1/(2k)!
// (cosine). Evaluated by Horner's rule in r^2, each inner sum has the sign
// of its leading coefficient, because the terms shrink by at least a tenth
// for |r| <= pi/4; so magnitudes suffice:
//   |p_k| = 1/(2k+1)! - r^2 |p_k+1|,  sin r = r |p_0|,  and likewise cos r.
template <int N>
struct Series {
  static constexpr int kTerms = TermsFor(kFractionBits<N>);
  Fixed<N> sine[kTerms + 1];
  Fixed<N> cosine[kTerms + 1];
  Series() {
    sine[0] = cosine[0] = One<N>();
    for (int k = 1; k <= kTerms; ++k) {
      sine[k] = Divide(sine[k - 1], static_cast<std::uint32_t>((2 * k) * (2 * k + 1)));
      cosine[k] = Divide(cosine[k - 1], static_cast<std::uint32_t>((2 * k - 1) * (2 * k)));
    }
  }
};

template <int N>
const Series<N>& SeriesFor() {
  static const Series<N> series;
  return series;
}

template <int N>
Fixed<N> Horner(const Fixed<N>& r2, const Fixed<N>* coefficients, int terms) {
  Fixed<N> value = coefficients[terms];
  for (int k = terms - 1; k >= 0; --k) value = Subtract(coefficients[k], Multiply(r2, value));
  return value;
}

// Whether every bit of v from `from` to `to` (both included) equals `bit`.
template <int N>
bool BitsAre(const Fixed<N>& v, int from, int to, bool bit) {
  for (int k = from / 64; k <= to / 64; ++k) {
    const int low = (from > 64 * k ? from : 64 * k) - 64 * k;
    const int high = (to < 64 * k + 63 ? to : 64 * k + 63) - 64 * k;
    const std::uint64_t mask =
        high - low == 63 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (high - low + 1)) - 1) << low;
    const std::uint64_t bits = v[k] & mask;
    if (bit ? bits != mask : bits != 0) return false;
  }
  return true;
}

// Rounds v (0 < v < 4) to 64 bits. Every step above rounds down, and the
// result lies within 2^8 units of the last fixed-point place of the true
// value; when a rounding midpoint falls within that distance the rounding is
// undecided and, unless forced, the caller retries with more limbs.
template <int N>
bool Round(const Fixed<N>& v, bool negative, bool force, ExtendedParts& out) {
  int top = -1;
  for (int k = N - 1; k >= 0 && top < 0; --k)
    if (v[k] != 0) top = 64 * k + 63 - LeadingZeros(v[k]);
  const int below = top - 63;  // bits under the 64-bit significand
  if (below < 16) return false;
  const int limb = below / 64, shift = below % 64;
  std::uint64_t significand = v[limb] >> shift;
  if (shift != 0 && limb + 1 < N) significand |= v[limb + 1] << (64 - shift);
  const bool round_bit = (v[(below - 1) / 64] >> ((below - 1) % 64)) & 1;
  if (!force && BitsAre(v, 9, below - 2, !round_bit)) return false;
  int exponent = below - kFractionBits<N>;
  if (round_bit && ++significand == 0) {
    significand = std::uint64_t{1} << 63;
    ++exponent;
  }
  out = {ExtendedParts::kFinite, negative, significand, exponent};
  return true;
}

// sin x or cos x for 2^-40 <= |x| < 2^64, with N limbs of fraction.
template <int N>
bool Evaluate(const ExtendedParts& x, bool cosine, bool force, ExtendedParts& out) {
  // x * 2/pi = significand * C * 2^(exponent - 64L), C being 2/pi to 64L
  // bits: two limbs more than the result needs, so the error of C stays far
  // below the last place for every exponent allowed here.
  constexpr int L = N + 2;
  std::uint64_t m[L + 1];
  std::uint64_t carry = 0;
  for (int i = 0; i < L; ++i) {
    std::uint64_t high, low;
    MultiplyWide(x.significand, kTwoOverPi[L - 1 - i], high, low);
    low += carry;
    high += low < carry;
    m[i] = low;
    carry = high;
  }
  m[L] = carry;

  // Shifted so that the two integer bits of t are the quarter turns modulo 4
  // and the fraction bits are the rest of the turn.
  const int shift = 130 - x.exponent;
  const int limb = shift / 64, bit = shift % 64;
  Fixed<N> t;
  for (int k = 0; k < N; ++k) {
    const std::uint64_t low = m[k + limb];
    const std::uint64_t high = k + limb + 1 <= L ? m[k + limb + 1] : 0;
    t[k] = bit == 0 ? low : (low >> bit) | (high << (64 - bit));
  }
  unsigned quadrant = static_cast<unsigned>(t[N - 1] >> 62);
  t[N - 1] &= (std::uint64_t{1} << 62) - 1;
  // The nearest quarter turn: r lies within +-pi/4.
  bool r_negative = false;
  if ((t[N - 1] >> 61) & 1) {
    t = Subtract(One<N>(), t);
    r_negative = true;
    ++quadrant;
  }
  quadrant &= 3;

  Fixed<N> halfpi;
  for (int k = 0; k < N; ++k) halfpi[k] = kHalfPi[N - 1 - k];
  const Fixed<N> r = Multiply(t, halfpi);
  const Fixed<N> r2 = Multiply(r, r);
  const Series<N>& series = SeriesFor<N>();

  // sin(q pi/2 + r) and cos(q pi/2 + r) by quarter turns q.
  const bool sine_of_r = cosine ? (quadrant & 1) != 0 : (quadrant & 1) == 0;
  bool negative = cosine ? (quadrant == 1 || quadrant == 2) : quadrant >= 2;
  Fixed<N> value;
  if (sine_of_r) {
    value = Multiply(r, Horner(r2, series.sine, Series<N>::kTerms));
    negative ^= r_negative;
  } else {
    value = Horner(r2, series.cosine, Series<N>::kTerms);
  }
  if (!cosine) negative ^= x.negative;
  return Round(value, negative, force, out);
}

ExtendedParts Trigonometric(const ExtendedParts& x, bool cosine) {
  const ExtendedParts one{ExtendedParts::kFinite, false, std::uint64_t{1} << 63, -63};
  const ExtendedParts nan{ExtendedParts::kNaN, false, 0, 0};
  switch (x.kind) {
    case ExtendedParts::kZero:
      return cosine ? one : x;
    case ExtendedParts::kInfinite:
    case ExtendedParts::kNaN:
      return nan;
    case ExtendedParts::kFinite:
      break;
  }
  const int top = x.exponent + 63;
  if (top >= 64) return nan;
  // Below 2^-40, x^2/2 and x^3/6 are under a quarter of the last place.
  if (top < -40) return cosine ? one : x;
  ExtendedParts result = nan;
  if (Evaluate<2>(x, cosine, false, result) || Evaluate<4>(x, cosine, false, result)) return result;
  Evaluate<8>(x, cosine, true, result);
  return result;
}

}  // namespace

ExtendedParts SineParts(const ExtendedParts& x) { return Trigonometric(x, false); }
ExtendedParts CosineParts(const ExtendedParts& x) { return Trigonometric(x, true); }

}  // namespace palettes
