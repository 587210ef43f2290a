// The sounds: made by our script, byte for byte, and decodable the way the
// program decodes them; the water loop has no seam.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DataTestSupport.h"
#include "view/EmbeddedData.h"

using namespace datatest;

namespace {

const char* const DataSounds[] = {"explosion.ogg",    "keyclick.ogg",     "splash_loop.ogg",  "drip_water1.ogg",
                                  "drip_water2.ogg",  "drip_water3.ogg",  "drip_ground1.ogg", "drip_ground2.ogg"};
// In the order of embeddedSound's index; 0 is the click.
const char* const EmbeddedSounds[] = {"click.ogg", "confirm.ogg", "notice.ogg", "cancel.ogg"};

std::string dataFile(const char* name) { return std::string(FNR_SOURCE_DIR "/data/") + name; }
std::string embeddedFile(const char* name) { return std::string(FNR_SOURCE_DIR "/src/view/sounds/") + name; }

TEST(SoundFiles, ScriptReproducesTheShippedBytes) {
    // The bytes belong to the encoder versions they were made with.
    const std::string sox = firstLine("sox --version");
    const std::string oggenc = firstLine("oggenc --version");
    if (sox.find("SoX v14.4.2") == std::string::npos || oggenc.find("vorbis-tools 1.4.2") == std::string::npos)
        GTEST_SKIP() << "sox 14.4.2 and oggenc 1.4.2 made the shipped sounds; found '" << sox << "', '" << oggenc
                     << "'";
    ScratchDir dir("sounds");
    ASSERT_EQ(run("sh " + quoted(FNR_SOURCE_DIR "/tools/make_sounds.sh") + " " + quoted(dir / "data") + " " +
                  quoted(dir / "embedded") + " >/dev/null 2>&1"),
              0);
    for (const char* name : DataSounds) {
        const std::string fresh = readFile(dir / ("data/" + std::string(name)));
        EXPECT_FALSE(fresh.empty()) << name;
        EXPECT_TRUE(fresh == readFile(dataFile(name))) << name << " differs from what the script makes";
    }
    for (const char* name : EmbeddedSounds) {
        const std::string fresh = readFile(dir / ("embedded/" + std::string(name)));
        EXPECT_FALSE(fresh.empty()) << name;
        EXPECT_TRUE(fresh == readFile(embeddedFile(name))) << name << " differs from what the script makes";
    }
}

TEST(EmbeddedSounds, HoldTheFilesInIndexOrder) {
    for (int i = 0; i < embeddedSoundCount; ++i) {
        SCOPED_TRACE(EmbeddedSounds[i]);
        const EmbeddedBlob blob = embeddedSound(i);
        ASSERT_NE(blob.data, nullptr);
        ASSERT_GT(blob.size, 4u);
        EXPECT_EQ(std::memcmp(blob.data, "OggS", 4), 0);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(blob.data), blob.size) ==
                    readFile(embeddedFile(EmbeddedSounds[i])));
    }
    EXPECT_EQ(embeddedClickSound().data, embeddedSound(0).data);
    for (int bad : {-1, embeddedSoundCount, 1000}) {
        EXPECT_EQ(embeddedSound(bad).data, nullptr) << bad;
        EXPECT_EQ(embeddedSound(bad).size, 0u) << bad;
    }
}

// The mixer opened as the program opens it, on the dummy audio driver.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        Mix_Init(MIX_INIT_OGG);
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048), 0) << Mix_GetError();
    }
    void TearDown() override {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_Quit();
    }

    // Decoded to the mixer's format: interleaved 16-bit stereo.
    static std::vector<std::int16_t> samples(Mix_Chunk* chunk) {
        std::vector<std::int16_t> out(chunk->alen / sizeof(std::int16_t));
        std::memcpy(out.data(), chunk->abuf, out.size() * sizeof(std::int16_t));
        return out;
    }
};

TEST_F(MixerTest, EverySoundDecodes) {
    for (int i = 0; i < embeddedSoundCount; ++i) {
        const EmbeddedBlob blob = embeddedSound(i);
        Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(blob.data, static_cast<int>(blob.size)), 1);
        ASSERT_NE(chunk, nullptr) << EmbeddedSounds[i] << ": " << Mix_GetError();
        EXPECT_GT(chunk->alen, 0u);
        Mix_FreeChunk(chunk);
    }
    for (const char* name : DataSounds) {
        Mix_Chunk* chunk = Mix_LoadWAV(dataFile(name).c_str());
        ASSERT_NE(chunk, nullptr) << name << ": " << Mix_GetError();
        EXPECT_GT(chunk->alen, 0u);
        Mix_FreeChunk(chunk);
    }
}

TEST_F(MixerTest, WaterLoopRunsOnIntoItsStart) {
    Mix_Chunk* chunk = Mix_LoadWAV(dataFile("splash_loop.ogg").c_str());
    ASSERT_NE(chunk, nullptr) << Mix_GetError();
    const std::vector<std::int16_t> s = samples(chunk);
    Mix_FreeChunk(chunk);
    const std::size_t frames = s.size() / 2;
    ASSERT_GT(frames, 44100u);  // about two seconds

    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        auto at = [&](std::size_t f) { return static_cast<double>(s[2 * (f % frames) + static_cast<std::size_t>(ch)]); };
        // The step from the last sample back to the first is no larger than
        // the largest step inside the loop: no click at the seam.
        double largest = 0.0, energy = 0.0;
        for (std::size_t f = 0; f + 1 < frames; ++f) {
            largest = std::max(largest, std::fabs(at(f + 1) - at(f)));
            energy += at(f) * at(f);
        }
        EXPECT_LE(std::fabs(at(0) - at(frames - 1)), largest);
        // And no fade at either end: 50 ms around the seam are as loud as the whole.
        const double rms = std::sqrt(energy / static_cast<double>(frames));
        const std::size_t half = 44100 / 40;
        double seam = 0.0;
        for (std::size_t k = 0; k < 2 * half; ++k) {
            const double v = at(frames - half + k);
            seam += v * v;
        }
        const double seamRms = std::sqrt(seam / static_cast<double>(2 * half));
        EXPECT_GT(seamRms, 0.5 * rms);
        EXPECT_LT(seamRms, 2.0 * rms);
    }
}

}  // namespace
