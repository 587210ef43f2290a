/*
 * Checks a demo runner that has not started playing: its default state, the settings it reads from
 * environment variables when constructed, the queue of injected events and the filter for real
 * ones. The tests pass a null engine, since none of these paths needs one here. Variables have to
 * be set before the runner is built, and the fixture clears them around each of its tests because
 * they belong to the whole process.
 */
#include "DemoRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Shared by set-up and tear-down; a variable added to the runner belongs here too, or its value
// could leak into the defaults test.
const char* const demoVariables[] = {"GUI_DEMO_TRACE", "GUI_DEMO_SCENES", "GUI_DEMO_START_GATE",
                                     "GUI_DEMO_WINDOW_ID_FILE"};

// Leaves the four variables as it found them (unset in a clean test run).
class DemoRunnerEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : demoVariables) unsetenv(name);
    }
    void TearDown() override {
        for (const char* name : demoVariables) unsetenv(name);
    }
};

TEST_F(DemoRunnerEnvironment, StartsWaitingWithItsDefaults) {
    DemoRunner runner(nullptr);
    EXPECT_EQ(runner.engine, nullptr);
    EXPECT_EQ(runner.state, DemoState::Waiting);
    // Pins the number behind the name, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(runner.state), 0);
    EXPECT_FALSE(runner.finished);
    EXPECT_EQ(runner.speed, 1.0);
    EXPECT_EQ(runner.mouseSpeed, 500.0);
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(runner.error, "");
    EXPECT_EQ(runner.next, 0u);
    EXPECT_EQ(runner.heldButtons, 0u);
    EXPECT_FALSE(runner.trace);
    EXPECT_EQ(runner.scenesPath, "");
    EXPECT_EQ(runner.gatePath, "");
    EXPECT_EQ(runner.windowIdPath, "");
}

TEST_F(DemoRunnerEnvironment, ReadsItsFourVariables) {
    // Trace is on whenever the variable exists, even empty.
    setenv("GUI_DEMO_TRACE", "", 1);
    // The last argument 1 overwrites an existing value; with 0 an inherited one would win.
    setenv("GUI_DEMO_SCENES", "/tmp/scenes.txt", 1);
    setenv("GUI_DEMO_START_GATE", "/tmp/gate", 1);
    setenv("GUI_DEMO_WINDOW_ID_FILE", "/tmp/window id", 1);
    DemoRunner runner(nullptr);
    EXPECT_TRUE(runner.trace);
    EXPECT_EQ(runner.scenesPath, "/tmp/scenes.txt");
    EXPECT_EQ(runner.gatePath, "/tmp/gate");
    EXPECT_EQ(runner.windowIdPath, "/tmp/window id");
    EXPECT_EQ(runner.state, DemoState::Waiting);
}

TEST(DemoRunner, HandsOverInjectedEventsOldestFirst) {
    DemoRunner runner(nullptr);
    SDL_Event event{};
    EXPECT_FALSE(runner.popSyntheticEvent(&event));

    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    SDL_Event up{};
    up.type = SDL_KEYUP;
    // Pushed straight into the public queue, so the order tested is that of popSyntheticEvent
    // alone: the key press has to come out before its release.
    runner.injectedEvents.push_back(down);
    runner.injectedEvents.push_back(up);
    ASSERT_TRUE(runner.popSyntheticEvent(&event));
    EXPECT_EQ(event.type, static_cast<std::uint32_t>(SDL_KEYDOWN));
    ASSERT_TRUE(runner.popSyntheticEvent(&event));
    EXPECT_EQ(event.type, static_cast<std::uint32_t>(SDL_KEYUP));
    EXPECT_FALSE(runner.popSyntheticEvent(&event));
}

TEST(DemoRunner, KeepsEveryRealEventWhileNotPlaying) {
    DemoRunner runner(nullptr);
    for (std::uint32_t type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_KEYDOWN,
                               SDL_TEXTINPUT, SDL_QUIT}) {
        SDL_Event event{};
        event.type = type;
        // True means the event is kept for normal handling. Mouse and keyboard types are listed
        // along with SDL_QUIT, so the user stays in control while the runner is waiting.
        EXPECT_TRUE(runner.filterUserEvent(event)) << type;
    }
    EXPECT_EQ(runner.state, DemoState::Waiting);
}

}  // namespace
