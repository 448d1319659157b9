// A 5 × 7 pixel font for printable ASCII, drawn into 8-bit RGB images: the labels of the spectrogram
// picture, without a font library or font files at run time.
#pragma once

#include <array>
#include <string>
#include <vector>

/// An RGB image of 8-bit samples, rows top to bottom, pixels left to right.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  ///< width × height × 3

    RgbImage(int w, int h, std::array<unsigned char, 3> fill);
    void set(int x, int y, std::array<unsigned char, 3> rgb);  ///< ignores points outside the image
    void fillRect(int x, int y, int w, int h, std::array<unsigned char, 3> rgb);
};

namespace PixelFont {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kAdvance = 6;  ///< glyph width plus one column of space

/// Width in pixels of `text` drawn at `scale` (each font pixel a scale × scale square).
int textWidth(const std::string& text, int scale);

/// Draws `text` with its top-left corner at (x, y). Bytes outside printable ASCII (parts of UTF-8
/// characters among them) are drawn as '?'.
void drawText(RgbImage& image, int x, int y, const std::string& text, int scale, std::array<unsigned char, 3> rgb);

/// `text` cut at the end with "..." so that it is at most `maxWidth` pixels wide at `scale`.
std::string fitText(const std::string& text, int maxWidth, int scale);

}  // namespace PixelFont
