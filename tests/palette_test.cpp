/*
 * Checks the arithmetic under the colours and then the two generators built on it. Channel and
 * StoreDouble are tested at the edges of their ranges, including the faults they throw. The
 * generators are compared with fixed colours at chosen columns, many of them picked because a
 * result just below a whole number loses one when truncated. KnotInDoubles repeats the knot
 * formula in plain doubles, to prove that the build really computes with more precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "arith/channel.h"
#include "palette/column_colour.h"
#include "arith/faults.h"
#include "palette/knot_colour.h"
#include "palette/wave_colour.h"
#include "tests/support/test_support.h"

namespace palettes {
namespace {

using testing::Colour;
using testing::Rgb;

// In whichever arithmetic the build computes with.
using X = Extended;

TEST(Channel, TruncatesTowardZeroAndClampsToAByte) {
  // 2^-57 is the spacing of 64-bit mantissas just below 80. A double's spacing there is 2^-46, so
  // the difference would round back to 80 and give 80, not 79.
  const std::pair<X, int> cases[] = {
      {X(0.0), 0},
      {X(0.999999), 0},
      {X(80) - X(std::ldexp(1.0, -57)), 79},  // just below 80 in 64 bits
      {X(255.9), 255},
      {X(-0.9), 0},
      {X(256.0), 255},
      {X(-1.0), 0},
      {X(2147483647.9), 255},
      {X(-2147483648.9), 0},
      {X(1e9), 255},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(Channel(value), expected) << StoreDouble(value);
}

TEST(Channel, ValuesOutsideThe32BitRangeAreInvalidOperations) {
  // The first two are the nearest whole numbers outside the range: 2147483647.9 above still
  // passes, as it truncates to 2147483647.
  const X cases[] = {X(2147483648.0),
                     X(-2147483649.0),
                     X(1e30),
                     X(-1e30),
                     X(std::numeric_limits<double>::infinity()),
                     X(std::numeric_limits<double>::quiet_NaN())};
  for (const X& value : cases) {
    try {
      Channel(value);
      ADD_FAILURE() << StoreDouble(value) << " was accepted";
    } catch (const EInvalidOp& error) {
      EXPECT_STREQ(error.what(), "Invalid floating point operation");
    }
  }
}

TEST(StoreDouble, OverflowIsAFaultAndUnderflowIsSilent) {
  EXPECT_EQ(StoreDouble(OneTenth<X>()), 0.1);  // rounds to the nearest double
  EXPECT_EQ(StoreDouble(ExactConstant<X>(std::uint64_t{1} << 63, -4000)), 0.0);
  EXPECT_EQ(StoreDouble(X(std::numeric_limits<double>::max())), std::numeric_limits<double>::max());
  // 1e309 is beyond the largest double, about 1.8e308.
  EXPECT_THROW(StoreDouble(X(1e308) * X(10)), EOverflow);
  EXPECT_THROW(StoreDouble(X(-1e308) * X(10)), EOverflow);
  EXPECT_STREQ(EOverflow().what(), "Floating point overflow");
  EXPECT_STREQ(EZeroDivide().what(), "Floating point division by zero");
}

// Column 151 lies 1/200 into the ramp from (0, 170, 5) to white: 1.275, 170.425 and 6.25 truncate
// to 1, 170 and 6.
TEST(KnotColour, KeyColoursRampsAndTheHardEdge) {
  const std::pair<int, Rgb> cases[] = {
      {0, {0, 25, 230}},      {50, {79, 96, 238}},  // a double evaluation gives red 80
      {75, {120, 132, 242}},  {100, {159, 168, 246}}, {150, {240, 240, 255}},
      {151, {1, 170, 6}},     {350, {255, 255, 255}}, {351, {255, 255, 254}},
      {550, {255, 255, 133}}, {551, {254, 254, 132}}, {600, {223, 216, 108}},
      {799, {100, 63, 12}},
  };
  for (const auto& [column, expected] : cases)
    EXPECT_EQ(Colour(KnotColour, column), expected) << column;
}

// The same formula carried out in doubles throughout: what a careless port
// computes. It must differ exactly where extended precision decides.
Rgb KnotInDoubles(int column) {
  const int columns[] = {0, 150, 150, 350, 550, 800};
  const int colours[][3] = {{0, 25, 230},    {240, 240, 255}, {0, 170, 5},
                            {255, 255, 255}, {255, 255, 133}, {100, 63, 12}};
  // Column 150 stays in segment 0 and 151 goes straight to segment 2, so the zero-width segment
  // between the equal knots is never divided by. The column must be from 0 to 800, or the search
  // leaves the table.
  int i = 0;
  while (column > columns[i + 1]) ++i;
  const double t = double(column - columns[i]) / double(columns[i + 1] - columns[i]);
  int c[3];
  for (int k = 0; k < 3; ++k) {
    // volatile forces the product into a 64-bit double before the addition, so no wider register
    // or fused step can keep extra bits.
    volatile double product = (colours[i + 1][k] - colours[i][k]) * t;
    c[k] = static_cast<int>(product + colours[i][k]);
  }
  return {c[0], c[1], c[2]};
}

TEST(KnotColour, DiffersFromADoubleEvaluationInExactly45Columns) {
  int differing = 0;
  for (int column = 0; column < 800; ++column)
    if (!(Colour(KnotColour, column) == KnotInDoubles(column))) ++differing;
  EXPECT_EQ(differing, 45);
  for (int column : {5, 10, 50, 100, 600, 650, 750})
    EXPECT_NE(Colour(KnotColour, column), KnotInDoubles(column)) << column;
}

TEST(WaveColour, DampedWavesAndTheBlueRamp) {
  // Blue climbs by about 0.32 a column: 650 gives 208, while 25 and 50 fall just short of 8 and
  // 16.
  const std::pair<int, Rgb> cases[] = {
      {0, {254, 127, 0}},     {25, {209, 223, 7}},     // blue is 8 in a double evaluation
      {50, {127, 226, 15}},                            // cosine just above zero
      {400, {189, 127, 127}}, {650, {126, 146, 208}},  // cosine just below zero
      {725, {92, 117, 232}},                           // a double evaluation differs here too
      {799, {174, 125, 255}},
  };
  for (const auto& [column, expected] : cases)
    EXPECT_EQ(Colour(WaveColour, column), expected) << column;
}

TEST(WaveColour, ANegativeColumnHasNoDampingAndIsAnInvalidOperation) {
  // b + 1 < 0 has no real square root.
  EXPECT_THROW(Colour(WaveColour, -200), EInvalidOp);
}

}  // namespace
}  // namespace palettes
