// Dirt moved from one cell to another, or out of a packet into a cell, with the
// float rounding of every change booked.
#include "WaterCA.h"
#include "climate/DirtChunk.h"

void WaterCA::moveDirt(int x0, int y0, int x1, int y1, double rate) {
    DirtChunk* from = chunkDirt[static_cast<std::size_t>(chunkOf(x0, y0))];
    if (!from || !(rate > 0.0)) return;
    const int s = DirtChunk::slot(x0, y0);
    bool any = from->deposit[s] != 0.0f;
    for (int k = 0; k < DirtKinds; ++k) any = any || from->kinds[k][s] != 0.0f;
    if (!any) return;
    DirtChunk& to = dirtChunkAt(x1, y1);
    const int t = DirtChunk::slot(x1, y1);

    auto move = [&](float& source, float& target, int kind) {
        const float v = source;
        if (v == 0.0f) return;
        const float m = rate < 1.0 ? static_cast<float>(rate * static_cast<double>(v)) : v;
        const float left = v - m;
        const float old = target;
        const float fresh = old + m;
        source = left;
        target = fresh;
        dirtLedger.rounding[kind] +=
            ((static_cast<double>(v) - static_cast<double>(left)) - static_cast<double>(m)) +
            ((static_cast<double>(old) + static_cast<double>(m)) - static_cast<double>(fresh));
    };
    for (int k = 0; k < DirtKinds; ++k) move(from->kinds[k][s], to.kinds[k][t], k);
    move(from->deposit[s], to.kinds[Mud][t], Mud);  // a deposit arrives stirred up, as mud
}

void WaterCA::addDirtPacket(int x, int y, double rate, DirtPacket& packet) {
    if (!(rate > 0.0)) return;
    bool any = false;
    for (double a : packet.amount) any = any || a != 0.0;
    if (!any) return;
    DirtChunk& chunk = dirtChunkAt(x, y);
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k) {
        const double d = packet.amount[k];
        if (d == 0.0) continue;
        float& v = chunk.kinds[k][s];
        const float old = v;
        if (rate >= 1.0) {
            v = old + static_cast<float>(d);
            dirtLedger.rounding[k] += d - (static_cast<double>(v) - static_cast<double>(old));
            packet.amount[k] = 0.0;
        } else {
            v = old + static_cast<float>(d * rate);
            packet.amount[k] = d - (static_cast<double>(v) - static_cast<double>(old));
        }
    }
}
