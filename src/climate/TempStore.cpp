#include "WaterCA.h"
