// app/model/rgba_decoders.h
// Decoders of PNG, 8-bit TIFF and uncompressed BMP files that write straight into the RGBA result, a row or a
// strip at a time: the general readers hold the picture in their own layout beside the result, which doubles
// what a large scan costs. The image codec calls them for files too large for the general readers.
#pragma once

#include "app/model/image_codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvex::model {

// What a direct decoder gives: the image, or why it does not.
struct DirectDecode {
    enum class Outcome { Decoded, NotMine, Damaged, NoMemory };  // NoMemory: the result could not be allocated
    Outcome outcome = Outcome::NotMine;
    DecodedImage image;      // when decoded: stored orientation, RGBA with straight alpha
    std::string words;       // when damaged: what the library said, for the details only
    std::int64_t extra = 0;  // when not decoded: beyond the result, the bytes its buffers would hold (TIFF strips)
    std::string cause;       // when not decoded: what the general reader's cost comes from ("高位深的 TIFF 大图")
};

// Any PNG (16-bit samples scaled to 8, palettes and transparent colours expanded); beside the result it holds a
// few rows. NotMine above `max_pixels`.
DirectDecode decode_png_direct(const std::string& bytes, std::int64_t max_pixels);

// A TIFF of at most 8 bits a sample in unsigned integers, as libtiff's RGBA reader reads it; NotMine for wider
// or floating samples and for what that reader does not read. `extra` says what one strip or tile holds; none
// is decoded when that is above `max_extra`.
DirectDecode decode_tiff_direct(const std::string& bytes, std::int64_t max_pixels, std::int64_t max_extra);

// An uncompressed BMP of 1, 4, 8, 24 or 32 bits a pixel (the fourth byte of 32 is no alpha, as in the general
// reader); NotMine for the rest.
DirectDecode decode_bmp_direct(const std::string& bytes, std::int64_t max_pixels);

// What a BMP's headers say, none when they are not there.
struct BmpHeader {
    std::uint32_t header = 0;  // the size of the information header: 12 for the old OS/2 one, else 40 or more
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // rows
    bool top_down = false;     // a negative stored height
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    std::size_t data = 0;  // where the pixel data begins
};
std::optional<BmpHeader> bmp_header(const std::string& bytes);

}  // namespace korvex::model
