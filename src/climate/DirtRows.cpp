#include "climate/DirtPass.h"

namespace dirt {
void Pass::rowsOf(int chunk) { cellsOf(chunk); }
}  // namespace dirt
