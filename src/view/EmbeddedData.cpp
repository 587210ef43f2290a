#include "view/EmbeddedData.h"

extern const unsigned char embeddedVeraSansBytes[];
extern const std::size_t embeddedVeraSansBytes_size;

EmbeddedBlob embeddedVeraSans() { return {embeddedVeraSansBytes, embeddedVeraSansBytes_size}; }

EmbeddedBlob embeddedSound(int) { return {nullptr, 0}; }
