// Fungi on their tiles and the spores they release.
#pragma once

#include <cstdint>

struct Fungus {
    static constexpr std::int32_t TreeFungus = 3;  // grows only on dead wood

    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t kind = 0;  // 0 .. 3
    std::uint32_t id = 1;   // never 0: its look and its lifespan
    double size = 0.0;      // the water it took from the soil, 0 .. 1
    double age = 0.0;
    double dryTime = 0.0;
    double wetTime = 0.0;
    double sporeTimer = 0.0;
    std::uint8_t seedTile = 0;
    std::uint8_t dormant = 0;  // waiting for moist soil
    std::uint8_t died = 0;
};

// Spores carry no water and are not saved.
struct Spore {
    double x = 0.0;
    double y = 0.0;
    double vx = 0.0;
    double vy = 0.0;
    double age = 0.0;
    std::int32_t kind = 0;
};
