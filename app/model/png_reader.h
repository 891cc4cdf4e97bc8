// app/model/png_reader.h
// The quick decoder of plain PNG files, the kind the program writes for itself (work folder images): whole-buffer
// inflate and vector unfiltering, several times faster than the general reader on large photographs.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex::model {

struct PlainPng {
    cv::Mat rgba;      // CV_8UC4, straight alpha; grey and RGB get alpha 255
    const char* mode;  // "L", "RGB" or "RGBA", after the colour type
};

// The pixels of an 8-bit grey, RGB or RGBA PNG, not interlaced, with no chunk but IHDR, IDAT and IEND, every
// checksum right, at most `max_pixels` pixels and a million on a side; none for anything else, damaged files
// included, which the general reader then decodes or refuses with its own words.
std::optional<PlainPng> decode_plain_png(std::string_view bytes, std::int64_t max_pixels);

}  // namespace korvex::model
