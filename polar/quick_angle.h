// A cheap first value of the conversion map's angle, with a proven bound on
// how far it may move sx from the value the exact atan2 gives.
//
// The conversion map needs theta = atan2(a, b), a = dx * radiusY and
// b = dy * radiusX, only through sx = (((theta / pi + 1) * lastColumn) * 0.5)
// * amount + keep * k, and the sampler uses sx only through its range test
// and the truncation of sx * 256. So the vector paths first compute
//
//   h = QuickHalfTurns(a, b), within kQuickHalfTurnsError of atan2(a, b) / pi,
//   sx' = h * C + D,  with C = (lastColumn * 0.5) * amount, D = C + keep * k,
//
// and keep sx' wherever QuickSxSpread proves the exact sx falls in the same
// 1/256 cell (below); elsewhere they compute sx from SLEEF's 1-ulp atan2.
//
// QuickHalfTurns. With ax = |a|, bx = |b| and t = kTanPiOver8, one of three
// ratios u lies in [-0.41422, 0.41422] and gives the angle phi of (bx, ax)
// in [0, pi/2]:
//   ax <= t bx:   u = ax / bx,                phi = atan(u)
//   bx <  t ax:   u = bx / ax,                phi = pi/2 - atan(u)
//   otherwise:    u = (ax - bx) / (ax + bx),  phi = pi/4 + atan(u)
// (the last from tan(pi/4 + x) = (1 + tan x) / (1 - tan x); at the edges of
// the middle range |u| = (1 - t) / (1 + t) = tan(pi/8)). Then
// |theta| = pi - phi where b has its sign bit set, phi elsewhere, and theta
// takes the sign of a; in half-turns every constant (0, 1/4, 1/2, 3/4, 1) is
// exact. atan(u) / pi = u P(u^2) with the six coefficients below, a minimax
// fit on |u| <= 0.4143 (scripts/quick_angle_fit.py): its error is at most
// 3.752e-11 there, with the coefficients rounded to double.
//
// Error of h against atan2(a, b) / pi, for a, b in the range of
// QuickAngleApplies (no overflow, no result below 2^-1000 except 0):
//   - u: one rounding for the plain ratios, three for the middle one,
//     |u| <= 0.4143, and atan has slope <= 1: at most 3.01 * 0.4143 * 2^-53
//     / pi = 0.4 * 2^-53 in half-turns. (A quotient below the normal range
//     adds at most 2^-1075.)
//   - u P(u^2) in double: Horner's rule over z (10 roundings) errs by at most
//     10 * 2^-53 * sum |c_i| z^i <= 3.4 * 2^-53, the rounding of z adds
//     0.03 * 2^-53, and with |u| <= 0.4143, |P| <= 0.32 and the last product,
//     at most 1.6 * 2^-53.
//   - base +- u P(u^2), one rounding of a result at most 1: 2^-53.
// In all 3.752e-11 + 3 * 2^-53 < kQuickHalfTurnsError. a = b = 0 (the
// centre pixel) gives 0 / 0 = NaN, which the map treats as unsure.
// QuickHalfTurns(-a, b) = -QuickHalfTurns(a, b) bit for bit, since only |a|
// and the sign of a enter: the column mirror of the map stays exact.
//
// The row mirror. b enters only through |b| and its sign bit, so for -b the
// sector, u and p are the same, base becomes 1 - base and the sign of p
// flips: the magnitude is (1 - base) - s where the magnitude for b is
// m = base + s (s = +-p), that is 1 - m before their roundings.
// QuickMirrorHalfTurns(h) = copysign(1 - |h|, h) takes it from h instead of
// computing it: m is rounded once as before, and 1 - m adds at most one
// more rounding: none when m >= 1/2 (Sterbenz), and when m < 1/2 the
// rounding of m is at most 2^-55 and that of 1 - m, which lies in
// (1/2, 1], at most 2^-54. So the last steps err by at most 2^-53 + 2^-53,
// one rounding more than above: 3.752e-11 + 4 * 2^-53 < kQuickHalfTurnsError
// still bounds QuickMirrorHalfTurns(QuickHalfTurns(a, b)) against
// atan2(a, -b) / pi. (The sign is that of a in both, a's sign bit included;
// a NaN stays NaN.)
#pragma once

#include <cmath>
#include <cstdint>

#include "polar/polar_math.h"

namespace narvolen {

constexpr double kTanPiOver8 = 0.41421356237309503;
// atan(u) / pi = u (c0 + c1 z + ... + c5 z^5), z = u * u, |u| <= 0.4143.
constexpr double kHalfTurnsCoefficients[6] = {
    0x1.45f306c82b7d8p-2, -0x1.b2992935f9c61p-4, 0x1.04b8787fb419ap-4,
    -0x1.72e81dadcb99ep-5, 0x1.1147b6040289dp-5, -0x1.30661a2a55058p-6};
constexpr double kQuickHalfTurnsError = 3.8e-11;

// The scalar twin of QuickHalfTurnsLanes (quick_angle-inl.h): the same
// operations in the same order, so the same bits.
inline double QuickHalfTurns(double a, double b) noexcept {
  const double ax = std::fabs(a), bx = std::fabs(b);
  double num = ax - bx, den = ax + bx, base = 0.25;
  bool negate = false;
  if (bx < kTanPiOver8 * ax) {
    num = bx, den = ax, base = 0.5, negate = true;
  }
  if (ax <= kTanPiOver8 * bx) {
    num = ax, den = bx, base = 0.0, negate = false;
  }
  const double u = num / den;
  const double z = u * u;
  const double* c = kHalfTurnsCoefficients;
  const double p = u * (((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0]);
  if (std::signbit(b)) base = 1 - base, negate = !negate;
  return std::copysign(base + (negate ? -p : p), a);
}

// QuickHalfTurns(a, -b) from h = QuickHalfTurns(a, b), within the same
// bound of atan2(a, -b) / pi (above), though not always with its bits.
inline double QuickMirrorHalfTurns(double h) noexcept { return std::copysign(1 - std::fabs(h), h); }

// Whether QuickHalfTurns keeps its bound for every pixel of a call: each
// nonzero a = dx * radiusY and b = dy * radiusX (|dx| >= 0.5, |dx| < 2^15)
// then lies in [2^-1001, 2^1016], where neither the sector products nor
// ax + bx leave the normal range. A zero semi-axis needs no angle: every r
// is then infinite or NaN and every pixel outside.
inline bool QuickAngleApplies(double radiusX, double radiusY) noexcept {
  const double x = std::fabs(radiusX), y = std::fabs(radiusY);
  return x >= 0x1p-1000 && x <= 0x1p1000 && y >= 0x1p-1000 && y <= 0x1p1000;
}

// How far sx' = QuickHalfTurns(a, b) * C + D may lie from the sx of the
// reference map, |C| = |lastColumn * 0.5 * amount| and |K| = |keep * k| <=
// |keep| width:
//   - h against theta / pi for the exact theta: kQuickHalfTurnsError, plus
//     SLEEF's 1 ulp of theta over pi (2^-51 / pi <= 1.3 * 2^-53), plus
//     pi / double(pi) - 1 (0.35 * 2^-53): times |C|;
//   - the reference's own roundings: 7.01 * 2^-53 |C| before the last sum,
//     then 2^-53 (2 |C| + |K|);
//   - sx': C and h * C, D's two roundings and the last sum, at most
//     2^-53 (7.1 |C| + 2.1 |K|).
// About 18 * 2^-53 |C| + 3.1 * 2^-53 |K| in all; 2^-48 covers both.
// Infinite or NaN when amount is, or when QuickAngleApplies does not hold,
// which sends every point to the exact path.
inline double QuickSxSpread(double radiusX, double radiusY, double lastColumn,
                            double amount, double keep, int32_t width) noexcept {
  if (!QuickAngleApplies(radiusX, radiusY)) return HUGE_VAL;
  const double c = lastColumn * 0.5 * std::fabs(amount);
  return kQuickHalfTurnsError * c + 0x1p-48 * (c + std::fabs(keep) * width);
}

}  // namespace narvolen
