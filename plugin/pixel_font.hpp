// A pixel font for the delay times of the mixer-strip picture ("1/4",
// "1/8.", "1/16T", "250ms", "1.25s"): digits, slash, dot, T, m and s, 7
// pixels high, each glyph as narrow as it can be and stay clear at one
// pixel a dot.
#pragma once

#include <cstdint>

namespace ostrevo {

inline constexpr int PIXEL_FONT_HEIGHT = 7;
inline constexpr int PIXEL_FONT_GAP = 1;  // between two glyphs

struct pixel_glyph {
    char c;
    int width;
    uint8_t rows[PIXEL_FONT_HEIGHT];  // the leftmost dot in bit width - 1
};

inline constexpr pixel_glyph PIXEL_GLYPHS[] = {
    {'0', 5, {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', 3, {0b010, 0b110, 0b010, 0b010, 0b010, 0b010, 0b111}},
    {'2', 5, {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', 5, {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', 5, {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', 5, {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', 5, {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', 5, {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', 5, {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', 5, {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'/', 3, {0b001, 0b001, 0b010, 0b010, 0b010, 0b100, 0b100}},
    {'.', 2, {0b00, 0b00, 0b00, 0b00, 0b00, 0b11, 0b11}},
    {'T', 5, {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'m', 5, {0b00000, 0b00000, 0b11010, 0b10101, 0b10101, 0b10101, 0b10101}},
    {'s', 4, {0b0000, 0b0000, 0b0111, 0b1000, 0b0110, 0b0001, 0b1110}},
};

// NULL for a character the font lacks (drawn as a gap).
inline const pixel_glyph* pixel_glyph_of(char c)
{
    for (const pixel_glyph& g : PIXEL_GLYPHS) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

inline int pixel_text_width(const char* text)
{
    int w = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        const pixel_glyph* g = pixel_glyph_of(*c);
        w += (g != nullptr ? g->width : 3) + (c[1] != '\0' ? PIXEL_FONT_GAP : 0);
    }
    return w;
}

// Calls dot(x, y) for every dot of `text` with its top left at (x, y).
template <class Dot>
void pixel_text_dots(const char* text, int x, int y, Dot dot)
{
    for (const char* c = text; *c != '\0'; ++c) {
        const pixel_glyph* g = pixel_glyph_of(*c);
        if (g == nullptr) {
            x += 3 + PIXEL_FONT_GAP;
            continue;
        }
        for (int row = 0; row < PIXEL_FONT_HEIGHT; ++row) {
            for (int col = 0; col < g->width; ++col) {
                if ((g->rows[row] >> (g->width - 1 - col)) & 1u) {
                    dot(x + col, y + row);
                }
            }
        }
        x += g->width + PIXEL_FONT_GAP;
    }
}

}  // namespace ostrevo
