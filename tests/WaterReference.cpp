/*
 * Advances a grid of water amounts by one tick, with y growing downward and work limited to active
 * chunks of 16 by 16 cells. markActive turns chunk states (0 dry, 1 awake, 2 asleep) into
 * horizontal runs, which the head, flow and copy passes then walk. The flow passes read amounts
 * from water and book moves in newWater, until copyPhase makes newWater current. computeHead has
 * to come before flowPass, which derives pressures and side flows from its tables; cellRow then
 * needs those flows. Float rounding loss gathers in residue, and border returns it to the
 * reservoir along with the water drained at the map edge.
 */
#include "WaterReference.h"

// From this amount a cell counts as wet. Thinner films carry no head, and cellRow tries to hand
// them whole to a neighbour.
static const float WETL = 0.0001f;

// Side mask 15 claims water on all four edges (1 top, 2 bottom, 4 left, 8 right), so the next
// markActive also activates the neighbours. The calm count restarts as well.
void Ref::wakeChunkAt(int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    int c = chunk(x, y);
    cState[c] = 1; cSides[c] = 15; cCalm[c] = 0;
}
// Changes state 2 alone: a dry chunk stays dry, and the side mask from the last sleep check is
// kept, so neighbours are activated just where water touches them.
void Ref::wakeIfAsleep(int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    int c = chunk(x, y);
    if (cState[c] == 2) cState[c] = 1;
}
// Has to run before markActive, because nozzles skips cells whose chunk is not active.
void Ref::wakeSourceChunks() {
    if (!(resValue() > 0) || !(sourceRate > 0)) return;
    for (auto t : sourceTiles) {
        int y = 8 * t.y + 7;
        if (y < H && 8 * t.x + 4 < W) {
            // Columns 3 and 4 of an 8-wide tile share a chunk, so one wake serves both. Two full
            // cells wake nothing, which lets the chunk settle.
            if (water[I(8 * t.x + 3, y)] < 1.0f || water[I(8 * t.x + 4, y)] < 1.0f) wakeChunkAt(8 * t.x + 3, y);
        }
    }
}
void Ref::wakeSunColumns() {
    for (auto t : sunTiles) {
        for (int x = 8 * t.x; x <= std::min(8 * t.x + 8, W) - 1; ++x) {
            // Looks down at most 72 rows and stops at the first solid or wet cell, so water under
            // a roof or under other water does not wake its chunk.
            for (int y = 8 * t.y; y <= std::min(8 * t.y + 72, H) - 1; ++y) {
                if (mapSolid[I(x, y)]) break;
                if (water[I(x, y)] >= 0.0001f) { wakeIfAsleep(x, y); break; }
            }
        }
    }
}
// Builds this tick's active set and clears cFlow, so it has to run before the passes that raise
// cFlow.
void Ref::markActive() {
    std::fill(cActive.begin(), cActive.end(), 0);
    std::fill(cFlow.begin(), cFlow.end(), 0.0f);
    awake = asleep = 0;
    for (int c = 0; c < CC * CR; ++c) {
        int cx = c % CC, cy = c / CC;
        if (cState[c] == 2) asleep++;
        if (cState[c] == 1) {
            awake++;
            cActive[c] = 1;
            int s = cSides[c];
            // The left neighbour joins if this chunk has water on its left edge (4), or if the
            // neighbour sleeps with water on its right edge (8). The other three directions mirror
            // this. A joined chunk is simulated but keeps its state until sleep.
            if (cx > 0) { int n = c - 1; if ((s & 4) || (cState[n] == 2 && (cSides[n] & 8))) cActive[n] = 1; }
            if (cx + 1 < CC) { int n = c + 1; if ((s & 8) || (cState[n] == 2 && (cSides[n] & 4))) cActive[n] = 1; }
            if (cy > 0) { int n = c - CC; if ((s & 1) || (cState[n] == 2 && (cSides[n] & 2))) cActive[n] = 1; }
            if (cy + 1 < CR) { int n = c + CC; if ((s & 2) || (cState[n] == 2 && (cSides[n] & 1))) cActive[n] = 1; }
        }
    }
    activeCount = 0;
    for (auto a : cActive) activeCount += a;
    // Adjacent active chunks merge into one half-open cell range: chunks 2 and 3 give 32 to 64.
    // Two runs in a row thus have at least one inactive chunk between them.
    runs.assign(CR, {});
    for (int cy = 0; cy < CR; ++cy) {
        int cx = 0;
        while (cx < CC) {
            if (!cActive[cy * CC + cx]) { ++cx; continue; }
            int last = cx;
            while (last + 1 < CC && cActive[cy * CC + last + 1]) ++last;
            runs[cy].push_back({16 * cx, std::min(16 * (last + 1), W)});
            cx = last + 1;
        }
        // Only active chunks get a fresh copy of mapSolid, so solid may be stale elsewhere. Code
        // that looks across a chunk seam must use isSolid or mapSolid.
        for (auto [x0, x1] : runs[cy])
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y)
                for (int x = x0; x < x1; ++x) solid[I(x, y)] = mapSolid[I(x, y)];
    }
}
void Ref::nozzles() {
    std::vector<float> old;
    for (auto t : sourceTiles)
        for (int k = 0; k < 2; ++k) {
            int x = 8 * t.x + 3 + k, y = 8 * t.y + 7;
            old.push_back((x < W && y < H) ? water[I(x, y)] : 0.0f);
        }
    if (resValue() > 0 && sourceRate > 0) {
        bool stop = false;
        for (auto t : sourceTiles) {
            for (int k = 0; k < 2 && !stop; ++k) {
                int x = 8 * t.x + 3 + k, y = 8 * t.y + 7;
                if (x >= W || y >= H) continue;
                if (!cActive[chunk(x, y)]) continue;  // usable cell
                std::size_t i = I(x, y);
                float w = water[i];
                if (solid[i] != 0 || w >= 1.0f) continue;
                // Read again for each cell, since the pour before it has lowered the reservoir.
                double r = resValue();
                if (r <= 0) { stop = true; break; }
                // Pours the rate or the free room, whichever is less. With rate 0.25, a cell at
                // 0.5 goes to 0.75, while one at 0.9 is set to exactly 1 instead of a rounded sum.
                // If just 0.1 is left in the reservoir, the cell at 0.5 gets 0.6.
                double a = std::min(1.0 - (double)w, (double)sourceRate);
                float nv = (a == (double)sourceRate) ? (float)(sourceRate + w) : 1.0f;
                if (a > r) nv = (float)r + w;
                // Both arrays change because the flow passes take amounts from one and add moves
                // to the other; writing one alone would lose or create water.
                water[i] = nv; newWater[i] = nv;
                // Charges the difference the floats really hold, not the requested amount, so
                // rounding in nv does not change the total.
                addRes(-((double)nv - (double)w));
                if (nv > 0.0001f) { wet[i] = 1; mapWet[i] = 1; }
            }
            if (stop) break;
        }
    }
}
std::uint8_t Ref::isSolid(int x, int y) const { return cActive[chunk(x, y)] ? solid[I(x, y)] : mapSolid[I(x, y)]; }
// Tells whether a partly filled cell belongs to a wide or walled stretch of water, in which case
// it may carry head like a full one. The cell itself is not tested; callers check that it is wet.
bool Ref::isPooled(int x, int y) const {
    auto w = [&](int c) { return water[I(c, y)]; };
    // Three wet cells on each side settle the matter without the walks below.
    if (3 <= x && x + 3 < W && w(x - 3) >= WETL && w(x - 2) >= WETL && w(x - 1) >= WETL && w(x + 1) >= WETL &&
        w(x + 2) >= WETL && w(x + 3) >= WETL)
        return true;
    int xl = x - 1, cnt = 0;
    bool stopSolid = false;
    // Five wet cells or a solid cell on one side is enough. Reaching the map edge ends the walk
    // but does not count as a wall.
    while (cnt < 5 && xl >= 0) {
        if (isSolid(xl, y)) { stopSolid = true; break; }
        if (w(xl) < WETL) break;
        ++cnt; --xl;
    }
    if (cnt == 5 || stopSolid) return true;
    // xl: where the walk stopped (dry cell or -1)
    int xr = x + 1; cnt = 0; stopSolid = false;
    while (cnt < 5 && xr < W) {
        if (isSolid(xr, y)) { stopSolid = true; break; }
        if (w(xr) < WETL) break;
        ++cnt; ++xr;
    }
    if (cnt == 5 || stopSolid) return true;
    // xl and xr lie just outside the wet stretch, so this asks for six cells. Wet cells 8 to 13
    // give 14 - 7 = 7 and pass; 8 to 12 give 6 and fail.
    return xr - xl > 6;
}
// Goes from the bottom row up, because each cell extends the stack values of the cell beneath it.
void Ref::computeHead() {
    for (int cy = CR - 1; cy >= 0; --cy) {
        if (runs[cy].empty()) continue;
        for (int y = std::min(16 * cy + 16, H) - 1; y >= 16 * cy; --y) {
            for (auto [x0, x1] : runs[cy]) {
                for (int x = x0; x < x1; ++x) {
                    std::size_t i = I(x, y);
                    float w = water[i];
                    bool stacked = false;
                    float b = 0;
                    if (y + 1 < H) {
                        b = water[I(x, y + 1)];
                        std::uint8_t sb = solid[I(x, y + 1)];
                        // At a chunk seam the row below may be inactive, where solid can be stale.
                        if ((y + 1) % 16 == 0 && !cActive[chunk(x, y + 1)]) sb = mapSolid[I(x, y + 1)];
                        bool open = solid[i] == 0 && sb == 0;
                        stacked = open && b >= WETL && (w >= 0.99f || (w >= WETL && w < 0.99f && isPooled(x, y)));
                    }
                    if (stacked) {
                        stackBelow[i] = stackBelow[I(x, y + 1)] + 1.0f;
                        // Adds how far the lower cell exceeds its expected load of 1 plus 0.02
                        // times the water above. With b = 1.05 and w = 1 that is 0.03. The sum is
                        // not clamped, so a lower cell that is not full makes it negative.
                        excessHead[i] = excessHead[I(x, y + 1)] + b - (1.0f + 0.02f * w);
                    } else {
                        // The tables persist between ticks, so a broken stack must be zeroed or
                        // the cells above would build on old values.
                        stackBelow[i] = 0; excessHead[i] = 0;
                    }
                }
            }
        }
    }
}
// Deeper columns react more weakly to head differences. The 1 counts the cell itself, so the
// divisor stays positive. With hs = 0.3, a lone cell is capped at 0.2, and two cells above with
// three below give 0.3 / 6 = 0.05.
static float cond(float hs, float B, float st) { return std::min(hs / (B + st + 1.0f), 0.2f); }

// Finds the water amount (A) and cell count (B) stacked above each cell of row y, then the head
// and conductance used for side flow. Rows must come top down, as hAR and dAR hold just the
// current and previous row.
void Ref::stabiliseHead(int y, int x0, int x1) {
    float* A = hAR[y & 1].data();
    float* B = dAR[y & 1].data();
    confinedList.clear();
    for (int x = x0; x < x1; ++x) {
        std::size_t i = I(x, y);
        float a = 0, bb = 0;
        if (y > 0) {
            float Aup, Bup; std::uint8_t su;
            std::size_t iu = I(x, y - 1);
            // The chunk row above can have different runs, so the rolling buffers may not cover
            // this column. The stored tables do, because the last row of a chunk is saved in full.
            if (y % 16 == 0) {
                Aup = headAbove[iu]; Bup = depthAbove[iu];
                su = cActive[chunk(x, y - 1)] ? solid[iu] : mapSolid[iu];
            } else {
                Aup = hAR[(y - 1) & 1][x]; Bup = dAR[(y - 1) & 1][x]; su = solid[iu];
            }
            float wu = water[iu];
            if (su == 0 && wu >= WETL) {
                // A full cell passes on itself plus its load: wu = 1 with Aup = 0.6 and Bup = 1
                // gives 1.6 over 2 cells. A partial cell passes on itself alone, unless it is
                // pooled and the next test restores its load.
                if (wu >= 0.99f) { a = wu + Aup; bb = 1 + Bup; }
                else { a = wu; bb = 1; }
                if (wu >= WETL && wu < 0.99f && Aup != 0 && solid[i] == 0 && water[i] >= WETL && isPooled(x, y - 1)) {
                    a = wu + Aup; bb = 1 + Bup;
                }
            }
        }
        A[x] = a; B[x] = bb;
        headRow[x] = a + excessHead[i];
        condRow[x] = cond(HEADSTAB, bb, stackBelow[i]);
    }
    // confined
    bool need = false;
    // Looks for a possible start or continuation of a confined column, meaning water of at least
    // 0.5 under a solid or under another confined cell. Without one, the flags are cleared and the
    // costlier pass is skipped.
    if (y > 0) {
        for (int x = x0; x < x1; ++x) {
            std::size_t iu = I(x, y - 1), i = I(x, y);
            std::uint8_t su = (y % 16 == 0 && !cActive[chunk(x, y - 1)]) ? mapSolid[iu] : solid[iu];
            if (confined[iu]) need = true;
            if (solid[i] == 0 && water[i] >= 0.5f && su != 0) need = true;
        }
    }
    if (!need) {
        for (int x = x0; x < x1; ++x) confined[I(x, y)] = 0;
    } else {
        for (int x = x0; x < x1; ++x) {
            std::size_t i = I(x, y);
            bool c = solid[i] == 0 && water[i] >= 0.5f && y >= 1 && (isSolid(x, y - 1) || confined[I(x, y - 1)]);
            if (c) {
                // Remembers per column where the current confined stretch begins; the cells
                // beneath rely on it when they send head back up.
                if (!confined[I(x, y - 1)]) confinedTop[x] = y;
                confinedList.push_back(x);
                // Starts from the head saved by an earlier pass instead of the column above, so
                // pressure under a roof builds up over several ticks.
                A[x] = headAbove[i]; B[x] = depthAbove[i];
                confined[i] = 1;
            } else confined[i] = 0;
        }
    }
    // One sweep to the right and one back let head spread both ways along the row, since relax
    // reads values already updated in the same sweep.
    for (int x : confinedList) relax(x, y, x0, x1);
    for (int k = (int)confinedList.size() - 1; k >= 0; --k) relax(confinedList[k], y, x0, x1);
    for (int x : confinedList) {
        std::size_t i = I(x, y);
        headAbove[i] = A[x]; depthAbove[i] = B[x];
        bool bottom = y + 1 == H || isSolid(x, y + 1) || water[I(x, y + 1)] < 0.5f;
        int ys = confinedTop[x];
        if (bottom && ys < y && confined[I(x, ys)]) {
            // Carries the head at the foot of a stretch back to its top, less 1.02 per row and the
            // top cell's own water and excess. With 1.1 water and A = 2 two rows down, and 1 at
            // the top without excess, the top gets 3.1 - 2.04 - 1 = 0.06. Row ys is already done,
            // so its side flow feels this next tick.
            headAbove[I(x, ys)] = std::max(water[i] + A[x] + excessHead[i] - 1.02f * (float)(y - ys) - water[I(x, ys)] - excessHead[I(x, ys)], 0.0f);
            depthAbove[I(x, ys)] = std::max(B[x] - (float)(y - ys), 0.0f);
        }
    }
    // The last chunk row is saved whole for the chunk row below. Other rows need just the columns
    // beside chunk seams, which relax and applyFlux read from across the seam.
    if (y % 16 == 15) {
        for (int x = x0; x < x1; ++x) { headAbove[I(x, y)] = A[x]; depthAbove[I(x, y)] = B[x]; }
    } else {
        for (int xs = x0; xs < x1; xs += 16) {
            int xl = std::min(xs + 16, x1) - 1;
            headAbove[I(xs, y)] = A[xs]; depthAbove[I(xs, y)] = B[xs];
            headAbove[I(xl, y)] = A[xl]; depthAbove[I(xl, y)] = B[xl];
        }
    }
}
// Sets a confined cell's head to the average total head of its wet side neighbours and one
// vertical term, less its own water and excess. Requires y of at least 1, which confined cells
// meet.
void Ref::relax(int x, int y, int x0, int x1) {
    float* A = hAR[y & 1].data();
    float* B = dAR[y & 1].data();
    int n = 0; float s = 0, sb = 0;
    // Outside the run the row buffers are not filled for this row, so the saved tables stand in.
    auto Ac = [&](int c) { return (c >= x0 && c < x1) ? A[c] : headAbove[I(c, y)]; };
    auto Bc = [&](int c) { return (c >= x0 && c < x1) ? B[c] : depthAbove[I(c, y)]; };
    for (int c : {x - 1, x + 1}) {
        if (c < 0 || c >= W) continue;
        if (!isSolid(c, y) && water[I(c, y)] >= WETL) {
            s += Ac(c) + water[I(c, y)] + excessHead[I(c, y)];
            sb += Bc(c); n++;
        }
    }
    std::size_t i = I(x, y), iu = I(x, y - 1);
    // Exactly one branch adds a term, so n is never zero. A top cell votes with its own saved
    // head: a neighbour total of 3 and its own 1 + 1 average to 2.5, leaving 1.5 above 1 of water.
    if (confined[iu]) {
        float Aup = (y % 16 == 0) ? headAbove[iu] : hAR[(y - 1) & 1][x];
        float Bup = (y % 16 == 0) ? depthAbove[iu] : dAR[(y - 1) & 1][x];
        s += water[iu] + Aup + excessHead[iu] + 1.02f;
        sb += Bup + 1; n++;
    } else {
        s += headAbove[i] + water[i] + excessHead[i];
        sb += depthAbove[i]; n++;
    }
    float a = std::max(s / (float)n - water[i] - excessHead[i], 0.0f);
    float b = sb / (float)n;
    A[x] = a; B[x] = b;
    headRow[x] = a + excessHead[i];
    condRow[x] = cond(HEADSTAB, b, stackBelow[i]);
}
// Cuts larger moves by a quarter to damp swings (0.4 becomes 0.3), lets moves up to 0.01 through
// unreduced, and never takes more than the source holds.
static float dampClamp(float f, float a, float cap) {
    if (f > 0.01f) f = 0.75f * f;
    return std::min(std::max(f, 0.0f), std::min(a, cap));
}
// Aims for a lower cell of S(a + b). With a = b = 0.6 the target is about 1.004, so the raw move
// is 0.404 and the damped one 0.303.
float Ref::downMove(int x, int y, bool edge) const {
    if (y + 1 >= H) return 0;
    std::size_t i = I(x, y), ib = I(x, y + 1);
    float a = water[i], b = water[ib];
    float t = a + b;
    float f = S(t) - b;
    f = dampClamp(f, a, moveCap);
    bool open = solid[i] == 0 && solid[ib] == 0;
    // Nothing may enter an inactive chunk, since its cells are not processed this tick. applyFlux
    // merely records that pull.
    bool belowOk = !edge || cActive[chunk(x, y + 1)];
    float mv = (a >= WETL && open && belowOk) ? f : 0.0f;
    // Under pressure the pair is shared so that the lower cell ends 0.02 above the upper one: a =
    // 1.1 and b = 1 give 0.06, damped to 0.045.
    if (confined[i] && open && b >= WETL && belowOk) {
        float g = (b + a + 0.02f) / 2.0f - b;
        mv = dampClamp(g, a, moveCap);
    }
    return mv;
}
void Ref::flowPass() {
    for (int cy = 0; cy < CR; ++cy) {
        for (auto [x0, x1] : runs[cy]) {
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y) {
                // p[x] is the flow from x to x + 1, positive to the right. It survives from the
                // last tick and supplies the momentum term.
                float* p = &flux[I(0, y)];
                // Run ends border inactive chunks or the map edge, so flow there is closed before
                // the neighbour terms read it.
                if (x0 > 0) p[x0 - 1] = 0;
                p[x1 - 1] = 0;
                bool edge = !(y + 1 < H && (y + 1) % 16 != 0);
                // Runs before stabiliseHead, so downMove sees confined flags left by an earlier
                // pass; swapping the two would change results. The whole row is needed before side
                // flows can be limited.
                for (int x = x0; x < x1; ++x) downFlow[I(x, y)] = downMove(x, y, edge);
                stabiliseHead(y, x0, x1);
                for (int x = x0; x < x1 - 1; ++x) {
                    float di = water[I(x, y)], dj = water[I(x + 1, y)];
                    float wi = di >= WETL ? 1.0f : 0.0f, wj = dj >= WETL ? 1.0f : 0.0f;
                    float g = std::min(di >= WETL ? condRow[x] : 0.2f, dj >= WETL ? condRow[x + 1] : 0.2f);
                    float dh = wi * headRow[x] - wj * headRow[x + 1];
                    // Head differences within DEAD count as zero and larger ones shrink by it, so
                    // tiny imbalances do not keep water moving.
                    float dh2 = dh - std::min(std::max(dh, -DEAD), DEAD);
                    float pl = x > 0 ? p[x - 1] : 0.0f;
                    // Collected in fluxRow because the neighbour terms need the old p; writing in
                    // place would make the result depend on the sweep direction.
                    fluxRow[x] = VISC * (p[x + 1] + pl - 2.0f * p[x]) + g * dh2 + 0.2f * (di - dj) + MOM * p[x];
                }
                bool anyConf = false;
                for (int x = x0; x < x1; ++x) anyConf |= confined[I(x, y)] != 0;
                // Between two confined cells the momentum factor drops from MOM to MOMCONF, by
                // default from 0.99 to 0.5.
                if (anyConf)
                    for (int x = x0; x < x1 - 1; ++x)
                        if (confined[I(x, y)] && confined[I(x + 1, y)]) fluxRow[x] -= (MOM - MOMCONF) * p[x];
                for (int x = x0; x < x1 - 1; ++x) {
                    float a = water[I(x, y)], b = water[I(x + 1, y)];
                    // Each side may take half of what is left after the downward move, so both
                    // together cannot overdraw the cell. With 1 of water and 0.4 going down, the
                    // limit is 0.3 per side.
                    float hi = a >= WETL ? (a - downFlow[I(x, y)]) * 0.5f : 0.0f;
                    float lo = b >= WETL ? -(b - downFlow[I(x + 1, y)]) * 0.5f : 0.0f;
                    float f = std::min(hi, std::max(lo, fluxRow[x]));
                    bool ok = solid[I(x, y)] == 0 && solid[I(x + 1, y)] == 0 && (a >= WETL || b >= WETL);
                    p[x] = ok ? f : 0.0f;
                }
                double rres = 0;
                for (int x = x0; x < x1; ++x) {
                    float left = x > 0 ? p[x - 1] : 0.0f, right = p[x];
                    if (left != 0 || right != 0) {
                        // Summed in double and stored as float; the difference goes to residue so
                        // the rounding loss is not forgotten.
                        double v = (double)left - (double)right + (double)newWater[I(x, y)];
                        float st = (float)v;
                        newWater[I(x, y)] = st;
                        if (st > WETL) wet[I(x, y)] = 1;
                        rres += v - (double)st;
                    }
                }
                residue += rres;
                for (int xs = x0; xs < x1; xs += 16) {
                    int xe = std::min(xs + 16, x1);
                    int c = chunk(xs, y);
                    float mx = 0;
                    for (int x = xs; x < xe - 1; ++x) mx = std::max(mx, std::fabs(p[x]));
                    cFlow[c] = std::max(cFlow[c], mx);
                    // Flow over a seam counts for both chunks. Drift is signed outward per side (0
                    // top, 1 bottom, 2 left, 3 right), hence plus here and minus for the
                    // neighbour.
                    if (xe < x1) {
                        float f = p[xe - 1];
                        if (f != 0) {
                            cFlow[c] = std::max(cFlow[c], std::fabs(f));
                            cFlow[c + 1] = std::max(cFlow[c + 1], std::fabs(f));
                            cDrift[c * 4 + 3] += f;
                            cDrift[(c + 1) * 4 + 2] -= f;
                        }
                    }
                }
            }
        }
    }
}
// Moves no water. It estimates what would cross into inactive neighbours and records it, so that
// sleep keeps or makes this chunk awake and the next markActive can bring the neighbour in.
void Ref::applyFlux() {
    for (int c = 0; c < CC * CR; ++c) {
        if (!cActive[c]) continue;
        int cx = c % CC, cy = c / CC;
        int cx0 = 16 * cx, cx1 = std::min(cx0 + 16, W), cy0 = 16 * cy, cy1 = std::min(cy0 + 16, H);
        auto raise = [&](float f, int side) {
            if (f != 0) { cFlow[c] = std::max(cFlow[c], std::fabs(f)); cDrift[c * 4 + side] += f; }
        };
        auto horiz = [&](int a, int b, int side) {
            for (int y = cy0; y < cy1; ++y) {
                float wa = water[I(a, y)], wb = water[I(b, y)];
                // a lies in the active chunk and b in the inactive one, so each is checked in the
                // array that is current for it.
                if ((wa >= WETL || wb >= WETL) && solid[I(a, y)] == 0 && mapSolid[I(b, y)] == 0) {
                    bool ea = wa >= WETL, eb = wb >= WETL;
                    float ga = ea ? std::min(HEADSTAB / (depthAbove[I(a, y)] + stackBelow[I(a, y)] + 1.0f), 0.2f) : 0.2f;
                    float gb = eb ? std::min(HEADSTAB / (depthAbove[I(b, y)] + stackBelow[I(b, y)] + 1.0f), 0.2f) : 0.2f;
                    float ha = ea ? headAbove[I(a, y)] + excessHead[I(a, y)] : 0.0f;
                    float hb = eb ? headAbove[I(b, y)] + excessHead[I(b, y)] : 0.0f;
                    float g = std::min(ga, gb);
                    float dh = ha - hb;
                    float d2 = dh - std::min(std::max(dh, -DEAD), DEAD);
                    float f = 0.2f * (wa - wb) + g * d2;
                    raise(f, side);
                }
            }
        };
        auto vert = [&](int ya, int yb, bool own_a, int side, bool neg) {
            for (int x = cx0; x < cx1; ++x) {
                float wa = water[I(x, ya)], wb = water[I(x, yb)];
                if (wa < WETL) continue;
                bool open = own_a ? (solid[I(x, ya)] == 0 && mapSolid[I(x, yb)] == 0)
                                  : (mapSolid[I(x, ya)] == 0 && solid[I(x, yb)] == 0);
                if (!open) continue;
                float t = wa + wb;
                float f = S2(t) - wb;
                f = dampClamp(f, wa, moveCap);
                // At the top seam the estimate is water coming in, which counts as negative under
                // the outward sign of drift.
                if (neg) f = -f;
                raise(f, side);
            }
        };
        if (cx > 0 && !cActive[c - 1]) horiz(cx0, cx0 - 1, 2);
        if (cx + 1 < CC && !cActive[c + 1]) horiz(cx1 - 1, cx1, 3);
        if (cy + 1 < CR && !cActive[c + CC]) vert(cy1 - 1, cy1, true, 1, false);
        if (cy > 0 && !cActive[c - CC]) vert(cy0 - 1, cy0, false, 0, true);
    }
}
// Gives a film below 0.0001 whole to the first suitable neighbour, trying below, left, right, then
// above. If none is active, open and wet, the film stays.
void Ref::mergeTrace(int x, int y) {
    std::size_t i = I(x, y);
    const int dx[4] = {0, -1, 1, 0}, dy[4] = {1, 0, 0, -1};
    // opp names the same seam as seen from the neighbour: moving down leaves by side 1 and enters
    // by side 0.
    const int side[4] = {1, 2, 3, 0}, opp[4] = {0, 3, 2, 1};
    float w = water[i];
    for (int k = 0; k < 4; ++k) {
        int nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
        int nc = chunk(nx, ny);
        if (!cActive[nc]) continue;
        std::size_t j = I(nx, ny);
        if (solid[j] != 0 || !(water[j] > 0.0001f)) continue;
        float a0 = newWater[i], b0 = newWater[j];
        // Subtracts w instead of storing zero, because side flow or an earlier row may already
        // have added water here.
        newWater[i] = a0 - w; newWater[j] = b0 + w;
        residue += mres(a0, newWater[i], b0, newWater[j], w);
        int c = chunk(x, y);
        // w is under the limit used in sleep, so a merge alone does not keep a chunk awake.
        cFlow[c] = std::max(cFlow[c], w);
        if (nc != c) {
            cFlow[nc] = std::max(cFlow[nc], w);
            cDrift[c * 4 + side[k]] += w;
            cDrift[nc * 4 + opp[k]] -= w;
        }
        break;
    }
    wet[i] = newWater[i] > 0.0001f ? 1 : 0;
}
void Ref::cellRow(int y, int x0, int x1) {
    bool inner = y % 16 != 0 && (y + 1) % 16 != 0 && y + 1 < H;
    double rres = 0;
    for (int x = x0; x < x1; ++x) {
        std::size_t i = I(x, y);
        float wv = water[i];
        if (solid[i] != 0 || wv <= 0) continue;
        if (wv < 0.0001f) { mergeTrace(x, y); continue; }
        // r is the starting water less what leaves sideways and down. Inflow is left out, so the
        // upward push cannot spend water that arrives in this tick.
        float r = wv;
        if (x + 1 < x1 && flux[i] >= 0) r -= flux[i];
        if (x > x0 && flux[i - 1] <= 0) r -= -flux[i - 1];
        int c = chunk(x, y);
        if (y + 1 < H) {
            float d = downFlow[i];
            if (d > 0) {
                std::size_t ib = I(x, y + 1);
                float a0 = newWater[i], b0 = newWater[ib];
                newWater[i] = a0 - d; newWater[ib] = b0 + d;
                rres += mres(a0, newWater[i], b0, newWater[ib], d);
                cFlow[c] = std::max(cFlow[c], d);
                if (newWater[ib] > 0.0001f) wet[ib] = 1;
                r -= d;
                if (!inner && (y + 1) % 16 == 0) {
                    int cb = chunk(x, y + 1);
                    cFlow[cb] = std::max(cFlow[cb], d);
                    cDrift[c * 4 + 1] += d; cDrift[cb * 4 + 0] -= d;
                }
            }
        }
        bool pushOk = y > 0 && solid[I(x, y - 1)] == 0 && (y % 16 != 0 || cActive[chunk(x, y - 1)]);
        if (pushOk) {
            std::size_t iu = I(x, y - 1);
            float t = water[iu] + r;
            bool P = confined[iu] != 0;
            float f = 0;
            // Pushes up what exceeds the cell's share. With r = 1.5 under an empty cell the share
            // is about 1.010, so 0.490 is damped to 0.368. A confined cell above gets the
            // near-even split instead, even when r is 1 or less; a solid directly above it limits
            // the push to that split once t passes 2.02.
            if (r > 1) {
                f = r - S2(t);
                if (P) f = r - (t + 0.02f) / 2.0f;
                else if (f > 0 && y != 1 && t > 2.02f && isSolid(x, y - 2)) f = std::min(f, r - (t + 0.02f) / 2.0f);
            } else {
                if (P) f = r - (t + 0.02f) / 2.0f;
            }
            if (f > 0.01f) f = 0.75f * f;
            f = std::min(std::max(f, 0.0f), std::min(r, moveCap));
            if (f > 0) {
                float a0 = newWater[i], b0 = newWater[iu];
                newWater[i] = a0 - f; newWater[iu] = b0 + f;
                cFlow[c] = std::max(cFlow[c], f);
                if (newWater[iu] > 0.0001f) wet[iu] = 1;
                rres += mres(a0, newWater[i], b0, newWater[iu], f);
                if (y % 16 == 0) {
                    int ca = chunk(x, y - 1);
                    cFlow[ca] = std::max(cFlow[ca], f);
                    cDrift[c * 4 + 0] += f; cDrift[ca * 4 + 1] -= f;
                }
            }
        }
        // Set after this cell's own moves. A later push from the row below sets the flag again if
        // it refills the cell.
        wet[i] = newWater[i] > 0.0001f ? 1 : 0;
    }
    residue += rres;
}
void Ref::copyPhase() {
    for (int cy = 0; cy < CR; ++cy)
        for (auto [x0, x1] : runs[cy])
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y)
                for (int x = x0; x < x1; ++x) { water[I(x, y)] = newWater[I(x, y)]; mapWet[I(x, y)] = wet[I(x, y)]; }
}
// Picks each active chunk's next state from its peak flow and, after a long calm spell, from its
// net change. Needs copyPhase first, since it reads water and mapWet.
void Ref::sleep() {
    for (int c = 0; c < CC * CR; ++c) {
        if (!cActive[c]) continue;
        int x0 = 16 * (c % CC), y0 = 16 * (c / CC);
        int x1 = std::min(x0 + 16, W), y1 = std::min(y0 + 16, H);
        bool any = false, top = false, bot = false, left = false, right = false;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (mapWet[I(x, y)]) {
                    any = true;
                    if (y == y0) top = true;
                    if (y == y1 - 1) bot = true;
                    if (x == x0) left = true;
                    if (x == x1 - 1) right = true;
                }
        cSides[c] = (top ? 1 : 0) + (bot ? 2 : 0) + (left ? 4 : 0) + (right ? 8 : 0);
        if (!any) {
            // Clears old side flow so that water returning later does not inherit its momentum.
            if (cState[c] != 0)
                for (int y = y0; y < y1; ++y) for (int x = x0; x < x1; ++x) flux[I(x, y)] = 0;
            cState[c] = 0; cCalm[c] = 0;
            continue;
        }
        if (cFlow[c] >= 0.0001f) { cState[c] = 1; cCalm[c] = 0; continue; }
        if (cState[c] == 0) cState[c] = 1;
        // The first calm tick takes a snapshot and zeroes drift; the later check compares against
        // both.
        if (cCalm[c] == 0) {
            for (int y = y0; y < y1; ++y) for (int x = x0; x < x1; ++x) calm[I(x, y)] = water[I(x, y)];
            for (int s = 0; s < 4; ++s) cDrift[c * 4 + s] = 0;
        }
        cCalm[c]++;
        // Reached on the hundredth calm tick. Flow too slow for the per-tick limit still shows
        // here: 0.00001 a tick over one side adds up to about 0.001, well over 0.00005.
        if (cCalm[c] > 99) {
            bool stir = false;
            for (int s = 0; s < 4; ++s) if (std::fabs(cDrift[c * 4 + s]) > 0.00005f) stir = true;
            if (!stir) {
                for (int y = y0; y < y1 && !stir; ++y)
                    for (int x = x0; x < x1; ++x) {
                        float n = water[I(x, y)], s = calm[I(x, y)];
                        if (n < 0.0001f && s < 0.0001f) continue;
                        // The tolerance grows with the amount: a cell holding 1 may differ by
                        // 0.00102 from its snapshot.
                        if (std::fabs(n - s) > 0.001f * n + 0.00002f) stir = true;
                    }
            }
            // A stirred chunk stays awake and begins a new count with a new snapshot.
            cState[c] = stir ? 1 : 2;
            cCalm[c] = 0;
        }
    }
}
void Ref::drain(int x, int y) {
    std::size_t i = I(x, y);
    addRes(water[i]);
    water[i] = 0; newWater[i] = 0;
}
void Ref::border() {
    for (int cx = 0; cx < CC; ++cx) {
        if (cActive[cx]) for (int x = 16 * cx; x < std::min(16 * cx + 16, W); ++x) drain(x, 0);
        if (cActive[(CR - 1) * CC + cx]) for (int x = 16 * cx; x < std::min(16 * cx + 16, W); ++x) drain(x, H - 1);
    }
    for (int cy = 0; cy < CR; ++cy) {
        // Stops before the bottom row, which is already drained. The top corners are visited
        // twice, but the second visit adds zero.
        for (int y = 16 * cy; y < std::min(16 * cy + 16, H - 1); ++y) {
            if (cActive[cy * CC]) drain(0, y);
            if (cActive[cy * CC + CC - 1]) drain(W - 1, y);
        }
    }
    // Rounding loss goes back to the reservoir, and residue restarts at zero so it is not paid
    // twice.
    addRes(residue);
    roundingTotal += residue;
    residue = 0;
}
void Ref::tick() {
    simTime += 1.0;
    yearTime = std::fmod(yearTime + 1.0, 1200000.0);
    sky->step();
    weather();
    ++tickCount;
    const bool tenth = tickCount % 10 == 0;
    if (tenth) soilWake();
    // Waking has to be finished before markActive fixes the active set and runs for the rest of
    // the tick.
    wakeSourceChunks();
    wakeSunColumns();
    markActive();
    displace();
    nozzles();
    sun();
    if (tenth) soilTick();
    pourHits();
    // Follows nozzles, so the head tables include the water just poured.
    computeHead();
    flowPass();
    applyFlux();
    // Starts after flowPass has covered the whole grid, because cellRow spends the finished flux
    // and downFlow values.
    for (int cy = 0; cy < CR; ++cy)
        for (auto [x0, x1] : runs[cy])
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y) cellRow(y, x0, x1);
    copyPhase();
    falling();
    sleep();
    border();
}
