// The key classification alone: key code, scancode and modifiers to actions.
#include <gtest/gtest.h>

#include "EngineInput.h"

namespace {

// One row holds the three inputs of decideKey and the five fields its result must have. The rows
// fill it by position, so a member moved here needs every row changed too. The neighbouring bools
// ctrl and filter could be swapped without a compile error.
struct KeyCase {
    // Goes into the failure message, because the checks share one loop and a source line alone
    // would not tell which row failed.
    const char* what;
    SDL_Keycode key;
    SDL_Scancode scancode;
    // A mask of side-specific modifier bits. The side matters: left Shift with F1 gives
    // ChooseLayer0, right Shift with F1 stays ClickOnly.
    std::uint16_t mod;
    // True for the left as well as the right Ctrl key, even when the combination has no Ctrl
    // action, as with Ctrl+4.
    bool ctrl;
    // Compared with modifierFilter. Either Ctrl or left Alt sets it; right Alt and Shift leave it
    // false, so it can differ from ctrl.
    bool filter;
    // Decided apart from action, so both must be stated. Ctrl+R expects ToggleRaster here and None
    // there, while Ctrl+F6 expects the reverse.
    CtrlKeyAction ctrlAction;
    KeyAction action;
    // Does not follow from action being set: F3 toggles with a click, F4 toggles without one.
    bool click;
};

// Not a wildcard but a real value handed to decideKey. It must differ from SDL_SCANCODE_GRAVE, or
// the console key's place would decide the row instead of its key code.
constexpr SDL_Scancode anyScan = SDL_SCANCODE_UNKNOWN;
constexpr std::uint16_t none = KMOD_NONE;

// Runs each row through decideKey and compares the whole decision. Ctrl+Return, for example, must
// give ctrl and modifierFilter true, no Ctrl action, RunInputLine from the key table and no click.
TEST(InputKeys, KeysAndModifiersGiveTheirActions) {
    using C = CtrlKeyAction;
    using K = KeyAction;
    // Rows that expect nothing matter as much as the others: End and R without Ctrl, backquote
    // typed at another place, and Insert pin down where an action must not appear.
    const KeyCase cases[] = {
        // Ctrl adds its own action, then the key goes on to the key table.
        {"ctrl +", SDLK_PLUS, anyScan, KMOD_LCTRL, true, true, C::TimeLapseFaster, K::None, false},
        {"ctrl =", SDLK_EQUALS, anyScan, KMOD_RCTRL, true, true, C::TimeLapseFaster, K::None, false},
        {"ctrl keypad +", SDLK_KP_PLUS, anyScan, KMOD_LCTRL, true, true, C::TimeLapseFaster, K::None, false},
        {"ctrl -", SDLK_MINUS, anyScan, KMOD_LCTRL, true, true, C::TimeLapseSlower, K::None, false},
        {"ctrl keypad -", SDLK_KP_MINUS, anyScan, KMOD_RCTRL, true, true, C::TimeLapseSlower, K::None, false},
        {"ctrl end", SDLK_END, anyScan, KMOD_LCTRL, true, true, C::TimeLapseOff, K::None, false},
        {"end alone", SDLK_END, anyScan, none, false, false, C::None, K::None, false},
        {"ctrl r", SDLK_r, anyScan, KMOD_LCTRL, true, true, C::ToggleRaster, K::None, false},
        {"r alone", SDLK_r, anyScan, none, false, false, C::None, K::None, false},
        {"ctrl q", SDLK_q, anyScan, KMOD_RCTRL, true, true, C::Quit, K::None, false},
        {"ctrl 0", SDLK_0, anyScan, KMOD_LCTRL, true, true, C::ZoomReset, K::None, false},
        {"ctrl 1", SDLK_1, anyScan, KMOD_LCTRL, true, true, C::Layer1, K::None, false},
        {"ctrl 2", SDLK_2, anyScan, KMOD_LCTRL, true, true, C::Layer2, K::None, false},
        {"ctrl 3", SDLK_3, anyScan, KMOD_LCTRL, true, true, C::Layer3, K::None, false},
        {"ctrl 4", SDLK_4, anyScan, KMOD_LCTRL, true, true, C::None, K::None, false},
        {"ctrl f6 acts as f6", SDLK_F6, anyScan, KMOD_LCTRL, true, true, C::None, K::ToggleRaster, false},
        {"ctrl return runs", SDLK_RETURN, anyScan, KMOD_LCTRL, true, true, C::None, K::RunInputLine, false},
        // Left Alt sets the filter; right Alt does not.
        {"left alt", SDLK_a, anyScan, KMOD_LALT, false, true, C::None, K::None, false},
        {"right alt", SDLK_a, anyScan, KMOD_RALT, false, false, C::None, K::None, false},
        // The console key by its place, whatever it types.
        {"console key (caret)", SDLK_CARET, SDL_SCANCODE_GRAVE, none, false, false, C::None, K::ToggleConsole, true},
        {"console key (grave)", SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, none, false, false, C::None, K::ToggleConsole,
         true},
        {"backquote elsewhere", SDLK_BACKQUOTE, SDL_SCANCODE_RIGHTBRACKET, none, false, false, C::None, K::None, false},
        {"return", SDLK_RETURN, anyScan, none, false, false, C::None, K::RunInputLine, false},
        {"backspace", SDLK_BACKSPACE, anyScan, none, false, false, C::None, K::DeleteLastByte, false},
        {"escape", SDLK_ESCAPE, anyScan, none, false, false, C::None, K::Quit, false},
        {"up", SDLK_UP, anyScan, none, false, false, C::None, K::HistoryBack, false},
        {"down", SDLK_DOWN, anyScan, none, false, false, C::None, K::HistoryForward, false},
        {"f1", SDLK_F1, anyScan, none, false, false, C::None, K::ClickOnly, true},
        {"left shift f1", SDLK_F1, anyScan, KMOD_LSHIFT, false, false, C::None, K::ChooseLayer0, true},
        {"right shift f1", SDLK_F1, anyScan, KMOD_RSHIFT, false, false, C::None, K::ClickOnly, true},
        {"f2", SDLK_F2, anyScan, none, false, false, C::None, K::ToggleToolbar, true},
        {"f3", SDLK_F3, anyScan, none, false, false, C::None, K::ToggleMonitor, true},
        {"f4", SDLK_F4, anyScan, none, false, false, C::None, K::ToggleSpriteMask, false},
        {"f5", SDLK_F5, anyScan, none, false, false, C::None, K::ToggleTemperature, true},
        {"f6", SDLK_F6, anyScan, none, false, false, C::None, K::ToggleRaster, false},
        {"left shift f6", SDLK_F6, anyScan, KMOD_LSHIFT, false, false, C::None, K::ToggleCellRaster, false},
        {"right shift f6", SDLK_F6, anyScan, KMOD_RSHIFT, false, false, C::None, K::ToggleRaster, false},
        {"f7", SDLK_F7, anyScan, none, false, false, C::None, K::ToggleMapMask, true},
        {"f8", SDLK_F8, anyScan, none, false, false, C::None, K::ToggleLayerFocus, true},
        {"f9", SDLK_F9, anyScan, none, false, false, C::None, K::ToggleMinimap, false},
        {"f10", SDLK_F10, anyScan, none, false, false, C::None, K::ToggleTileCursor, false},
        {"f11", SDLK_F11, anyScan, none, false, false, C::None, K::ToggleFullscreen, false},
        {"f12", SDLK_F12, anyScan, none, false, false, C::None, K::RequestScreenshot, false},
        {"print screen", SDLK_PRINTSCREEN, anyScan, none, false, false, C::None, K::MarkCornerPixels, false},
        {"left shift print screen", SDLK_PRINTSCREEN, anyScan, KMOD_LSHIFT, false, false, C::None, K::MarkCornerCells,
         false},
        {"scroll lock", SDLK_SCROLLLOCK, anyScan, none, false, false, C::None, K::ClearSimulation, false},
        {"pause", SDLK_PAUSE, anyScan, none, false, false, C::None, K::TogglePause, true},
        {"home", SDLK_HOME, anyScan, none, false, false, C::None, K::ScrollHome, false},
        {"page up", SDLK_PAGEUP, anyScan, none, false, false, C::None, K::MoreFrames, false},
        {"page down", SDLK_PAGEDOWN, anyScan, none, false, false, C::None, K::FewerFrames, false},
        {"insert", SDLK_INSERT, anyScan, none, false, false, C::None, K::None, false},
        {"delete", SDLK_DELETE, anyScan, none, false, false, C::None, K::None, false},
        {"a letter", SDLK_a, anyScan, none, false, false, C::None, K::None, false},
    };
    for (const KeyCase& c : cases) {
        // The row's three values are all that is passed, with no event or window prepared, so a
        // new row can go anywhere in the table.
        const KeyDecision d = decideKey(c.key, c.scancode, c.mod);
        // These are EXPECT checks, not ASSERT, so one wrong field hides neither the row's other
        // fields nor the rows after it.
        EXPECT_EQ(d.ctrl, c.ctrl) << c.what;
        EXPECT_EQ(d.modifierFilter, c.filter) << c.what;
        EXPECT_EQ(d.ctrlAction, c.ctrlAction) << c.what;
        // For Ctrl rows this shows that the key table is still asked: Ctrl+F6 gives ToggleRaster
        // just as F6 alone does.
        EXPECT_EQ(d.action, c.action) << c.what;
        EXPECT_EQ(d.click, c.click) << c.what;
    }
}

}  // namespace
