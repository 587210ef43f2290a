// Clock fractions and the climate factors derived from them. All are pure
// functions of the clock, recomputed at every use, so a clock set by the
// console takes effect at once.
#pragma once

// In a namespace: POSIX <time.h> declares a global `daylight`.
namespace climate {

inline constexpr double TwoPi = 6.283185307179586;

// Fraction of the day of simulation time t: 0 at midnight, 0.5 at noon.
double dayFraction(double t);
// The sun's arc, 0 at night and 1 at noon (the sun tiles scale it by pi).
double daylight(double d);
// 0.4 in midwinter to 1.6 in midsummer, for year fraction y.
double seasonFactor(double y);
// The air temperature without its daily term.
double seasonalAirTemperature(double y);
// 0 outside the growing season, 1 at its height.
double growingSeason(double y);

}  // namespace climate
