// The oxygen of the water, one level per chunk (1.0 saturated, 0 to 2), and the
// rules the oxygen step applies to it.
#pragma once

struct Animal;

// What the ecology step of a tick leaves for the oxygen step of the same tick.
struct OxygenBudget {
    double decayed = 0.0;  // organic matter that decayed in the chunk's water cells
    double grown = 0.0;    // nutrient taken up by algae
    double algae = 0.0;    // algae left after growth and die-back
};

namespace oxygen {

// A level this close to saturation is not kept.
constexpr double Tolerance = 0.001;
inline bool nearSaturation(double level) { return level - 1.0 <= Tolerance && 1.0 - level <= Tolerance; }

// How much oxygen water at t degrees C holds, relative to 20 degrees C.
double saturation(double t);

// What a fish breathes, by its species' size and its age; 0 for any other animal.
double fishDemand(const Animal& animal);

}  // namespace oxygen
