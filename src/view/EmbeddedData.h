// Data held in the program itself: the panel font and four sounds.
#pragma once

#include <cstddef>

struct EmbeddedBlob {
    const unsigned char* data;
    std::size_t size;
};

// Bitstream Vera Sans, the font of panel font kind 0.
EmbeddedBlob embeddedVeraSans();
// Ogg Vorbis sounds; 0 is the click.
constexpr int embeddedSoundCount = 4;
EmbeddedBlob embeddedSound(int index);
inline EmbeddedBlob embeddedClickSound() { return embeddedSound(0); }
