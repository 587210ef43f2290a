/*
 * Holds the simulation's adjustable values; five are overwritten from environment variables during
 * static initialization, the others start at the constants given here.
 */
#include "WaterTunables.h"

#include <cstdlib>

// These five values last only until initWaterTunables repeats them as fallbacks, so a new default
// must change there too.
float tuneHeadStab = 0.3f;
float tuneMomentum = 0.99f;
float tuneMomConf = 0.5f;
float tuneVisc = 0.1f;
float tuneDeadBand = 0.0001f;

std::atomic<int> waterSpeedLevel{0};
float sourceRate = 0.25f;
float pumpRate = 0.5f;
float heatRate = 0.05f;
float plantUptakeRate = 0.01f;

float envFloat(const char* name, float fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    // Text without a leading number gives 0; the fallback serves only an unset variable.
    return static_cast<float>(std::atof(text));
}

void initWaterTunables() {
    tuneHeadStab = envFloat("FNR_HEADSTAB", 0.3f);
    tuneMomentum = envFloat("FNR_MOMENTUM", 0.99f);
    tuneMomConf = envFloat("FNR_MOMCONF", 0.5f);
    tuneVisc = envFloat("FNR_VISC", 0.1f);
    tuneDeadBand = envFloat("FNR_DEADBAND", 0.0001f);
}

namespace {
// Read once, before the program runs and before any thread exists.
const bool tunablesRead = (initWaterTunables(), true);
}  // namespace
