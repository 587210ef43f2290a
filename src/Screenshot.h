// Screenshots: a PNG of the window's content, taken in the frame after the
// request, once the world and the heads-up display are drawn and before the
// console, the status box and the screenplay overlay.
#pragma once

#include <string>

struct SDL_Renderer;
class FennrowEngine;

// "fennrow.png" in the folder named by TEMP, else by TMP (each only when set and
// not empty), else in the working directory.
std::string screenshotPath();

// Reads the engine's current render target and writes it as PNG; true on success.
bool saveScreenshot(const std::string& path);
// The same for a given renderer (none: false).
bool saveScreenshot(SDL_Renderer* renderer, const std::string& path);

// Frame step: when a screenshot is requested, takes it, clicks on success, shows
// the outcome in the status box and drops the request.
void takeRequestedScreenshot(FennrowEngine& engine);
