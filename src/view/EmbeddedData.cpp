/*
 * Wraps byte arrays linked into the program as pointer and size. Nothing is copied or allocated,
 * so callers must not free the data.
 */
#include "view/EmbeddedData.h"

// The bounds are unknown here, so sizeof can't be used and each length comes as its own symbol.
extern const unsigned char embeddedVeraSansBytes[];
extern const std::size_t embeddedVeraSansBytes_size;
extern const unsigned char embeddedClickSoundBytes[];
extern const std::size_t embeddedClickSoundBytes_size;
extern const unsigned char embeddedConfirmSoundBytes[];
extern const std::size_t embeddedConfirmSoundBytes_size;
extern const unsigned char embeddedNoticeSoundBytes[];
extern const std::size_t embeddedNoticeSoundBytes_size;
extern const unsigned char embeddedCancelSoundBytes[];
extern const std::size_t embeddedCancelSoundBytes_size;

EmbeddedBlob embeddedVeraSans() { return {embeddedVeraSansBytes, embeddedVeraSansBytes_size}; }

EmbeddedBlob embeddedSound(int index) {
    switch (index) {
        case 0: return {embeddedClickSoundBytes, embeddedClickSoundBytes_size};
        case 1: return {embeddedConfirmSoundBytes, embeddedConfirmSoundBytes_size};
        case 2: return {embeddedNoticeSoundBytes, embeddedNoticeSoundBytes_size};
        case 3: return {embeddedCancelSoundBytes, embeddedCancelSoundBytes_size};
        // An index outside 0 to 3 yields a null pointer with size 0.
        default: return {nullptr, 0};
    }
}
