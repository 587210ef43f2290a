#include "view/PlantImages.h"

// Filled in by the plant image cache.
bool renderPlantImageJob() { return false; }
