// Ice. The frozen water is the automaton's map from an ice cell to the water
// in it (iceMap, saved as it stands; every key cell carries the ice mark 2 in
// the map's solid layer); this class holds the tick's five order lists, the sun
// shafts and the rules that need nothing but the lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

class IceStore {
public:
    using Frozen = std::map<std::int32_t, double>;

    // Decided in the first phase of a 10th tick, carried out in the second.
    std::vector<std::int32_t> freezeOrders;  // water cells to freeze
    std::vector<std::int32_t> meltOrders;    // ice cells to melt
    std::vector<std::int32_t> riseOrders;    // ice cells whose stack floats a row up
    std::vector<std::int32_t> sinkOrders;    // ... or a row down
    std::vector<std::int32_t> settleOrders;  // ice cells that move down into shallow water
    // Per column, the top row of the sun tiles above it and the lowest row their
    // light reached this 10th tick; both empty when the sun gave no heat.
    std::vector<std::int32_t> sunShaftTop;
    std::vector<std::int32_t> sunShaftBottom;
    std::vector<std::int32_t> falling;  // the falling pass's cells

    // The freezing scan's cells that draw, and the chance of each: found per
    // stripe of chunk columns, drawn for in chunk order.
    struct FreezeTry {
        std::int32_t cell, x, y;
        double chance;
    };
    std::vector<std::vector<FreezeTry>> freezeTries;    // per stripe
    std::vector<std::int32_t> freezeFirst, freezeEnd;   // per chunk, its tries in its stripe's list
    std::vector<std::int32_t> freezeColumnWeights;
    std::size_t freezeStripes = 0;  // of the last scan
    std::size_t freezeDraws = 0;

    void clearOrders() {
        freezeOrders.clear();
        meltOrders.clear();
        riseOrders.clear();
        sinkOrders.clear();
        settleOrders.clear();
    }

    // Row y of column x lies in this tick's sunlight.
    bool inSunShaft(std::int32_t x, std::int32_t y) const {
        if (sunShaftTop.empty()) return false;
        const std::size_t c = static_cast<std::size_t>(x);
        return sunShaftTop[c] <= y && y <= sunShaftBottom[c];
    }

    static double total(const Frozen& frozen) {
        double sum = 0.0;
        for (const auto& entry : frozen) sum += entry.second;
        return sum;
    }

    // A root is a cell of the sorted list roots.
    static bool isRoot(const std::vector<std::int32_t>& roots, std::int32_t cell) {
        return std::binary_search(roots.begin(), roots.end(), cell);
    }
};
