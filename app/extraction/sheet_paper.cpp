// app/extraction/sheet_paper.cpp
#include "app/extraction/sheet_paper.h"

#include "app/extraction/sheet_rules.h"
#include "app/extraction/sheet/paper.h"
#include "app/model/statistics.h"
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

// The paper's light of `rgb` (CV_8UC3) at every pixel: strokes and small marks closed over, large shades kept.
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

}  // namespace

std::optional<cv::Mat> evened_sheet(const cv::Mat& rgb)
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
    // Paper is of little colour; a product's backdrop may be strongly coloured.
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
    cv::divide(rgb_f, light_f, evened, double(PAPER_WHITE));
    evened.convertTo(evened, CV_8UC3);
    return evened;
}

namespace {

// The median grey level of `line` (CV_8UC1, one row or column).
double median_level(const cv::Mat& line)
{
    const int level = model::histogram_median<long long>(grey_levels(line));
    return level < 0 ? 255 : level;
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
    // Side k's line at distance i from it, from `first` along it for `length`: top, bottom, left, right.
    auto line_of = [](const cv::Mat& m, int k, int i, int first, int length) {
        return k == 0   ? m(cv::Rect(first, i, length, 1))
               : k == 1 ? m(cv::Rect(first, m.rows - 1 - i, length, 1))
               : k == 2 ? m(cv::Rect(i, first, 1, length))
                        : m(cv::Rect(m.cols - 1 - i, first, 1, length));
    };
    cv::Mat out = rgb;
    for (int k = 0; k < 4; ++k) {
        const int side = k < 2 ? rgb.cols : rgb.rows;
        // Light falling off along a photographed page leaves one end of its band darker than the other, and the
        // paper beside it too: each stretch is lifted to its own paper.
        const int pieces = std::max(1, int(std::lround(side / (EDGE_SHADE_PIECE * depth))));
        std::vector<std::vector<float>> lift(static_cast<std::size_t>(pieces));
        bool shaded = false;
        for (int p = 0; p < pieces; ++p) {
            const int first = p * side / pieces, length = (p + 1) * side / pieces - first;
            std::vector<double> level(static_cast<std::size_t>(2 * depth));
            for (int i = 0; i < 2 * depth; ++i)
                level[std::size_t(i)] = median_level(line_of(grey, k, i, first, length));
            std::vector<double> inner(level.begin() + depth, level.end());
            std::nth_element(inner.begin(), inner.begin() + std::ptrdiff_t(inner.size() / 2), inner.end());
            const double paper = inner[inner.size() / 2];
            std::vector<float>& up = lift[std::size_t(p)];
            up.assign(std::size_t(depth), 0.0f);
            if (paper <= 0)
                continue;
            // A lid's shade rises from the edge; a rule, turned or not, is a dip after lighter paper, which the
            // running maximum from the edge fills.
            std::vector<double> light(static_cast<std::size_t>(depth), 1.0);
            double lightest = 0, darkest = 1.0;
            for (int i = 0; i < depth; ++i) {
                lightest = std::max(lightest, level[std::size_t(i)]);
                light[std::size_t(i)] = std::clamp(lightest / paper, 0.05, 1.0);
                darkest = std::min(darkest, light[std::size_t(i)]);
            }
            if (darkest > 1.0 - EDGE_SHADE_MIN)
                continue;
            shaded = true;
            for (int i = 0; i < depth; ++i)
                up[std::size_t(i)] = float(paper * (1.0 - light[std::size_t(i)]));
        }
        if (!shaded)
            continue;
        if (out.data == rgb.data)
            out = rgb.clone();
        // Lifted, not divided: the scanner's noise is added after the lid's shade, and divided by a dark line's
        // light it would stand out as ink all along the edge. Between the stretches' middles the lift runs on
        // evenly, so that no seam stands across the band.
        const double piece = double(side) / pieces;
        for (int t = 0; t < side; ++t) {
            const double at = std::clamp((t + 0.5) / piece - 0.5, 0.0, double(pieces - 1));
            const std::size_t p = std::size_t(at), q = std::min(p + 1, std::size_t(pieces - 1));
            const double f = at - double(p);
            for (int i = 0; i < depth; ++i) {
                const double up = (1 - f) * lift[p][std::size_t(i)] + f * lift[q][std::size_t(i)];
                cv::Vec3b& px = k == 0   ? out.at<cv::Vec3b>(i, t)
                                : k == 1 ? out.at<cv::Vec3b>(out.rows - 1 - i, t)
                                : k == 2 ? out.at<cv::Vec3b>(t, i)
                                         : out.at<cv::Vec3b>(t, out.cols - 1 - i);
                for (int c = 0; c < 3; ++c)
                    px[c] = cv::saturate_cast<unsigned char>(px[c] + up);
            }
        }
    }
    return out;
}

}  // namespace korvex::extraction
