// Generated ground art: earth, grass, moss, root strips, stone and ice in seeded
// variants. All arithmetic is on 32-bit unsigned values with wrap-around, so the
// pictures are the same on every start.
//
// Each generator has a core that returns a 32-bit ARGB image (no window needed)
// and a wrapper that turns the image into a texture.
//
// How the map's SurfaceArt slots are filled, per seed s:
//   earthA[s]         the earth image                 (makeEarthSurface)
//   earthB[s]         earth with a moss line          (makeMossTexture)
//   grassTop[s][k]    earth with grass, edge flags k  (makeGrassTexture)
//   grassFringe[s]    the grass fringe strip          (makeGrassFringe)
//   passageStrip[s]   the earth edge strip            (makeEdgeStrip)
//   stone[s][0..2]    stone styles 0, 1, 2: closed above, open above, moss overlay
//   ice[s][0..2]      ice styles 0, 1, 2: closed above, open above, and a third the drawing doesn't use
#pragma once

#include <cstdint>

#include "Map.h"

struct SDL_Renderer;
struct SDL_Surface;

namespace art {
constexpr std::uint32_t HashX = 0x165667B1u;
constexpr std::uint32_t HashY = 0x27D4EB2Fu;
constexpr std::uint32_t HashSeed = 0x85EBCA77u;

// The last three steps of the hash.
constexpr std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 13;
    h *= 0x4BF19F61u;
    h ^= h >> 16;
    return h;
}
// x * HashX + y * HashY + seed * HashSeed, mixed.
constexpr std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return mix(x * HashX + y * HashY + seed * HashSeed);
}
}  // namespace art

// Tiling 2-D value noise in [0, 1]; repeats every period pixels.
double valueNoise(int x, int y, int cell, int period, std::uint32_t seed, std::uint32_t salt);

// --- image cores: a new ARGB image, nullptr when it can't be made ---
SDL_Surface* makeEarthSurface(int width, int height, std::uint32_t seed);
SDL_Surface* makeGrassSurface(SDL_Surface* earth, std::uint32_t seed, int edges);
SDL_Surface* makeMossSurface(SDL_Surface* earth, std::uint32_t seed);
SDL_Surface* makeEdgeStripSurface(int width, std::uint32_t seed);
SDL_Surface* makeStoneSurface(int width, int height, std::uint32_t seed, int style);
SDL_Surface* makeIceSurface(int width, int height, std::uint32_t seed, int style);
SDL_Surface* makeGrassFringeSurface(int width, std::uint32_t seed);

// --- textures ---
// edges: 1 left end, 2 right end.
TileTexture makeGrassTexture(SDL_Renderer* renderer, SDL_Surface* earth, std::uint32_t seed, int edges);
TileTexture makeMossTexture(SDL_Renderer* renderer, SDL_Surface* earth, std::uint32_t seed);
TileTexture makeEdgeStrip(SDL_Renderer* renderer, int width, std::uint32_t seed);
TileTexture makeStoneTexture(SDL_Renderer* renderer, int width, int height, std::uint32_t seed, int style);
TileTexture makeIceTexture(SDL_Renderer* renderer, int width, int height, std::uint32_t seed, int style);
TileTexture makeGrassFringe(SDL_Renderer* renderer, int width, std::uint32_t seed);
