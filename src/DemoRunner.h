// The screenplay runner: plays a screenplay against the running program by
// injecting input events, so the interface reacts exactly as to a user.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "DemoScript.h"

class FennrowEngine;
typedef struct _TTF_Font TTF_Font;

enum class DemoState : std::int32_t {
    Waiting = 0,
    Playing = 1,
    Played = 2,
    Failed = 3,
    Interrupted = 4,
};

struct DemoPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct DemoViewPoint {
    double x = 0.0;
    double y = 0.0;
};

class DemoRunner {
public:
    explicit DemoRunner(FennrowEngine* engine);
    ~DemoRunner();
    DemoRunner(const DemoRunner&) = delete;
    DemoRunner& operator=(const DemoRunner&) = delete;

    // Reads and checks a whole screenplay; on false the error text says why and
    // no command remains.
    bool loadScript(const std::string& path);
    bool parseScript(const std::string& text);
    bool parseLine(const std::string& line, std::int32_t lineNumber);
    bool lineError(std::int32_t lineNumber, const std::string& message);
    void pushCommand(DemoCommand&& command);

    void update(std::uint32_t ticks);
    void draw(SDL_Renderer* renderer);
    // Hands over the oldest injected event; false when none is queued.
    bool popSyntheticEvent(SDL_Event* out);
    // Whether a real event goes on to the engine.
    bool filterUserEvent(const SDL_Event& event);

    FennrowEngine* engine = nullptr;
    std::vector<DemoCommand> commands;
    std::string error;
    DemoState state = DemoState::Waiting;
    bool finished = false;
    double speed = 1.0;
    double mouseSpeed = 500.0;
    std::uint32_t next = 0;
    bool stepActive = false;
    bool trace = false;
    std::string scenesPath;
    std::string gatePath;
    std::string windowIdPath;
    bool windowIdNoted = false;
    std::uint32_t startMs = 0;
    std::uint32_t nowMs = 0;
    std::uint32_t frames = 0;
    double stepElapsed = 0.0;
    double stepDuration = 0.0;
    DemoPoint cursor;
    DemoPoint moveFrom;
    DemoPoint moveTo;
    bool waypointActive = false;
    DemoPoint waypoint;
    DemoViewPoint cameraFrom;
    DemoViewPoint cameraTo;
    std::uint32_t heldButtons = 0;
    double highlightLeft = 0.0;
    std::deque<SDL_Event> injectedEvents;
    std::string caption;
    std::uint32_t captionStartMs = 0;
    TTF_Font* captionFont = nullptr;
    std::int32_t captionFontSize = 0;
};
