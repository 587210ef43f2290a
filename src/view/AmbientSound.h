// The ambient water sound: a loop whose level follows the water in view, and drips.
#pragma once

#include <cstdint>
#include <vector>

#include "CA.h"

struct Mix_Chunk;

struct AmbientSound {
    bool waterSoundOn = true;
    double soundVolume = 1.0;
    double loopLevel = 0.0;
    int dropsPlayed = 0;
    bool hasSounds = false;
    Mix_Chunk* loopChunk = nullptr;
    std::vector<Mix_Chunk*> waterDrips;
    std::vector<Mix_Chunk*> groundDrips;
    std::vector<SplashSound> sourceCopy;
    std::uint32_t lastTicks = 0;
    std::uint32_t nextDripTicks = 0;
    double loopPan = 0.0;
    int lastPanStep = -1000;
    bool loopPlaying = false;
    int lastDrip = -1;

    // Once per frame while the sound switch is on; view in cells.
    void update(CA* sim, int viewLeft, int viewTop, int viewWidth, int viewHeight);
};
