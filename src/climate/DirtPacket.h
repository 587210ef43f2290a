// Dirt carried outside the cells, by drops and hose segments.
#pragma once

enum DirtKind { Mud = 0, Organic = 1, Nutrient = 2, Algae = 3 };

struct DirtPacket {
    double amount[4] = {};  // by DirtKind
};
