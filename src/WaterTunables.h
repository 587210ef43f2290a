// Process-wide settings of the water flow.
#pragma once

#include <atomic>

// Read once from the environment before the program runs.
extern float tuneHeadStab;  // FNR_HEADSTAB, numerator of the conductance
extern float tuneMomentum;  // FNR_MOMENTUM, share of the last flux kept
extern float tuneMomConf;   // FNR_MOMCONF, share kept between two confined cells
extern float tuneVisc;      // FNR_VISC, coupling to the neighbouring edges' fluxes
extern float tuneDeadBand;  // FNR_DEADBAND, head differences this small drive nothing

// The default when unset, else atof of the text narrowed to float (no number gives 0).
float envFloat(const char* name, float fallback);
void initWaterTunables();

// Water speed level 0..2 (console `speed`): tick period and vertical move cap.
extern std::atomic<int> waterSpeedLevel;
// Water a nozzle cell may gain per tick (0 = sources off), and a pump may draw.
extern float sourceRate;
extern float pumpRate;
// Sun evaporation per column and tick (also melts ice under sun tiles).
extern float heatRate;
// Water a plant root cell takes per tick.
extern float plantUptakeRate;

inline float moveCapFor(int speedLevel) { return speedLevel >= 2 ? 4.0f : speedLevel == 1 ? 2.0f : 1.0f; }
