// The plant image cache and the jobs of the "plant images" thread.
#pragma once

// Builds one waiting plant image job and hands its images over; false when no
// job waits.
bool renderPlantImageJob();
