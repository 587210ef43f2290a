// A plain, cell-by-cell form of the temperature model's chunk update, kept to
// check the fast one bit for bit.
#pragma once

#include "climate/TempModel.h"

void referenceBlockUpdate(const TempGrid& g, int chunk, const TempParams& p);
