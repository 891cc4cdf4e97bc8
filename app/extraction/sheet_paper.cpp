// app/extraction/sheet_paper.cpp
#include "app/extraction/sheet_paper.h"

#include "app/extraction/sheet_rules.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace korvex::extraction {

using namespace sheet_rules;

namespace {

// The coarse copy the light is estimated on: about PAPER_LIGHT_CELLS cells along the longer side.
cv::Size coarse_size(cv::Size size)
{
    const double scale = std::min(1.0, PAPER_LIGHT_CELLS / double(std::max(size.width, size.height)));
    return {std::max(1, int(size.width * scale)), std::max(1, int(size.height * scale))};
}

}  // namespace

cv::Mat paper_light(const cv::Mat& rgb)
{
    if (rgb.type() != CV_8UC3 || rgb.empty())
        throw ProgrammingError("paper_light: rgb type " + std::to_string(rgb.type()));
    cv::Mat coarse;
    cv::resize(rgb, coarse, coarse_size(rgb.size()), 0, 0, cv::INTER_AREA);
    // A cell holds a stroke's width many times over: the brightest cell about it is paper, and closing again
    // keeps a shade wider than the reach (a band, a desk) where it is.
    const int side = 2 * PAPER_LIGHT_REACH + 1;
    cv::morphologyEx(coarse, coarse, cv::MORPH_CLOSE, cv::Mat::ones(side, side, CV_8U), {-1, -1}, 1,
                     cv::BORDER_REPLICATE);
    cv::Mat light;
    cv::resize(coarse, light, rgb.size(), 0, 0, cv::INTER_LINEAR);
    return light;
}

std::optional<cv::Mat> evened_sheet(const cv::Mat& rgb, bool photographed)
{
    const cv::Mat light = paper_light(rgb);
    cv::Mat grey, coarse;
    cv::cvtColor(light, grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, coarse, coarse_size(grey.size()), 0, 0, cv::INTER_AREA);
    // The paper's own level: the bright end of its light; shades lie well under it.
    std::vector<unsigned char> levels(coarse.begin<unsigned char>(), coarse.end<unsigned char>());
    const auto top = levels.begin() + std::ptrdiff_t(PAPER_LEVEL_RANK * double(levels.size() - 1));
    std::nth_element(levels.begin(), top, levels.end());
    const cv::Mat shade = coarse < std::max(0, int(*top) - PAPER_SHADE_DEPTH);
    // Paper is the most of the picture and of little colour; a product's backdrop may be dark or strongly coloured.
    // A photographed sheet set upright is paper to its edges, its desk cut away: a shade over much of it is light
    // falling off, not a backdrop.
    if (!photographed && cv::countNonZero(shade) > PAPER_SHADE_SHARE * double(shade.total()))
        return std::nullopt;
    cv::Mat coarse_light;
    cv::resize(light, coarse_light, coarse.size(), 0, 0, cv::INTER_AREA);
    const cv::Scalar paper = cv::mean(coarse_light, shade == 0);
    if (std::max({paper[0], paper[1], paper[2]}) - std::min({paper[0], paper[1], paper[2]}) > EVEN_CHROMA_LIMIT)
        return std::nullopt;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(shade, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int r = x + stats.at<int>(i, cv::CC_STAT_WIDTH), b = y + stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const bool apart = x > 0 && y > 0 && r < coarse.cols && b < coarse.rows;
        if (apart && stats.at<int>(i, cv::CC_STAT_AREA) >= SHADE_APART_SHARE * double(shade.total()))
            return std::nullopt;
    }
    cv::Mat evened, light_f, rgb_f;
    light.convertTo(light_f, CV_32FC3);
    rgb.convertTo(rgb_f, CV_32FC3);
    cv::max(light_f, 1.0, light_f);
    cv::divide(rgb_f, light_f, evened, double(EVEN_PAPER));
    evened.convertTo(evened, CV_8UC3);
    return evened;
}

namespace {

// The median grey level of `line` (CV_8UC1, one row or column).
double median_level(const cv::Mat& line)
{
    int histogram[256] = {};
    const int n = int(line.total());
    for (int k = 0; k < n; ++k)
        ++histogram[line.rows == 1 ? line.at<unsigned char>(0, k) : line.at<unsigned char>(k, 0)];
    int seen = 0;
    for (int level = 0; level < 256; ++level)
        if ((seen += histogram[level]) * 2 >= n)
            return level;
    return 255;
}

}  // namespace

cv::Mat evened_edges(const cv::Mat& rgb)
{
    if (rgb.type() != CV_8UC3 || rgb.empty())
        throw ProgrammingError("evened_edges: rgb type " + std::to_string(rgb.type()));
    const int depth = int(EDGE_SHADE_DEPTH * std::min(rgb.cols, rgb.rows));
    if (depth < 2 || 2 * depth >= std::min(rgb.cols, rgb.rows))
        return rgb;
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // Side k's line at distance i from it: top, bottom, left, right.
    auto line_of = [](const cv::Mat& m, int k, int i) {
        return k == 0 ? m.row(i) : k == 1 ? m.row(m.rows - 1 - i) : k == 2 ? m.col(i) : m.col(m.cols - 1 - i);
    };
    cv::Mat out = rgb;
    for (int k = 0; k < 4; ++k) {
        std::vector<double> level(static_cast<std::size_t>(2 * depth));
        for (int i = 0; i < 2 * depth; ++i)
            level[std::size_t(i)] = median_level(line_of(grey, k, i));
        std::vector<double> inner(level.begin() + depth, level.end());
        std::nth_element(inner.begin(), inner.begin() + std::ptrdiff_t(inner.size() / 2), inner.end());
        const double paper = inner[inner.size() / 2];
        if (paper <= 0)
            continue;
        // A lid's shade rises from the edge; a rule, turned or not, is a dip after lighter paper, which the running
        // maximum from the edge fills.
        std::vector<float> light(static_cast<std::size_t>(depth), 1.0f);
        double lightest = 0;
        float darkest = 1.0f;
        for (int i = 0; i < depth; ++i) {
            lightest = std::max(lightest, level[std::size_t(i)]);
            light[std::size_t(i)] = float(std::clamp(lightest / paper, 0.05, 1.0));
            darkest = std::min(darkest, light[std::size_t(i)]);
        }
        if (darkest > 1.0 - EDGE_SHADE_MIN)
            continue;
        if (out.data == rgb.data)
            out = rgb.clone();
        // Lifted, not divided: the scanner's noise is added after the lid's shade, and divided by a dark line's
        // light it would stand out as ink all along the edge.
        for (int i = 0; i < depth; ++i) {
            cv::Mat line = line_of(out, k, i);
            line.convertTo(line, -1, 1.0, paper * (1.0 - light[std::size_t(i)]));
        }
    }
    return out;
}

}  // namespace korvex::extraction
