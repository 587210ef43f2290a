// Text panels drawn through a software renderer and read back pixel by pixel.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "view/EmbeddedData.h"
#include "view/TextBox.h"

namespace {

// Draws TextBox panels into an off-screen surface and checks the pixels read back from it. The
// layout tests first measure a glyph with glyphInk, which opens the embedded font separately from
// the panel, then compare where the panel's ink starts with that offset plus the expected pen
// position. The fixture creates a surface and renderer for each test and registers the renderer
// with TextBox through a static setter. Ink is reduced to one flag per row or column, and
// runStarts turns the flags into the start of each line or piece. Drawings accumulate on the
// target, so clear() must come before another panel is measured.
constexpr int TargetWidth = 400;
constexpr int TargetHeight = 160;
constexpr int Size = 14;

// Where a glyph puts ink relative to the point it is rendered at.
struct InkBox {
    // The defaults put right below left, so the box returned after a failed font or render counts
    // as empty, as does a glyph with no pixel above the threshold.
    int left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left; }
};

InkBox glyphInk(const char* text, int size) {
    const EmbeddedBlob blob = embeddedVeraSans();
    // SDL_RWFromConstMem reads the blob in place, so the data must outlive the font. The 1 hands
    // the stream to SDL_ttf, which closes it together with the font.
    TTF_Font* font = TTF_OpenFontRW(SDL_RWFromConstMem(blob.data, static_cast<int>(blob.size)), 1, size);
    if (!font) return {};
    // Bold changes the glyph's edges, so the measured offsets fit a panel only while both use the
    // same style.
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    SDL_Surface* s = TTF_RenderText_Blended(font, text, SDL_Color{255, 255, 255, 255});
    TTF_CloseFont(font);
    if (!s) return {};
    // The fixed format guarantees that the top byte of each word is alpha, which the shift by 24
    // below relies on.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    // The minimums start past the last pixel and the maximums at -1, so the first ink pixel sets
    // all four edges.
    InkBox box{argb->w, argb->h, -1, -1};
    for (int y = 0; y < argb->h; ++y) {
        // The pitch is in bytes and may include padding, so the row offset is added before the
        // cast to 32-bit words.
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            // White text over black turns coverage into brightness, so this cut at 128 picks
            // nearly the same pixels as ink() does on the target.
            if ((row[x] >> 24) > 128) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    SDL_FreeSurface(argb);
    return box;
}

// Runs of consecutive indices whose flag is set: their first indices.
std::vector<int> runStarts(const std::vector<bool>& flags) {
    // Flags 0 1 1 0 1 give {1, 4}. Lines or pieces that touch without a blank index between them
    // merge into one run.
    std::vector<int> starts;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] && (i == 0 || !flags[i - 1])) starts.push_back(static_cast<int>(i));
    return starts;
}

class TextPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SDL chooses its video driver during SDL_Init, so the variable has to be set before it.
        // The dummy driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0);
    }

    void SetUp() override {
        target = SDL_CreateRGBSurfaceWithFormat(0, TargetWidth, TargetHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(target, nullptr);
        renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr);
        TextBox::setRenderer(renderer);
        clear();
    }

    void TearDown() override {
        // Panels are locals of the test body and are gone by now. TextBox drops its pointer before
        // the renderer dies, and the renderer goes before the surface it draws into.
        TextBox::setRenderer(nullptr);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(target);
    }

    void clear() {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
    }

    // The target as ARGB words after everything drawn so far.
    std::vector<std::uint32_t> pixels() {
        std::vector<std::uint32_t> out(TargetWidth * TargetHeight);
        // Reading through the renderer also flushes draws still queued. The pitch is exactly one
        // row of words, so pixel (x, y) is at y * TargetWidth + x.
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), TargetWidth * 4);
        return out;
    }

    // Alpha is ignored because the cleared target is opaque everywhere. A light background counts
    // as ink too, which the font kind test makes use of.
    static bool ink(std::uint32_t argb) { return ((argb >> 16) & 0xFF) > 128 || ((argb >> 8) & 0xFF) > 128 || (argb & 0xFF) > 128; }

    std::vector<bool> inkRows() {
        const auto p = pixels();
        std::vector<bool> rows(TargetHeight, false);
        for (int y = 0; y < TargetHeight; ++y)
            for (int x = 0; x < TargetWidth; ++x) rows[y] = rows[y] || ink(p[y * TargetWidth + x]);
        return rows;
    }

    std::vector<bool> inkColumns() {
        const auto p = pixels();
        std::vector<bool> columns(TargetWidth, false);
        for (int y = 0; y < TargetHeight; ++y)
            for (int x = 0; x < TargetWidth; ++x) columns[x] = columns[x] || ink(p[y * TargetWidth + x]);
        return columns;
    }

    bool anyInk() {
        const auto p = pixels();
        return std::any_of(p.begin(), p.end(), ink);
    }

    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
};

// Opaque black background, white text: the target shows the glyph coverage as it is.
TextBox* panel(int width = 380, int height = 140, int kind = 0, int size = Size) {
    // The caller owns the panel; the tests put it into a unique_ptr.
    return new TextBox(0, 0, width, height, kind, size, 0, 0, 0, 255);
}

TEST_F(TextPanelTest, LinesSitAtThreePlusTheirIndexTimesTheSize) {
    const InkBox h = glyphInk("H", Size);
    ASSERT_FALSE(h.empty());
    struct Case {
        const char* text;
        std::vector<int> lines;  // line index of every band of ink, top to bottom
    };
    const Case cases[] = {
        {"H", {0}},          {"H\nH", {0, 1}},   {"H\n\nH", {0, 2}}, {"\nH", {1}},
        {"H\n", {0}},        {"\n\n\nH", {3}},   {"H\n\tH", {0, 1}}, {"H\nH\n\nH", {0, 1, 3}},
    };
    for (const Case& c : cases) {
        clear();
        std::unique_ptr<TextBox> box(panel());
        box->print("%s", c.text);
        box->draw();
        const std::vector<int> bands = runStarts(inkRows());
        // The loop below indexes c.lines by band, so a differing count has to stop the test here.
        // For "H\n\nH" the bands are expected at 3 + h.top and 3 + 2 * 14 + h.top: the empty line
        // has no ink but keeps its place.
        ASSERT_EQ(bands.size(), c.lines.size()) << c.text;
        for (std::size_t i = 0; i < bands.size(); ++i)
            EXPECT_NEAR(bands[i], 3 + c.lines[i] * Size + h.top, 1) << c.text << " line " << c.lines[i];
    }
}

// A line without a tab starts at x = 3, but one tab anywhere, even a trailing one, moves its first
// piece to 0. A leading tab makes no empty piece, so the H after it still takes column 0. The
// crossbar of H keeps each glyph a single cluster of columns.
TEST_F(TextPanelTest, TabPiecesGoToColumnsZeroHundredAndHundredEighty) {
    const InkBox h = glyphInk("H", Size);
    ASSERT_FALSE(h.empty());
    struct Case {
        const char* text;
        std::vector<int> columns;  // x at which each visible piece is rendered
    };
    const Case cases[] = {
        {"H", {3}},
        {"H\tH", {0, 100}},
        {"H\t\t\tH", {0, 100}},  // a run of tabs is one
        {"H\tH\tH", {0, 100, 180}},
        {"H\tH\tH\tH", {0, 100, 180}},  // the fourth lands on the third
        {"H\tH\tH\tH\tH", {0, 100, 180}},
        {"\tH", {0}},
        {"H\t", {0}},
    };
    for (const Case& c : cases) {
        clear();
        std::unique_ptr<TextBox> box(panel());
        box->print("%s", c.text);
        box->draw();
        const std::vector<bool> columns = inkColumns();
        const std::vector<int> clusters = runStarts(columns);
        ASSERT_EQ(clusters.size(), c.columns.size()) << c.text;
        for (std::size_t i = 0; i < clusters.size(); ++i)
            EXPECT_NEAR(clusters[i], c.columns[i] + h.left, 1) << c.text << " piece " << i;
        // Nothing beyond the last column's glyph.
        const int last = static_cast<int>(std::find(columns.rbegin(), columns.rend(), true) - columns.rbegin());
        // last counts the blank columns at the right edge. With the rightmost ink at x = 110 it is
        // 289, and 400 - 1 - 289 gives 110 again.
        EXPECT_NEAR(TargetWidth - 1 - last, c.columns.back() + h.right, 1) << c.text;
    }
}

TEST_F(TextPanelTest, SetGeometryKeepsWhatIsMinusOneAndRendersTheStoredTextAgain) {
    const InkBox h = glyphInk("H", Size);
    TextBox box(5, 7, 100, 40, 0, Size, 0, 0, 0, 255);
    box.print("H %s", "50% %d");  // a stored text with % must not act as a format
    box.setGeometry(-1, -1, 200, -1);
    EXPECT_EQ(box.x(), 5);
    EXPECT_EQ(box.y(), 7);
    EXPECT_EQ(box.width(), 200);
    EXPECT_EQ(box.height(), 40);
    EXPECT_EQ(box.text(), "H 50% %d");
    ASSERT_NE(box.texture(), nullptr);
    int w = 0, hgt = 0;
    // The texture's own size shows that setGeometry rendered again without another print.
    SDL_QueryTexture(box.texture(), nullptr, nullptr, &w, &hgt);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(hgt, 40);
    EXPECT_EQ(box.drawnX(), 5);
    EXPECT_EQ(box.drawnY(), 7);
    EXPECT_EQ(box.drawnWidth(), 200);
    EXPECT_EQ(box.drawnHeight(), 40);
    box.draw();
    const std::vector<int> columns = runStarts(inkColumns());
    ASSERT_FALSE(columns.empty());
    // Panel position plus the margin of 3 plus the glyph's own offset; the row check below adds up
    // the same way from 7.
    EXPECT_NEAR(columns.front(), 5 + 3 + h.left, 1);
    const std::vector<int> rows = runStarts(inkRows());
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.front(), 7 + 3 + h.top, 1);

    // The -1 now keeps the width of 200 set by the previous call, not the 100 from the
    // constructor.
    box.setGeometry(20, 30, -1, 22);  // moves the drawn rectangle with it
    EXPECT_EQ(box.drawnX(), 20);
    EXPECT_EQ(box.drawnY(), 30);
    EXPECT_EQ(box.drawnWidth(), 200);
    EXPECT_EQ(box.drawnHeight(), 22);
}

TEST_F(TextPanelTest, FontKindsOtherThanZeroAndTwoNeverShowAnything) {
    for (int kind : {1, 3, -1, 100}) {
        clear();
        std::unique_ptr<TextBox> box(panel(380, 140, kind));
        box->print("H");
        box->draw();
        EXPECT_EQ(box->texture(), nullptr) << kind;
        EXPECT_EQ(box->text(), "") << kind;
        EXPECT_FALSE(anyInk()) << kind;
        // Not even the background.
        std::unique_ptr<TextBox> lit(new TextBox(0, 0, 50, 50, kind, Size, 255, 255, 255, 255));
        // A filled black rectangle would go unnoticed on the black target. White counts as ink, so
        // this panel would reveal it.
        lit->print("x");
        lit->draw();
        EXPECT_FALSE(anyInk()) << kind;
    }
}

TEST_F(TextPanelTest, NullFormatClearsThePanelUntilTheNextPrint) {
    std::unique_ptr<TextBox> box(panel());
    box->print("H");
    box->draw();
    ASSERT_TRUE(anyInk());

    // The H drawn above stays on the target until it is wiped, and would make the next check fail.
    clear();
    box->print(nullptr);
    EXPECT_EQ(box->texture(), nullptr);
    EXPECT_EQ(box->text(), "");
    box->draw();
    EXPECT_FALSE(anyInk());

    box->setGeometry(-1, -1, 300, -1);  // re-renders the empty text: still no ink
    box->draw();
    EXPECT_FALSE(anyInk());

    box->print("H");
    box->draw();
    EXPECT_TRUE(anyInk());
}

TEST_F(TextPanelTest, LatinOneLettersRender) {
    // As Latin-1, 0xE4 is a-umlaut: it has ink and reaches higher than a plain a.
    const InkBox a = glyphInk("a", Size);
    std::unique_ptr<TextBox> plain(panel());
    plain->print("a");
    plain->draw();
    const std::vector<int> plainRows = runStarts(inkRows());
    ASSERT_EQ(plainRows.size(), 1u);
    EXPECT_NEAR(plainRows[0], 3 + a.top, 1);

    clear();
    std::unique_ptr<TextBox> umlaut(panel());
    // The text is the single byte 0xE4, which is not valid UTF-8 on its own.
    umlaut->print("%s", "\xe4");
    EXPECT_EQ(umlaut->text(), "\xe4");
    umlaut->draw();
    const std::vector<bool> rows = inkRows();
    // The dots may form a band separate from the letter, so only the first ink row is taken.
    // Without any ink top equals TargetHeight, which the next line catches.
    const int top = static_cast<int>(std::find(rows.begin(), rows.end(), true) - rows.begin());
    ASSERT_LT(top, TargetHeight);
    EXPECT_LT(top, plainRows[0]);

    clear();
    std::unique_ptr<TextBox> degree(panel());
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape. The leading space adds no ink.
    degree->print(" %d\xb0" "C", 4);
    degree->draw();
    EXPECT_EQ(runStarts(inkColumns()).size(), 3u);  // 4, the degree sign, C
}

TEST_F(TextPanelTest, BackgroundFillsThePanelAndTextTakesItsColour) {
    // Opaque: exactly the colour inside, nothing outside.
    TextBox solid(10, 20, 50, 30, 0, Size, 40, 80, 120, 255);
    // An empty text still renders the panel, leaving just its background to check.
    solid.print("%s", "");
    solid.draw();
    auto p = pixels();
    // The panel covers columns 10 to 59 and rows 20 to 49, and 40, 80, 120 are 0x28, 0x50, 0x78.
    // The probes take an inner pixel, the first and last corners, then one pixel above, right of
    // and below the panel.
    EXPECT_EQ(p[25 * TargetWidth + 30], 0xFF285078u);
    EXPECT_EQ(p[20 * TargetWidth + 10], 0xFF285078u);
    EXPECT_EQ(p[49 * TargetWidth + 59], 0xFF285078u);
    EXPECT_EQ(p[19 * TargetWidth + 10] & 0xFFFFFF, 0u);
    EXPECT_EQ(p[20 * TargetWidth + 60] & 0xFFFFFF, 0u);
    EXPECT_EQ(p[50 * TargetWidth + 30] & 0xFFFFFF, 0u);

    // Half transparent red over black: about half red.
    clear();
    TextBox glass(0, 0, 20, 20, 0, Size, 200, 0, 0, 128);
    glass.print("%s", "");
    glass.draw();
    p = pixels();
    // 200 * 128 / 255 is about 100.4; the tolerance leaves room for rounding in the blend.
    EXPECT_NEAR(static_cast<int>((p[5 * TargetWidth + 5] >> 16) & 0xFF), 100, 3);

    // Red text on black: ink only in the red channel.
    clear();
    TextBox red(0, 0, 200, 40, 0, Size, 0, 0, 0, 255, 255, 0, 0, 255);
    red.print("Hallo");
    red.draw();
    p = pixels();
    std::uint32_t maxRed = 0, maxOther = 0;
    for (std::uint32_t v : p) {
        maxRed = std::max(maxRed, (v >> 16) & 0xFF);
        maxOther = std::max({maxOther, (v >> 8) & 0xFF, v & 0xFF});
    }
    // Smoothed edges are darker red, so one bright pixel is enough here, while the other channels
    // must be zero in every pixel.
    EXPECT_GT(maxRed, 200u);
    EXPECT_EQ(maxOther, 0u);
}

TEST_F(TextPanelTest, FormattingAndCutOffText) {
    TextBox box(0, 0, 30, 20, 0, Size, 0, 0, 0, 255);
    box.print("%d-%s-%05.1f", 42, "x", 2.5);
    EXPECT_EQ(box.text(), "42-x-002.5");
    const std::string longText(5000, 'W');
    box.print("%s\n%s", longText.c_str(), longText.c_str());
    // Two runs of 5000 and the line feed: formatting must not shorten a long text.
    EXPECT_EQ(box.text().size(), 10001u);
    ASSERT_NE(box.texture(), nullptr);
    EXPECT_EQ(box.drawnWidth(), 30);  // the texture is the panel, the text beyond is cut off
    EXPECT_EQ(box.drawnHeight(), 20);
    box.draw();
    const auto p = pixels();
    for (int y = 0; y < TargetHeight; ++y)
        for (int x = 0; x < TargetWidth; ++x) {
            if (x >= 30 || y >= 20) {
                ASSERT_EQ(p[y * TargetWidth + x] & 0xFFFFFF, 0u) << x << "," << y;
            }
        }
}

TEST_F(TextPanelTest, PanelsThatCannotRenderKeepWhatTheyHad) {
    // No surface for a negative size: text and texture stay as they were.
    TextBox bad(0, 0, -4, 20, 0, Size, 0, 0, 0, 255);
    bad.print("H");
    EXPECT_EQ(bad.text(), "");
    EXPECT_EQ(bad.texture(), nullptr);
    bad.draw();
    EXPECT_FALSE(anyInk());

    TextBox box(0, 0, 100, 30, 0, Size, 0, 0, 0, 255);
    box.print("H");
    ASSERT_NE(box.texture(), nullptr);
    box.setGeometry(-1, -1, -5, -1);  // -5 is taken as the width and cannot be rendered
    // The failed render leaves the earlier picture in place, so the old H can still be drawn.
    EXPECT_EQ(box.text(), "H");
    EXPECT_NE(box.texture(), nullptr);
    box.draw();
    EXPECT_TRUE(anyInk());

    // Without a renderer (panels are made before the window): the text is kept, no texture.
    TextBox::setRenderer(nullptr);
    TextBox early(0, 0, 100, 30, 0, Size, 0, 0, 0, 255);
    early.print("H");
    EXPECT_EQ(early.text(), "H");
    EXPECT_EQ(early.texture(), nullptr);
    early.draw();
    // With the renderer back, the panel still has no texture, because nothing has rendered its
    // text again.
    TextBox::setRenderer(renderer);
    clear();
    early.draw();
    EXPECT_FALSE(anyInk());
}

TEST_F(TextPanelTest, FontKindTwoComesFromDataVeraMonoInTheWorkingDirectory) {
    namespace fs = std::filesystem;
    const fs::path font = fs::path(FNR_FONT_DIR) / "VeraMono.ttf";
    if (!fs::exists(font)) GTEST_SKIP() << "no VeraMono.ttf in " << FNR_FONT_DIR;
    // The working directory belongs to the whole process, so it is remembered here and restored at
    // the end for the other tests.
    const fs::path start = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("fnr-text-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "empty");
    fs::copy_file(font, dir / "data" / "VeraMono.ttf");

    // Without the file nothing renders (a size no other test opens).
    fs::current_path(dir / "empty");
    {
        TextBox missing(0, 0, 200, 40, 2, 11, 0, 0, 0, 255);
        missing.print("H");
        EXPECT_EQ(missing.texture(), nullptr);
        missing.draw();
        EXPECT_FALSE(anyInk());
    }
    // The font is looked up relative to the working directory, so the change has to come before
    // the panel prints.
    fs::current_path(dir);
    {
        TextBox mono(0, 0, 200, 40, 2, 12, 0, 0, 0, 255);
        mono.print("i\ti");
        mono.draw();
        // Monospaced: both glyphs at their columns, the second exactly 100 further.
        const std::vector<int> clusters = runStarts(inkColumns());
        ASSERT_EQ(clusters.size(), 2u);
        // Both pieces are the same glyph, so its left offset cancels out and the distance can be
        // compared without a tolerance.
        EXPECT_EQ(clusters[1] - clusters[0], 100);
    }
    // Leaves the temporary directory before it is deleted.
    fs::current_path(start);
    fs::remove_all(dir);
}

}  // namespace
