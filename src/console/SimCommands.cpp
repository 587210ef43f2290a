// Simulation commands: water speed and rates, the calendar, single cells, the
// animals and the dirt and temperature models.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>

#include "CA.h"
#include "WaterTunables.h"
#include "console/Commands.h"

namespace {

// The index in this table is the kind number that cmdAnimal passes to placeAnimals, so reordering
// the names would place other animals.
const char* const AnimalKinds[6] = {"bird", "fish", "mouse", "hare", "deer", "fox"};

// A word for a time of day and the share of the day passed since midnight. Fractions must stay at
// 0 or above, because cmdTime takes a negative one as "no time found".
struct NamedTime {
    const char* name;
    double fraction;
};
// 7.0 / 24.0 is 07:00 and 0.75 is 18:00.
const NamedTime NamedTimes[4] = {
    {"midnight", 0.0}, {"morning", 7.0 / 24.0}, {"noon", 0.5}, {"evening", 0.75}};

// The centre cell of a tile; tile numbers near the int limits would overflow.
int centreCell(int tile) {
    // The product is formed in 64 bits and clamped afterwards. Tile 3 gives 28, the middle of
    // cells 24 to 31; tile 300000000 would give 2400000004 and becomes INT_MAX.
    const std::int64_t c = 8 * static_cast<std::int64_t>(tile) + 4;
    if (c > INT_MAX) return INT_MAX;
    if (c < INT_MIN) return INT_MIN;
    return static_cast<int>(c);
}

// One whole number as sscanf's %d reads it: blanks, a sign, digits. Out of the
// int range counts as unreadable.
bool scanInt(const char*& s, int* out) {
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    // The pointer moves past either sign, but only a minus sets the flag. Just one sign is taken,
    // so "+-5" fails at the digit test below.
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    std::int64_t v = 0;
    bool overflow = false;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        // Once the value is too large it is no longer multiplied, which keeps v inside 64 bits for
        // a digit string of any length. The remaining digits are still stepped over.
        if (!overflow) {
            v = v * 10 + (*s - '0');
            // The limit is one above INT_MAX because the sign is applied later: 2147483648 has to
            // survive here so that "-2147483648" can become INT_MIN.
            if (v > static_cast<std::int64_t>(INT_MAX) + 1) overflow = true;
        }
        ++s;
    }
    if (negative) v = -v;
    // Without a minus, 2147483648 is caught here by the INT_MAX test.
    if (overflow || v > INT_MAX || v < INT_MIN) return false;
    *out = static_cast<int>(v);
    // s is a reference, so the caller continues at the first character after the number. On
    // failure *out keeps its old value, though s may already have moved.
    return true;
}

// "hh:mm" as sscanf("%d:%d") reads it; both numbers must be there.
bool scanClock(const std::string& token, int* hours, int* minutes) {
    const char* s = token.c_str();
    if (!scanInt(s, hours)) return false;
    // The colon must follow the hours directly, while scanInt skips blanks before the minutes.
    // Text after the minutes isn't looked at, and the ranges are left to the caller.
    if (*s != ':') return false;
    ++s;
    return scanInt(s, minutes);
}

// heat, plant and pump: one tunable each, the same three replies.
struct RateCommand {
    // Points at the live tunable, so a command shows and changes the current value, not a copy.
    float* value;
    float min;
    float max;
    // Used as a format string with one double, so it needs exactly one floating-point conversion.
    // The other two lines are printed through "%s" as plain text.
    const char* valueLine;
    const char* invalidLine;
    const char* usageLine;
};

// Exactly one argument sets the value. Any other count, including too many arguments, shows the
// current value and the usage line and changes nothing.
int runRateCommand(CmdParser& p, const Tokens& t, const RateCommand& c) {
    if (t.size() == 2) {
        const float v = readRate(t[1]);
        // Both limits are allowed values. A NaN fails both comparisons and so ends in the invalid
        // reply.
        if (v >= c.min && v <= c.max) {
            *c.value = v;
            p.log->logPrintf(c.valueLine, static_cast<double>(v));
        } else {
            p.log->logPrintf("%s", c.invalidLine);
        }
        return 1;
    }
    p.log->logPrintf(c.valueLine, static_cast<double>(*c.value));
    p.log->logPrintf("%s", c.usageLine);
    return 1;
}

}  // namespace

int cmdSpeed(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (t.size() == 2) {
        const int n = readInt(t[1]);
        // The level is stored only after the range check, so a refused number leaves the old speed
        // in force.
        if (n >= 0 && n <= 2) {
            waterSpeedLevel.store(n);
            p.log->logPrintf("Water speed-level: %d", n);
        } else {
            p.log->logPrintf("Invalid speed-level (valid: 0-%d)", 2);
        }
        return 1;
    }
    p.log->logPrintf("Water speed-level: %d", waterSpeedLevel.load());
    p.log->logPrintf("%s", "speed <level>  (0=original, 1=faster, 2=fastest)");
    return 1;
}

int cmdSource(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (t.size() == 2) {
        const float v = readRate(t[1]);
        // Zero is tested apart from the range because it means "off". A rate such as 0.005 lies
        // between the two cases and is refused.
        if (v == 0.0f || (v >= 0.01f && v <= 1.0f)) {
            sourceRate = v;
            p.log->logPrintf("Water source rate: %.3f", static_cast<double>(v));
        } else {
            p.log->logPrintf("%s", "Invalid source-rate (valid: 0 = off, 0.01-1.0)");
        }
        return 1;
    }
    p.log->logPrintf("Water source rate: %.3f", static_cast<double>(sourceRate));
    p.log->logPrintf("%s", "source <rate>  (0.01-1.0 per nozzle cell and tick, 0 = off)");
    return 1;
}

int cmdHeat(CmdParser& p, const Tokens& t, int /*depth*/) {
    // The range stands in three places, as the two bounds and inside both texts, and has to be
    // changed in all of them together. The same goes for the plant and pump commands.
    static const RateCommand c{&heatRate,
                               0.001f,
                               0.5f,
                               "Heat rate: %.3f",
                               "Invalid heat-rate (valid: 0.001-0.5)",
                               "heat <rate>  (0.001-0.5 evaporation per column and tick)"};
    return runRateCommand(p, t, c);
}

int cmdPlant(CmdParser& p, const Tokens& t, int /*depth*/) {
    static const RateCommand c{&plantUptakeRate,
                               0.001f,
                               0.5f,
                               "Plant rate: %.3f",
                               "Invalid plant-rate (valid: 0.001-0.5)",
                               "plant <rate>  (0.001-0.5 uptake per root cell and tick)"};
    return runRateCommand(p, t, c);
}

int cmdPump(CmdParser& p, const Tokens& t, int /*depth*/) {
    // The bounds are floats like the value read, so both sides are compared in the same precision.
    static const RateCommand c{&pumpRate,
                               0.01f,
                               5.0f,
                               "Pump rate: %.3f",
                               "Invalid pump-rate (valid: 0.01-5)",
                               "pump <rate>  (0.01-5 mass per pump and tick)"};
    return runRateCommand(p, t, c);
}

int cmdSeason(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    double f = 0.0;
    // A false return means that this CA has no seasons, and the command stops before f is used.
    if (!theCA->yearFraction(&f)) {
        p.log->logPrintf("%s", "Active water-CA has no seasons");
        return 1;
    }
    if (t.size() == 2) {
        // Each season starts a quarter of the year after the one before.
        for (int i = 0; i < 4; ++i) {
            // The accepted words come from seasonName itself, so input and reply use the same
            // spelling. The steps 0, 0.25, 0.5 and 0.75 are exact in binary.
            const char* name = seasonName(i * 0.25);
            if (t[1] == name) {
                theCA->setSeason(i * 0.25);
                p.log->logPrintf("Season: %s", name);
                return 1;
            }
        }
        double v = 0.0;
        // 100 is excluded so that the fraction stays below 1: 35 becomes 0.35 and 99 becomes 0.99.
        if (readWholeNumber(t[1], &v) && v >= 0.0 && v < 100.0) {
            theCA->setSeason(v / 100.0);
            p.log->logPrintf("Season: %s (%d%% of the year)", seasonName(v / 100.0), static_cast<int>(v));
        } else {
            p.log->logPrintf("%s", "Invalid season (valid: spring, summer, autumn, winter, 0-99)");
        }
        return 1;
    }
    p.log->logPrintf("Season: %s (%d%% of the year)", seasonName(f), yearPercent(f));
    p.log->logPrintf("%s",
                     "season <spring|summer|autumn|winter|0-99>  (jump to the start of a season or to a "
                     "percentage of the year)");
    return 1;
}

int cmdTime(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    double now = 0.0;
    if (!theCA->simTime(&now)) {
        p.log->logPrintf("%s", "Active water-CA has no clock");
        return 1;
    }
    int hour = 0;
    int minute = 0;
    if (t.size() == 2) {
        // -1 marks "nothing recognised yet". The names are tried first and the clock form only if
        // none of them matched.
        double fraction = -1.0;
        for (const NamedTime& n : NamedTimes)
            if (t[1] == n.name) fraction = n.fraction;
        if (fraction < 0.0) {
            int h = 0;
            int m = 0;
            // Minutes since midnight over the 1440 of a day: 07:30 gives 450 / 1440.0 = 0.3125.
            // 24:00 is refused, so 23:59 is the largest input and the fraction stays below 1. The
            // floating-point divisor prevents an integer division that would give 0.
            if (scanClock(t[1], &h, &m) && h >= 0 && h <= 23 && m >= 0 && m <= 59) fraction = (h * 60 + m) / 1440.0;
        }
        if (fraction < 0.0) {
            p.log->logPrintf("%s", "Invalid time (valid: hh:mm, morning, noon, evening, midnight)");
            return 1;
        }
        theCA->setTimeOfDay(fraction);
        // The clock is read again, since now still holds the time before the jump and the reply
        // would show the old day and hour.
        theCA->simTime(&now);
        clockFromGameTime(now, &hour, &minute);
        p.log->logPrintf("Time: day %ld, %02d:%02d", dayNumber(now), hour, minute);
        return 1;
    }
    clockFromGameTime(now, &hour, &minute);
    // The 20 minutes here and the 1200 seconds in cmdTimelapse are the same day length and must be
    // changed together.
    p.log->logPrintf("Time: day %ld, %02d:%02d (a day lasts %d min at speed 0)", dayNumber(now), hour, minute, 20);
    p.log->logPrintf("%s", "time <hh:mm|morning|noon|evening|midnight>  (jump forward to that time of day)");
    return 1;
}

int cmdTimelapse(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    double x = 1.0;
    if (!theCA->timeLapse(&x)) {
        p.log->logPrintf("%s", "Active water-CA has no time-lapse");
        return 1;
    }
    if (t.size() == 2) {
        double v = 0.0;
        // The number is tested only if it could be read. The lower bound of 1 also keeps the
        // division in the reply away from zero.
        if (!readWholeNumber(t[1], &v) || !(v >= 1.0 && v <= 1000.0)) {
            p.log->logPrintf("%s", "Invalid time-lapse (valid: 1-1000)");
            return 1;
        }
        theCA->setTimeLapse(v);
        // 1200 seconds is the day at factor 1, so a factor of 60 reports 20.0 s.
        p.log->logPrintf("Time-lapse: x%g (a day lasts %.1f s at speed 0)", v, 1200.0 / v);
        return 1;
    }
    p.log->logPrintf("Time-lapse: x%g (a day lasts %.1f s at speed 0)", x, 1200.0 / x);
    p.log->logPrintf("%s", "timelapse <1-1000>  (clock, seasons and plants run faster, the water does not; 1 = off)");
    return 1;
}

int cmdInfo(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA || t.size() != 3) return 1;
    std::string text;
    // When cellInfo returns false, whatever it may have left in text is replaced by the fixed
    // reply.
    if (!theCA->cellInfo(readInt(t[1]), readInt(t[2]), text)) text = "no information";
    printLines(p.log, text);
    return 1;
}

int cmdProbe(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA || t.size() != 4) return 1;
    printLines(p.log, theCA->debugDump(readInt(t[1]), readInt(t[2]), readInt(t[3])));
    return 1;
}

int cmdAnimal(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    // The token count tells the forms apart: removing has four tokens, placing five or six. Tile
    // numbers are turned into centre cells in both.
    if (t.size() == 4 && t[1] == "remove") {
        const int removed = theCA->removeAnimals(centreCell(readInt(t[2])), centreCell(readInt(t[3])), 8);
        p.log->logPrintf("Removed %d animals", removed);
        return 1;
    }
    // 0 means that the call wasn't understood and leads to the usage text. An unknown sixth word
    // leaves it at 0, so a misspelt "single" doesn't place a pair.
    int mode = 0;
    if (t.size() == 5) {
        mode = 2;  // a pair
    } else if (t.size() == 6) {
        if (t[5] == "single")
            mode = 1;
        else if (t[5] == "male")
            mode = -1;
        else if (t[5] == "female")
            mode = -2;
    }
    if (mode == 0) {
        p.log->logPrintf("%s",
                         "animal <bird|fish|mouse|hare|deer|fox> <variant 0-5> <tx> <ty> [single|male|female]  |  "
                         "animal remove <tx> <ty>");
        return 1;
    }
    int kind = -1;
    for (int k = 0; k < 6; ++k)
        if (t[1] == AnimalKinds[k]) kind = k;
    // An unknown kind skips the call and leaves the count at 0, so it gets the same reply as a
    // placement that yielded no animals.
    int placed = 0;
    if (kind >= 0)
        placed = theCA->placeAnimals(kind, readInt(t[2]), centreCell(readInt(t[3])), centreCell(readInt(t[4])), mode);
    if (placed == 0) {
        p.log->logPrintf("%s",
                         "Could not place (kinds: bird, fish, mouse, hare (1 field hare, 2 rabbit), deer; not into "
                         "ground, in the air they fall; fox follows)");
    } else {
        p.log->logPrintf("Placed %d animals", placed);
    }
    return 1;
}

int cmdAnimals(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    // Any third word other than "on" switches immigration off. The statistics follow in either
    // case.
    if (t.size() == 3 && t[1] == "immigration") theCA->setImmigration(t[2] == "on");
    printLines(p.log, theCA->animalStats(t.size() == 2 && t[1] == "list"));
    return 1;
}

int cmdDirt(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    // The whole token list goes to the CA, command word included, and the CA supplies the reply
    // text.
    printLines(p.log, theCA->dirtCommand(t));
    return 1;
}

int cmdTemp(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theCA) return 1;
    printLines(p.log, theCA->tempCommand(t));
    return 1;
}
