#include "view/AmbientSound.h"

// Filled in by the ambient water sound.
void AmbientSound::update(CA*, int, int, int, int) {}
