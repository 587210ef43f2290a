// A particle of water in the air: rain drop, snowflake, falling water or splash.
#pragma once

#include <cstdint>

#include "climate/DirtPacket.h"

struct WaterDrop {
    double x = 0.0;  // cells; the drop's cell is (floor(x), floor(y))
    double y = 0.0;
    double vx = 0.0;  // cells per tick, vy > 0 downwards
    double vy = 0.0;
    double water = 0.0;
    std::int32_t counter = 0;  // -1: used up; splash: ticks left; resting: ticks rested
    std::uint8_t splash = 0;
    std::uint8_t falling = 0;
    std::uint8_t resting = 0;
    std::uint8_t snowflake = 0;
    double originY = -1e9;         // row a falling-water drop left
    DirtPacket dirt;
    float temperature = -1000.0f;  // -1000: none of its own
};
