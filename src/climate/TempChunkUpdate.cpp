// One chunk's temperature update, in named stages over an 18 x 18 window, four,
// eight or sixteen cells at a time. tests/climate/TempReference.cpp holds the
// same update cell by cell; all of them agree to the bit.
#include "climate/TempLanes.h"  // first: it brings in the lane headers

#include <algorithm>
#include <cstring>

#include "climate/TempModel.h"
#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr int WS = TempModel::Window;
constexpr float Unset = TempChunk::Unset;
constexpr float Wet = 0.0001f;  // the water threshold of a wet cell
constexpr int BelowRows = 256;  // how far an overturn reaches below its chunk

// A cell joins the layer above it while it is the lighter one (further from 4 degrees).
bool lighter(double t, double mean) { return (t - 4.0) * (t - 4.0) - (mean - 4.0) * (mean - 4.0) > 0.01; }

// Window cell (x, y) of the chunk, x and y from -1 to 16.
inline int at(int x, int y) { return (y + 1) * WS + x + 1; }

}  // namespace

namespace {
namespace four {
using namespace templanes::four;
#include "climate/TempChunkStages.inc"
}  // namespace four

FNR_LANES_AVX2_BEGIN
namespace eight {
using namespace templanes::eight;
#include "climate/TempChunkStages.inc"
}  // namespace eight
FNR_LANES_END

FNR_LANES_AVX512_BEGIN
namespace sixteen {
using namespace templanes::sixteen;
#include "climate/TempChunkStages.inc"
}  // namespace sixteen
FNR_LANES_END
}  // namespace

void TempModel::blockUpdate(std::int32_t chunk, const TempParams& p, std::int32_t ahead) {
    if (lanes == 16)
        sixteen::update(*this, g, chunk, p, ahead);
    else if (lanes == 8)
        eight::update(*this, g, chunk, p, ahead);
    else
        four::update(*this, g, chunk, p, ahead);
}

void TempModel::conduct(float* window, const TempWeights& w, int steps, int lanes) {
    if (lanes == 16)
        sixteen::conduct(window, w, steps);
    else if (lanes == 8)
        eight::conduct(window, w, steps);
    else
        four::conduct(window, w, steps);
}
