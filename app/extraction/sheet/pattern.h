// app/extraction/sheet/pattern.h
// The lines printed on ruled or grid paper, found as one pattern: a family of equally spaced parallel lines across
// the page, down it, or both, each family read once (its turn and pitch, each line's own place and depth, and the
// light a line leaves at each fraction of a pixel across it, over all its lines at once). The pattern is paper: the
// paper's light is darkened by it. A drawn line along one of the pattern's lies darker than the pattern's own light
// there and stays ink; a frame's rule or a view's side covering one line is outvoted by the rest of it and by all
// the other lines.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace korvex::extraction {

struct PatternLine {
    double at = 0.0;     // across, where the line's middle crosses the page's first column (rows) or row
    double slope = 0.0;  // across per pixel along: a photographed page's lines converge a little
    float depth = 1.0f;  // its darkness as a multiple of the family's (every other line bolder on some grids)
    // Its own light per channel at the family's steps across it, where enough of its pixels fall there; negative
    // elsewhere (the family's, times its depth, serves there). A sharp line lying along the pixels puts its edge at
    // its own fraction of a pixel.
    std::vector<std::array<float, 3>> shade;
};

struct LineFamily {
    bool rows = true;    // lines across the page (a ruled sheet's), else down it
    double slope = 0.0;  // across per pixel along (the page's turn), the lines' mean
    double pitch = 0.0;  // pixels between neighbouring lines
    std::vector<PatternLine> lines;
    // The paper's light left per channel at offsets across a line, in quarters of a pixel from -reach to reach.
    std::vector<std::array<float, 3>> shade;
    int reach = 0;
    std::array<float, 3> paper{};  // the paper's level between the lines, per channel, on the page read
    // How much of the paper's light the pattern's ink takes where it covers a pixel whole, per channel: where two
    // families cross, their covers join (1 where light passes both as through two filters). 0 until read.
    std::array<float, 3> ink{};
};

// The families of lines printed on `divided` (CV_8UC3, the page over its paper's light), judged against the
// paper's `noise` (grey levels); none when the page has no regular family of lines.
std::vector<LineFamily> paper_pattern(const cv::Mat& divided, double noise);

// `light` (CV_8UC3, the paper's light of the page the families were found on) darkened by them, in place.
void darken_by_pattern(cv::Mat& light, const std::vector<LineFamily>& families);

// `rgb` (CV_8UC3, the page the families were found on, or one of its geometry) with their lines lifted to the
// paper's light beside them, in place: a stroke crossing a line stays as dark against it as elsewhere.
void lift_pattern(cv::Mat& rgb, const std::vector<LineFamily>& families);

}  // namespace korvex::extraction
