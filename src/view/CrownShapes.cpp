#include "view/CrownShapes.h"

// Filled in by the crown shapes.
const CrownCell* crownCells(const Plant&, int& count) {
    count = 0;
    return nullptr;
}
