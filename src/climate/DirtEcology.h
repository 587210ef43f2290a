// The rates of the dirt ecology, per simulated day: decay of organic matter and
// the growth limit of algae by water temperature.
#pragma once

namespace ecology {

// ln 2 / 2: organic matter halves in 2 days at 20 degrees C.
constexpr double DecayAt20 = 0.34657359027997264;
// Below this a float plane's amount is gone.
constexpr double Trace = 1e-9;

// Simulated days covered by the ten ticks of one ecology step.
inline double stepDays(double timeLapse) { return timeLapse * 10.0 / 120000.0; }

// Decay per day at t degrees C: doubling with every 10 degrees, a tenth in frost.
double decayRate(double t);

// Algae growth by water temperature: none up to 4 degrees C, then rising to 1.3.
double algaeWarmth(double t);

}  // namespace ecology
