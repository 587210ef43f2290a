// Snow on the ground. The cover itself is the automaton's map from the cell the
// snow rests in to its water (snowCover, saved as it stands); this class holds
// the tick's melt orders and the slide orders and the rules that need no more
// of the world than the ground they are given.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "CA.h"

// Melt water for the cell under a snow entry, poured later in the same tick.
struct SnowMeltOrder {
    std::int32_t cell = 0;
    double amount = 0.0;
};

// Snow sliding off one entry towards a neighbour column.
struct SnowSlide {
    std::int32_t source = 0;
    std::int32_t target = -1;  // the landing cell's index, -1: the snow leaves as flakes
    double amount = 0.0;
    std::int32_t column = 0;  // where it goes
    std::int32_t row = 0;
};

// The grid as the snow sees it: the map's solid layer and the published water.
struct SnowGround {
    const std::uint8_t* mapSolid = nullptr;
    const float* water = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // cells from one grid row to the next

    bool inside(std::int32_t x, std::int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::size_t index(std::int32_t x, std::int32_t y) const { return static_cast<std::size_t>(y) * stride + x; }
    // The cover's key of a cell (rows without padding).
    std::int32_t key(std::int32_t x, std::int32_t y) const { return y * width + x; }
    bool solidAt(std::int32_t x, std::int32_t y) const;
    float waterAt(std::int32_t x, std::int32_t y) const { return water[index(x, y)]; }
};

class SnowCover {
public:
    using Cover = std::map<std::int32_t, double>;

    static constexpr double Spent = 1e-9;        // an entry holding this or less is gone
    static constexpr double SlideHeight = 0.8;   // cells of snow that never slide
    static constexpr float StandingWater = 0.5f;  // snow in water this deep is released

    std::vector<SnowMeltOrder> meltOrders;  // this tick's, emptied by every snow step
    std::vector<SnowSlide> slides;          // the slide pass's orders

    // What an entry of water w loses in ten ticks at air temperature t (degrees C)
    // and daylight d (0 to 1): 1/600,000 per degree and tick, doubled at noon.
    static double melt(double t, double d, double w);
    // The water of every entry.
    static double total(const Cover& cover);
    // The first pass of sliding: every order from the same state of the cover.
    void collectSlides(const Cover& cover, const SnowGround& ground);
    // One view item per entry, in the cover's order.
    static void viewItems(const Cover& cover, std::int32_t width, std::vector<SnowViewItem>& out);

    void clear() {
        meltOrders.clear();
        slides.clear();
    }

private:
    // The surface value L beside an entry and the landing row; false when that side gets nothing.
    bool besideSurface(const Cover& cover, const SnowGround& ground, std::int32_t nx, std::int32_t y, double top,
                       double& surface, std::int32_t& landing, std::int32_t& row) const;
};
