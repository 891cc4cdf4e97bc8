// app/output/jpeg_file.h
// The export's JPEG images: R, G and B stored as they are (no YCbCr, no subsampling) with the resolution in an
// EXIF block alone, and the header read back to check what a written file declares.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>

namespace korvex::output {

// The image (RGB, or RGBA whose alpha is dropped without compositing) as JPEG bytes at `quality` (1..100):
// components R, G, B at full resolution, an Adobe marker saying "no transform", no JFIF segment, and an EXIF
// block holding exactly XResolution and YResolution (`dpi` as a rational) and ResolutionUnit 2 (inches).
std::string encode_jpeg(const cv::Mat& image, int quality, double dpi);

// Writes encode_jpeg to `path`, which must not exist yet (OsError otherwise, or when writing fails).
void write_jpeg(const cv::Mat& image, const std::filesystem::path& path, int quality, double dpi);

struct JpegHeader {
    int width = 0;
    int height = 0;
    std::pair<double, double> dpi{0, 0};  // (0, 0) when the file states none
};

// Size and resolution as the file declares them, read from its header only: JFIF density in inches or
// centimetres, else the EXIF tags. A file that is no readable JPEG is a UserError naming it.
JpegHeader read_jpeg_header(const std::filesystem::path& path);

}  // namespace korvex::output
