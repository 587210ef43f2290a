// Statistics reports: the view state, the drawing times and the water books.
#include <cstdint>
#include <cstdio>
#include <string>

#include "BalanceWatchdog.h"
#include "CA.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "console/Commands.h"
#include "view/CellLayerStats.h"

namespace {

// Parallel to WaterStats::speciesCounts: entry i names counter i, and speciesLine runs over all
// nine.
const char* const SpeciesNames[9] = {"beech", "oak", "birch", "maple", "bush", "spruce", "fir", "pine", "flower"};
// The order matches the dirt arrays in WaterStats and the fixed words in the balance line of
// dirtLines. A change of order has to reach both.
const char* const DirtLabels[4] = {"mud:", "organic:", "nutrient:", "algae:"};

// Death causes among the animal event counters: age, thirst, hunger, cold,
// crushed, stranded, drowned, eaten.
constexpr int DeathCounters[8] = {4, 5, 6, 7, 8, 19, 20, 28};
// Index into animalCounters, kept apart from the death causes so that births don't enter their
// sum.
constexpr int BornCounter = 0;

const char* onOff(bool v) { return v ? "on" : "off"; }

// The reports print with %ld, which needs a long. An int32_t is usually an int, and passing it
// unchanged through variable arguments would not match the format.
long asLong(std::int32_t v) { return static_cast<long>(v); }

void speciesLine(ConsoleLog* log, const WaterStats& s) {
    std::string line = "Species:      ";
    // Large enough for each piece: a number takes at most 11 characters and the longest name has
    // 6. snprintf would cut a longer piece, not overrun the buffer.
    char piece[64];
    for (int i = 0; i < 9; ++i) {
        std::snprintf(piece, sizeof piece, " %ld %s%s", asLong(s.speciesCounts[i]), SpeciesNames[i], i < 8 ? "," : "");
        line += piece;
    }
    // The buffer is free for reuse, since each piece has already been appended to line.
    std::snprintf(piece, sizeof piece, "  (%ld in the back)", asLong(s.backPlantCount));
    line += piece;
    log->logPrintf("%s", line.c_str());
}

// Prints only the lines for which the CA has data: without seasons or without a clock that line is
// dropped. theCA must not be null, which cmdStatWater checks first.
void calendarLines(ConsoleLog* log) {
    std::int32_t year = 1;
    theCA->yearNumber(&year);
    double f = 0.0;
    if (theCA->yearFraction(&f)) {
        log->logPrintf("Season:        %s (%d%% of the year), year %ld", seasonName(f), yearPercent(f),
                       asLong(year));
    }
    double t = 0.0;
    if (theCA->simTime(&t)) {
        // Starts at 1 so that a CA without time-lapse gets the plain line, without the factor.
        double x = 1.0;
        theCA->timeLapse(&x);
        int hour = 0;
        int minute = 0;
        clockFromGameTime(t, &hour, &minute);
        if (x <= 1.0)
            log->logPrintf("Time:          day %ld, %02d:%02d", dayNumber(t), hour, minute);
        else
            log->logPrintf("Time:          day %ld, %02d:%02d  (time-lapse x%g)", dayNumber(t), hour, minute, x);
    }
}

void dirtLines(ConsoleLog* log, const WaterStats& s) {
    for (int k = 0; k < 4; ++k) {
        log->logPrintf(
            "Dirt %-9s %.6f in cells, %.6f in the air, %.6f in hoses, %.6f in the earth; out %.6f, removed %.6f, "
            "decayed %.6f, formed %.6f, plants %.6f, plankton %.6f, algae %.6f, to earth %.6f",
            DirtLabels[k], s.dirtInCells[k], s.dirtInAir[k], s.dirtInHoses[k], s.dirtInEarth[k], s.dirtFlowedOut[k],
            s.dirtRemoved[k], s.dirtDecayed[k], s.dirtFormed[k], s.dirtToPlants[k], s.dirtToPlankton[k],
            s.dirtToAlgae[k], s.dirtToEarth[k]);
    }
    // Each rest is worked out once and printed twice. A rest of 2e-9 shows as 0.000000 in the
    // fixed form, and only the exponent form reveals it.
    double u[4];
    for (int k = 0; k < 4; ++k) u[k] = s.unexplainedDirt(k);
    log->logPrintf(
        "Dirt balance:  unexplained %.6f mud, %.6f organic, %.6f nutrient, %.6f algae (exactly %.3e, %.3e, %.3e, "
        "%.3e; %ld chunks, %ld deposits)",
        u[0], u[1], u[2], u[3], u[0], u[1], u[2], u[3], asLong(s.dirtChunks), asLong(s.dirtDeposits));
}

void timingLines(ConsoleLog* log) {
    PhaseTimings pt{};
    // Written as a negated "greater than" so that a NaN interval is turned away along with zero,
    // before 1000.0 is divided by it. An interval of 16 ms gives 62.5 ticks/s.
    if (!theCA->phaseTimings(&pt) || !(pt.tickIntervalMs > 0.0)) return;
    log->logPrintf("Tick:          %.1f ms (%.1f ticks/s, %.1f ms of work)", pt.tickIntervalMs,
                   1000.0 / pt.tickIntervalMs, pt.tickWorkMs);
    // A phase without a name prints as blank, because a null pointer must not reach %s.
    for (int i = 0; i < 7; ++i) log->logPrintf("  %-18s %.2f ms", pt.names[i] ? pt.names[i] : "", pt.phaseMs[i]);
}

}  // namespace

int cmdStatWater(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    ConsoleLog* log = p.log;
    // The first two tokens are the command itself, so its option stands at index 2. A reset prints
    // no report.
    if (t.size() == 3 && t[2] == "reset") {
        theCA->resetWaterBaseline();
        log->logPrintf("%s", "Water baseline reset");
        return 1;
    }

    WaterStats s{};
    // Everything below reads this one filled structure, apart from the calendar, watchdog and
    // timing lines, which ask their own sources.
    if (!theCA->waterStatistics(&s)) {
        log->logPrintf("%s", "Active water-CA keeps no statistics");
        return 1;
    }

    log->logPrintf("%s", "");
    log->logPrintf("In cells:      %.3f", s.cellWater);
    log->logPrintf("Reservoir:     %.3f", s.reservoirValue);
    log->logPrintf("Clouds:        %.3f", s.cloudWater);
    log->logPrintf("In the air:    %.3f  (%ld rain drops, %ld falling water)", s.dropWater, asLong(s.rainDrops),
                   asLong(s.fallingDrops));
    log->logPrintf("Plants:        %.3f  (%ld plants, %ld dead wood, %ld seeds flying)", s.plantWater,
                   asLong(s.plantCount), asLong(s.deadWoodCount), asLong(s.seedCount));
    speciesLine(log, s);

    // Slot 0 counts seeds thrown, 1 and 2 the two kinds of loss, 3 those landed, 4 to 9 the
    // reasons for rejection and 10 to 15 what came later. The three calls below rely on these
    // positions.
    const std::int32_t* c = s.seedCounters;
    // "Lost" is the total of the two numbers in brackets: 3 over the edge and 4 floated away print
    // as 7.
    log->logPrintf("Seeds:         %ld blooming, %ld thrown, %ld lost (%ld edge, %ld floated), %ld landed",
                   asLong(s.bloomingCount), asLong(c[0]), asLong(c[1]) + asLong(c[2]),
                   asLong(c[1]), asLong(c[2]), asLong(c[3]));
    log->logPrintf("  rejected:    %ld row, %ld no earth, %ld neighbour, %ld not open, %ld shade, %ld full",
                   asLong(c[4]), asLong(c[5]), asLong(c[6]), asLong(c[7]), asLong(c[8]), asLong(c[9]));
    log->logPrintf(
        "  lying:       %ld, sprouted %ld, expired %ld, young drowned %ld, young dried %ld; %ld not thrown (plant "
        "limit)",
        asLong(c[10]), asLong(c[11]), asLong(c[12]), asLong(c[13]), asLong(c[14]), asLong(c[15]));

    calendarLines(log);

    log->logPrintf("Pumps:         %ld (%ld with open hose end), %.3f per tick, %.3f in hoses", asLong(s.pumpCount),
                   asLong(s.pumpsWithOpenEnd), s.pumpFlow, s.hoseWater);
    log->logPrintf("Soil:          %.3f  (%ld earth tiles, %ld moist, %ld draining)", s.soilWater,
                   asLong(s.earthTiles), asLong(s.moistTiles), asLong(s.drainingTiles));
    log->logPrintf("Fungi:         %.3f  (%ld fungi, %ld on dead wood, %ld spores)", s.fungusWater,
                   asLong(s.fungusCount), asLong(s.fungiOnDeadWood), asLong(s.sporeCount));
    log->logPrintf("Snow:          %.3f  (%ld cells covered, %ld flakes in the air, air %.1f C)", s.snowWater,
                   asLong(s.snowCells), asLong(s.flakeCount), s.airTemperature);
    log->logPrintf("Ice:           %.3f  (%ld cells)", s.iceWater, asLong(s.iceCells));

    // Deaths have no total of their own among the counters used here, so the eight causes are
    // added up.
    long died = 0;
    for (int k : DeathCounters) died += s.animalCounters[k];
    // The kinds are in the same order as AnimalKinds in SimCommands.cpp: bird, fish, mouse, hare,
    // deer, fox.
    const std::int32_t* a = s.animalsByKind;
    log->logPrintf(
        "Animals:       %.3f  (%ld birds, %ld fish, %ld mice, %ld hares, %ld deer, %ld foxes; %ld born, %ld died)",
        s.animalWater, asLong(a[0]), asLong(a[1]), asLong(a[2]), asLong(a[3]), asLong(a[4]), asLong(a[5]),
        asLong(s.animalCounters[BornCounter]), died);

    // The same order as the watchdog's, so both see the same rest.
    double sum = s.cellWater;
    // Floating-point addition depends on its order, and regrouping these terms could change the
    // last digits.
    sum += s.reservoirValue;
    sum += s.cloudWater;
    sum += s.dropWater;
    sum += s.hoseWater;
    sum += s.plantWater;
    sum += s.soilWater;
    sum += s.fungusWater;
    sum += s.snowWater;
    sum += s.iceWater;
    sum += s.animalWater;
    log->logPrintf("Sum:           %.3f  (baseline %.3f)", sum, s.baseline);
    log->logPrintf("Wet cells:     %ld  (max cell mass %.3f)", asLong(s.wetCellCount),
                   static_cast<double>(s.maxCellWater));
    // Shown for information only: groundWater is no term of the sum above.
    log->logPrintf("In ground:     %.3f", s.groundWater);
    log->logPrintf("Chunks:        %ld active, %ld sleeping, %ld simulated of %ld", asLong(s.awakeChunks),
                   asLong(s.asleepChunks), asLong(s.activeChunks), asLong(s.totalChunks));

    const double unexplained = s.unexplainedWater();
    // A baseline of zero or below would make the percentage meaningless, so it prints 0. With a
    // baseline of 2000, a rest of 0.5 is 0.025 %; a negative rest keeps its sign.
    const double share = s.baseline > 0.0 ? unexplained * 100.0 / s.baseline : 0.0;
    log->logPrintf("Unexplained:   %.6f  (%.6f%% of baseline, exactly %.3e)", unexplained, share, unexplained);
    log->logPrintf("Rounding:      %.6f  (float rounding of the flows, booked into the reservoir)", s.roundingTotal);

    dirtLines(log, s);
    // The two counters are loaded one after the other, so a check that runs in between can show in
    // one and not in the other.
    log->logPrintf("Watchdog:      %ld checks, %ld warnings", asLong(balanceWatchdog.checks.load()),
                   asLong(balanceWatchdog.warnings.load()));
    timingLines(log);
    return 1;
}

int cmdStatDraw(CmdParser& p, const Tokens& /*t*/, int /*depth*/) {
    // The times are in microseconds: 20000 prints as 20.0 ms and 50.0 fps. The relaxed loads don't
    // tie the four values together, so they may belong to different frames, which is enough for a
    // display.
    const double interval = cellLayerStats.intervalMicros.load(std::memory_order_relaxed);
    const double frame = cellLayerStats.frameMicros.load(std::memory_order_relaxed);
    const double cells = cellLayerStats.cellsMicros.load(std::memory_order_relaxed);
    const int frames = cellLayerStats.framesDrawn.load(std::memory_order_relaxed);
    p.log->logPrintf("Cell layer: %d frames, %.1f ms between frames (%.1f fps), drawing %.1f ms (cells %.1f ms), "
                     "view %dx%d",
                     frames, interval / 1000.0, interval != 0.0 ? 1000000.0 / interval : 0.0, frame / 1000.0,
                     cells / 1000.0, viewWidth, viewHeight);
    // Unlike the water report this one works without a CA, and the zeros are then what it prints.
    std::int32_t images[3] = {0, 0, 0};
    if (theCA) theCA->plantImageStats(images);
    p.log->logPrintf("Plant images: %ld kept, %ld built, %ld waiting", asLong(images[0]), asLong(images[1]),
                     asLong(images[2]));
    return 1;
}

int cmdStat(CmdParser& p, const Tokens& /*t*/, int /*depth*/) {
    // Without a map the offsets read 0, so the command can be used before one exists.
    const int scrollX = theMap ? theMap->scrollX : 0;
    const int scrollY = theMap ? theMap->scrollY : 0;
    p.log->logPrintf("%s", "");
    p.log->logPrintf("Pixel-Offset:%d/%d  Current-Layer:%d", scrollX, scrollY, currentLayer);
    // A null engine makes each switch below print "off", because e is tested before the member is
    // read.
    const FennrowEngine* e = theEngine;
    p.log->logPrintf("TileCursor:%s  DrawMapMask:%s  DrawRaster:%s  DrawSpriteMask:%s", onOff(e && e->tileCursor),
                     onOff(e && e->showMapMask.load()), onOff(e && e->showRaster), onOff(e && e->showSpriteMask));
    return 1;
}
