// app/model/image_codec.h
// Reading and writing image files, and the standard conversions between pixel layouts. Images are cv::Mat:
// CV_8UC4 RGBA with straight alpha, CV_8UC3 RGB, CV_8UC1 grey. Decoding failures are UserErrors.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvex::model {

// Photos come from outside and are decoded in the GUI process: a file declaring more is refused unread.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 300'000'000;

// What an image file says about itself, as stored (before the orientation is applied).
struct ImageFileInfo {
    int width = 0;
    int height = 0;
    std::optional<std::pair<double, double>> dpi;  // declared resolution; a zero-denominator rational gives NaN
    std::string mode;    // stored pixel layout: "RGB", "RGBA", "L", "LA", "P", "CMYK", "I;16", "1"
    std::string format;  // "JPEG", "PNG", "TIFF", "BMP", "GIF", "WEBP", ...
    int orientation = 1; // EXIF tag 274; 1 without one
    std::string icc;     // embedded ICC profile bytes, empty when none
};

struct DecodedImage {
    cv::Mat rgba;  // the stored raster, not yet turned upright, by the standard conversion to RGBA
    ImageFileInfo info;
};

// Decodes any supported file by its content (a PNG named .jpg reads as PNG). Refuses a missing, empty,
// unidentifiable, cut-off or oversized file with a UserError naming it.
DecodedImage decode_image_file(const std::filesystem::path& path);

// The mirror and quarter-turn transform that stands an image of EXIF orientation 1..8 upright.
cv::Mat apply_orientation(const cv::Mat& image, int orientation);

// Colours of an RGBA image moved from the embedded profile to sRGB (perceptual intent), alpha kept.
// Throws UserError with the reason when the profile cannot be parsed or does not describe RGB data.
cv::Mat icc_to_srgb(const cv::Mat& rgba, const std::string& icc_profile);

// The file's pixels as RGBA / as 8-bit grey (ITU-R 601-2 luma), as stored, without orientation.
cv::Mat read_rgba(const std::filesystem::path& path);
cv::Mat read_grey(const std::filesystem::path& path);

// The stored pixel size from the file's header, without decoding its pixels. MissingFile, or a UserError when
// the format is not recognised.
cv::Size image_file_size(const std::filesystem::path& path);

// A lossless PNG of the image in its own layout (grey, RGB or RGBA), by the fast writer of the program's own
// files (png_writer.h).
std::string encode_png(const cv::Mat& image);

// Writes encode_png(image) to a new file; never replaces an existing one.
void write_png(const cv::Mat& image, const std::filesystem::path& path);

// The resolution in dots per inch an EXIF block declares in IFD0 (the APP1 payload, "Exif\0\0" first), none
// when it states none. Centimetre units are converted.
std::optional<std::pair<double, double>> exif_resolution(std::string_view app1);

// Standard conversions; each returns a new image. Grey gives equal R, G and B; layouts without alpha get 255;
// to_rgb drops alpha without compositing; to_grey is L = R*299/1000 + G*587/1000 + B*114/1000.
cv::Mat to_rgba(const cv::Mat& image);
cv::Mat to_rgb(const cv::Mat& image);
cv::Mat to_grey(const cv::Mat& image);

// Pastes the colour channels of `rgba` onto the RGB `background` through its alpha:
// out = bg + (fg - bg) * alpha / 255, rounded to nearest. Sizes must agree.
cv::Mat paste_through_alpha(const cv::Mat& background_rgb, const cv::Mat& rgba);

// The smallest and largest value of each channel inside `region` (channels beyond the image's count are 0).
struct ChannelRange {
    std::array<int, 4> low{};
    std::array<int, 4> high{};
};
ChannelRange channel_range(const cv::Mat& image, const cv::Rect& region);

}  // namespace korvex::model
