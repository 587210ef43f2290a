// A text panel: renders printf-formatted Latin-1 text, line by line, into one
// texture and copies it to the window when asked.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Renderer;
struct SDL_Texture;

class TextBox {
public:
    // Font kind 0 is the Vera Sans held in the program, 2 the file "data/VeraMono.ttf";
    // any other kind renders nothing. The size is also the line spacing in pixels.
    TextBox(int x, int y, int width, int height, int fontKind, int fontSize,
            int bgR, int bgG, int bgB, int bgA, int fgR = 255, int fgG = 255, int fgB = 255, int fgA = 255);
    ~TextBox();
    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;

    // A null format clears the panel. User text goes through "%s". Lines are split
    // at "\n"; tabs move to the columns 0, 100 and 180.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setGeometry(int x, int y, int width, int height);  // -1 keeps a value
    void draw();
    void setPosition(int x, int y);
    void setBackground(int r, int g, int b, int a);  // -1 keeps a byte

    const std::string& text() const { return text_; }
    SDL_Texture* texture() const { return texture_; }
    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int drawnX() const { return drawnX_; }
    int drawnY() const { return drawnY_; }
    int drawnWidth() const { return drawnWidth_; }
    int drawnHeight() const { return drawnHeight_; }

    // The renderer every panel renders with and draws to; set by start-up.
    static void setRenderer(SDL_Renderer* renderer);
    static SDL_Renderer* renderer();

private:
    void releaseTexture();

    SDL_Texture* texture_ = nullptr;
    int drawnX_ = 0, drawnY_ = 0, drawnWidth_ = 0, drawnHeight_ = 0;
    std::string text_;
    std::uint8_t fg_[4];
    std::uint8_t bg_[4];
    int fontKind_;
    int fontSize_;
    int x_, y_, width_, height_;
};
