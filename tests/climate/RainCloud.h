// The big cloud of the long soak tests.
#pragma once

#include "WaterCA.h"

// The sky holds one fed cloud over column x, low and about to rise, that rains
// for a long time; its water comes from the reservoir, so the books stay balanced.
inline void oneRainCloud(WaterCA& ca, double x, double water) {
    Cloud c;
    c.x = x;
    c.water = water;
    c.fed = 1;
    c.altitude = 6.0;
    c.target = 7.0;
    ca.sky.clouds = {c};
    ca.addToReservoir(-water);
}
