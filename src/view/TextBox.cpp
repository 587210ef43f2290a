/*
 * Text is drawn in software onto an ARGB surface and the result is uploaded as one texture, so
 * showing a panel costs a single copy per frame. print does the real work: it gets the font,
 * formats the text, splits it into lines and tab pieces, and records the rectangle the texture was
 * made for. setGeometry prints the stored text again, while setPosition and setBackground only
 * store values that the next print picks up. The renderer and the cache of opened fonts are shared
 * by all panels, and the renderer must be set before a print can yield a texture.
 */
#include "view/TextBox.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "view/EmbeddedData.h"

namespace {

SDL_Renderer* panelRenderer = nullptr;

constexpr int LineLeft = 3;
constexpr int LineTop = 3;
constexpr int TabColumns[] = {0, 100, 180};

std::uint8_t colourByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

TTF_Font* openFontOfKind(int kind, int size) {
    if (kind == 0) {
        const EmbeddedBlob blob = embeddedVeraSans();
        if (!blob.data || blob.size == 0) return nullptr;
        // The stream reads the blob in place, so those bytes must outlive the font. The 1 passed
        // below hands the stream to the font library, which closes it even when opening fails.
        SDL_RWops* stream = SDL_RWFromConstMem(blob.data, static_cast<int>(blob.size));
        return stream ? TTF_OpenFontRW(stream, 1, size) : nullptr;
    }
    if (kind == 2) return TTF_OpenFont("data/VeraMono.ttf", size);
    return nullptr;
}

// Panels print from the main thread only. A font stays open once it opened, for
// the whole process (the font engine is never shut down either).
TTF_Font* panelFont(int kind, int size) {
    if ((kind != 0 && kind != 2) || size <= 0) return nullptr;
    if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
    static auto* fonts = new std::map<std::pair<int, int>, TTF_Font*>;
    const auto key = std::make_pair(kind, size);
    if (auto it = fonts->find(key); it != fonts->end()) return it->second;
    TTF_Font* font = openFontOfKind(kind, size);
    // A failed open is not remembered, so the next print tries again.
    if (!font) return nullptr;
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    fonts->emplace(key, font);
    return font;
}

std::string formatText(const char* format, std::va_list args) {
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the second pass. The length excludes the closing zero, hence the + 1 below; a format error
    // (negative) or an empty result gives an empty string.
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Blends one piece onto the panel; false when it could not be rendered (an
// empty piece included).
bool blitPiece(SDL_Surface* panel, TTF_Font* font, const std::string& piece, SDL_Color colour, int x, int y) {
    if (piece.empty()) return false;
    SDL_Surface* rendered = TTF_RenderText_Blended(font, piece.c_str(), colour);
    if (!rendered) return false;
    SDL_SetSurfaceBlendMode(rendered, SDL_BLENDMODE_BLEND);
    SDL_Rect where{x, y, rendered->w, rendered->h};
    SDL_BlitSurface(rendered, nullptr, panel, &where);
    SDL_FreeSurface(rendered);
    return true;
}

// A line without tabs starts at LineLeft, one with tabs at column 0. "A\t\tB\tC" puts A at 0, B at
// 100 and C at 180; a leading tab moves nothing, because only a rendered piece advances the
// column.
void renderLine(SDL_Surface* panel, TTF_Font* font, const std::string& line, SDL_Color colour, int y) {
    if (line.find('\t') == std::string::npos) {
        blitPiece(panel, font, line, colour, LineLeft, y);
        return;
    }
    // Runs of tabs count as one; a piece that does not render keeps its column free.
    int column = 0;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t tab = line.find('\t', start);
        const std::size_t end = tab == std::string::npos ? line.size() : tab;
        if (end > start) {
            // The index stops at 2, so a fourth piece starts at 180 like the third.
            const int x = TabColumns[std::min(column, 2)];
            if (blitPiece(panel, font, line.substr(start, end - start), colour, x, y)) ++column;
        }
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
}

}  // namespace

TextBox::TextBox(int x, int y, int width, int height, int fontKind, int fontSize, int bgR, int bgG, int bgB,
                 int bgA, int fgR, int fgG, int fgB, int fgA)
    : fg_{colourByte(fgR), colourByte(fgG), colourByte(fgB), colourByte(fgA)},
      bg_{colourByte(bgR), colourByte(bgG), colourByte(bgB), colourByte(bgA)},
      fontKind_(fontKind),
      fontSize_(fontSize),
      x_(x),
      y_(y),
      width_(width),
      height_(height) {}

TextBox::~TextBox() { releaseTexture(); }

void TextBox::releaseTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
}

void TextBox::print(const char* format, ...) {
    // Surface and font are obtained before the old texture and text are dropped, so a failure in
    // either leaves the panel as it was.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, bg_[0], bg_[1], bg_[2], bg_[3]));

    TTF_Font* font = panelFont(fontKind_, fontSize_);
    if (!font) {
        SDL_FreeSurface(surface);
        return;
    }
    if (!format) {
        releaseTexture();
        text_.clear();
        SDL_FreeSurface(surface);
        return;
    }

    releaseTexture();
    std::va_list args;
    va_start(args, format);
    text_ = formatText(format, args);
    va_end(args);

    const SDL_Color colour{fg_[0], fg_[1], fg_[2], fg_[3]};
    std::size_t start = 0;
    // With <=, an empty text still makes one pass. For "a\nb" (size 3) start goes 0, 2, 4 and the
    // loop ends. panelFont has refused sizes below 1, so y grows on each pass.
    for (long line = 0; start <= text_.size(); ++line) {
        const long y = LineTop + line * static_cast<long>(fontSize_);
        if (y >= height_) break;  // everything further down is cut off anyway
        const std::size_t end = std::min(text_.find('\n', start), text_.size());
        renderLine(surface, font, text_.substr(start, end - start), colour, static_cast<int>(y));
        start = end + 1;
    }

    if (panelRenderer) texture_ = SDL_CreateTextureFromSurface(panelRenderer, surface);
    if (texture_) {
        SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
        int w = 0, h = 0;
        SDL_QueryTexture(texture_, nullptr, nullptr, &w, &h);
        // The rectangle is frozen here, so a later setPosition does not move the shown texture
        // until the next print.
        drawnX_ = x_;
        drawnY_ = y_;
        drawnWidth_ = w;
        drawnHeight_ = h;
    }
    SDL_FreeSurface(surface);
}

void TextBox::setGeometry(int x, int y, int width, int height) {
    if (x != -1) x_ = x;
    if (y != -1) y_ = y;
    if (width != -1) width_ = width;
    if (height != -1) height_ = height;
    const std::string again = text_;  // print replaces text_ while it formats
    // Passing the text through "%s" keeps any percent signs in it from being read as a format
    // again.
    print("%s", again.c_str());
}

void TextBox::draw() {
    if (!texture_ || !panelRenderer) return;
    const SDL_Rect where{drawnX_, drawnY_, drawnWidth_, drawnHeight_};
    SDL_RenderCopy(panelRenderer, texture_, nullptr, &where);
}

// Unlike setGeometry, this takes -1 as a real coordinate and does not print.
void TextBox::setPosition(int x, int y) {
    x_ = x;
    y_ = y;
}

void TextBox::setBackground(int r, int g, int b, int a) {
    if (r != -1) bg_[0] = colourByte(r);
    if (g != -1) bg_[1] = colourByte(g);
    if (b != -1) bg_[2] = colourByte(b);
    if (a != -1) bg_[3] = colourByte(a);
}

// Textures belong to the renderer that made them; a change here does not remake those that panels
// already hold.
void TextBox::setRenderer(SDL_Renderer* renderer) { panelRenderer = renderer; }
SDL_Renderer* TextBox::renderer() { return panelRenderer; }
