// app/extraction/paper_lines.cpp
#include "app/extraction/paper_lines.h"

#include "app/extraction/deskew.h"
#include "app/extraction/sheet_rules.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace korvex::extraction {

using namespace sheet_rules;

namespace {

struct Candidate {
    int middle = 0;
    double slope = 0.0;
    int count = 0;  // pixels along it darker than the paper on both sides, or beside such a pixel
    int cores = 0;  // of those, the ones darker themselves: the line lying on the shade has the most
    int ends = 0;   // of those, the fewer in either end stretch of the picture
};

// Where a line crossing the middle at `middle` with `slope` lies across the page at `along`, of `length`.
int across_at(int middle, double slope, int along, int length)
{
    return middle + int(std::lround((along - length / 2.0) * slope));
}

// Lines down the columns of `laid` (the grey page, turned when the lines looked for run across it).
std::vector<Candidate> candidates(const cv::Mat& laid, int side)
{
    const int length = laid.rows, width = laid.cols;
    // Averaged a little along the line, the grain's noise falls below a shade's few levels.
    cv::Mat along;
    cv::blur(laid, along, cv::Size(1, PAPER_LINE_ALONG), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    // The paper on either side is the middle one of three distances, so a printed line running beside the shade
    // at one of them (a title block's rule, a view's edge) leaves the other two to show the paper, and the grain
    // lifts it no more than at one distance.
    const int reach[3] = {std::max(1, side / 2), (side + std::max(1, side / 2)) / 2, side};
    const auto paper_at = [&](const unsigned char* row, int x, int sign) {
        const int a = row[x + sign * reach[0]], b = row[x + sign * reach[1]], c = row[x + sign * reach[2]];
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    };
    // The darker pixels of each row, listed once: the projections below walk only them. Reduced and compressed,
    // a shade spreads over two columns, the darker one changing along its run, and a line at one of the turns
    // searched wanders a pixel off it: a pixel counts for the line beside it too.
    std::vector<std::vector<int>> dips(static_cast<std::size_t>(length)), cores(dips.size());
    std::vector<unsigned char> dark(std::size_t(width) + 2);
    for (int y = 0; y < length; ++y) {
        const unsigned char* row = along.ptr<unsigned char>(y);
        std::fill(dark.begin(), dark.end(), 0);
        for (int x = side; x < width - side; ++x)
            dark[std::size_t(x) + 1] = std::min(paper_at(row, x, -1), paper_at(row, x, 1)) - row[x] >= PAPER_LINE_DIP;
        for (int x = side; x < width - side; ++x) {
            if (dark[std::size_t(x)] | dark[std::size_t(x) + 1] | dark[std::size_t(x) + 2])
                dips[std::size_t(y)].push_back(x);
            if (dark[std::size_t(x) + 1])
                cores[std::size_t(y)].push_back(x);
        }
    }
    const double turn = SKEW_LIMIT * std::numbers::pi / 180.0;
    const int pad = int(std::ceil(length / 2.0 * std::tan(turn))) + 1;
    const int end = std::max(1, int(PAPER_LINE_END * length));
    const int clear = std::max(2 * side + 1, int(PAPER_LINE_CLEAR * width));
    const int steps = int(std::lround(SKEW_LIMIT / PAPER_LINE_STEP));
    std::vector<int> count(std::size_t(width + 2 * pad)), core(count.size()), top(count.size()),
        bottom(count.size());
    std::vector<Candidate> found;
    for (int s = -steps; s <= steps; ++s) {
        const double slope = std::tan(s * PAPER_LINE_STEP * std::numbers::pi / 180.0);
        std::fill(count.begin(), count.end(), 0);
        std::fill(core.begin(), core.end(), 0);
        std::fill(top.begin(), top.end(), 0);
        std::fill(bottom.begin(), bottom.end(), 0);
        for (int y = 0; y < length; ++y) {
            // The line through `middle` passes column middle + shift here: its count sits shift to the left.
            const int shift = across_at(0, slope, y, length);
            int* c = count.data() + pad - shift;
            int* e = y < end ? top.data() + pad - shift : y >= length - end ? bottom.data() + pad - shift : nullptr;
            for (const int x : dips[std::size_t(y)]) {
                ++c[x];
                if (e != nullptr)
                    ++e[x];
            }
            int* k = core.data() + pad - shift;
            for (const int x : cores[std::size_t(y)])
                ++k[x];
        }
        for (int middle = clear; middle < width - clear; ++middle) {
            const std::size_t k = std::size_t(middle + pad);
            if (count[k] >= PAPER_LINE_COVER * length)
                found.push_back({middle, slope, count[k], core[k], std::min(top[k], bottom[k])});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cores > b.cores; });
    return found;
}

// Each pixel within `reach` of the line crossing the middle at `middle` with `slope` on `laid`, against the brighter
// paper just beyond its reach: one row per pixel along the line, one column per offset -reach..reach; a row is -1
// where the line runs too near the picture's side to read the paper beyond.
cv::Mat ratios_across(const cv::Mat& laid, int middle, double slope, int reach)
{
    const int length = laid.rows, width = laid.cols;
    cv::Mat ratios(length, 2 * reach + 1, CV_32F, cv::Scalar(-1.0f));
    for (int y = 0; y < length; ++y) {
        const int x = across_at(middle, slope, y, length);
        if (x - reach - 1 < 0 || x + reach + 1 >= width)
            continue;
        const unsigned char* row = laid.ptr<unsigned char>(y);
        const float paper = std::max(row[x - reach - 1], row[x + reach + 1]);
        if (paper <= 0)
            continue;
        float* out = ratios.ptr<float>(y);
        for (int o = -reach; o <= reach; ++o)
            out[o + reach] = row[x + o] / paper;
    }
    return ratios;
}

// The median of column `k` of `ratios` over rows [from, to), its unread rows left out; 1 when none is read.
float median_ratio(const cv::Mat& ratios, int k, int from, int to, std::vector<float>& scratch)
{
    scratch.clear();
    for (int y = from; y < to; ++y)
        if (const float r = ratios.at<float>(y, k); r >= 0.0f)
            scratch.push_back(r);
    if (scratch.empty())
        return 1.0f;
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(scratch.size() / 2), scratch.end());
    return std::min(1.0f, scratch[scratch.size() / 2]);
}

// The median of a window sliding down column `k` of `ratios`, as `median_ratio` reads it (the value of rank n / 2 of
// the read rows), kept as counts over the column's sorted values so that a step costs a logarithm, not the window:
// the window grows with the page, and a grain-filled page has a line every few pixels.
class SlidingMedian {
public:
    SlidingMedian(const cv::Mat& ratios, int k) : ranks_(std::size_t(ratios.rows), -1)
    {
        for (int y = 0; y < ratios.rows; ++y)
            if (const float r = ratios.at<float>(y, k); r >= 0.0f)
                values_.push_back(r);
        std::sort(values_.begin(), values_.end());
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
        for (int y = 0; y < ratios.rows; ++y)
            if (const float r = ratios.at<float>(y, k); r >= 0.0f)
                ranks_[std::size_t(y)] =
                    int(std::lower_bound(values_.begin(), values_.end(), r) - values_.begin());
        counts_.assign(values_.size() + 1, 0);
        top_ = 1;
        while (top_ * 2 <= int(values_.size()))
            top_ *= 2;
    }
    void enter(int y) { change(y, 1); }
    void leave(int y) { change(y, -1); }
    float median() const
    {
        if (held_ == 0)
            return 1.0f;
        // The smallest value with more than n / 2 held at or below it.
        int at = 0, below = held_ / 2;
        for (int step = top_; step > 0; step /= 2)
            if (at + step <= int(values_.size()) && counts_[std::size_t(at + step)] <= below) {
                at += step;
                below -= counts_[std::size_t(at)];
            }
        return std::min(1.0f, values_[std::size_t(at)]);
    }

private:
    void change(int y, int by)
    {
        const int rank = ranks_[std::size_t(y)];
        if (rank < 0)
            return;
        held_ += by;
        for (int i = rank + 1; i <= int(values_.size()); i += i & -i)
            counts_[std::size_t(i)] += by;
    }
    std::vector<float> values_;
    std::vector<int> ranks_, counts_;  // counts_: a binary indexed tree over the ranks, from 1
    int held_ = 0, top_ = 1;
};

// The paper's light left at each offset of `ratios`: the median over its length.
std::vector<float> shade_of(const cv::Mat& ratios, std::vector<float>& scratch)
{
    std::vector<float> shade(std::size_t(ratios.cols));
    for (int k = 0; k < ratios.cols; ++k)
        shade[std::size_t(k)] = median_ratio(ratios, k, 0, ratios.rows, scratch);
    return shade;
}

// The paper's light left at each offset across `line` on `laid`.
std::vector<float> shade_across(const cv::Mat& laid, const Candidate& line, int reach)
{
    std::vector<float> scratch;
    return shade_of(ratios_across(laid, line.middle, line.slope, reach), scratch);
}

// Each of `shade` or its neighbours' darkest.
std::vector<float> darkest_aside(const std::vector<float>& shade)
{
    std::vector<float> out(shade);
    for (std::size_t k = 0; k < shade.size(); ++k) {
        if (k > 0)
            out[k] = std::min(out[k], shade[k - 1]);
        if (k + 1 < shade.size())
            out[k] = std::min(out[k], shade[k + 1]);
    }
    return out;
}

}  // namespace

std::vector<PaperLine> paper_lines(const cv::Mat& rgb)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("paper_lines: rgb type " + std::to_string(rgb.type()));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    const int side = std::max(PAPER_LINE_SIDE_MIN, int(std::lround(PAPER_LINE_SIDE * sheet_side(rgb.size()))));
    std::vector<PaperLine> lines;
    for (const bool vertical : {true, false}) {
        const cv::Mat laid = vertical ? grey : cv::Mat(grey.t());
        if (laid.cols <= 4 * side + 4 || laid.rows < 16)
            continue;
        const int end = std::max(1, int(PAPER_LINE_END * laid.rows));
        const std::vector<Candidate> found = candidates(laid, side);
        std::vector<int> taken;
        for (const Candidate& first : found) {
            if (std::any_of(taken.begin(), taken.end(), [&](int m) { return std::abs(m - first.middle) <= 2 * side; }))
                continue;
            taken.push_back(first.middle);
            // Of the turns and places that cover about as much, the one lying along the shade shows it darkest.
            Candidate line = first;
            std::vector<float> shade;
            double darkest = -1.0;
            int tried = 0, ends = 0;
            for (const Candidate& other : found) {
                if (std::abs(other.middle - first.middle) > side || tried++ >= PAPER_LINE_TRIES)
                    continue;
                ends = std::max(ends, other.ends);
                std::vector<float> across = shade_across(laid, other, 2 * side);
                const double depth = 1.0 - *std::min_element(across.begin(), across.end());
                if (depth > darkest) {
                    darkest = depth;
                    line = other;
                    shade = std::move(across);
                }
            }
            // A printed line is darker than any shade; a line stopping short of the picture's edge is one too,
            // unless it is fainter than any stroke (a fold, which ends where a turned sheet's corner begins). A
            // shade a few pixels wide reaches the edges along some of the lines tried on it, not all.
            const bool edge_to_edge = ends >= PAPER_LINE_END_COVER * end;
            if (darkest > PAPER_LINE_SHADE || (!edge_to_edge && darkest > PAPER_LINE_FAINT))
                continue;
            lines.push_back({vertical, line.slope, line.middle, std::move(shade)});
        }
    }
    return lines;
}

cv::Mat without_paper_lines(const cv::Mat& rgb, const std::vector<PaperLine>& lines)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("without_paper_lines: rgb type " + std::to_string(rgb.type()));
    cv::Mat out = rgb.clone();
    // A streak takes about the same levels off each channel, so on tinted paper its share differs by channel: each
    // is divided by its own. The planes are laid along each direction once, for all its lines.
    std::vector<cv::Mat> planes, turned;
    cv::split(rgb, planes);
    std::vector<float> scratch;
    for (const PaperLine& line : lines) {
        if (!line.vertical && turned.empty())
            for (const cv::Mat& plane : planes)
                turned.push_back(plane.t());
        const std::vector<cv::Mat>& laid = line.vertical ? planes : turned;
        const int length = laid[0].rows, width = laid[0].cols;
        const int reach = int(line.shade.size() / 2);
        // A shade's depth and place drift a little along its run (the paper's light, a turn finer than the search's
        // step, a photographed page's resampling): its light is read over a stretch about each place, and never far
        // darker than over its whole run, so that a stroke lying along it keeps its ink.
        const int stretch = std::max(PAPER_LINE_ALONG, int(PAPER_LINE_STRETCH * length));
        // Where the grey shade lies, and each channel's light over the whole run, here or a pixel aside, where the
        // shade may have moved.
        const std::vector<float> lying = darkest_aside(line.shade);
        for (int c = 0; c < 3; ++c) {
            const cv::Mat ratios = ratios_across(laid[std::size_t(c)], line.middle, line.slope, reach);
            const std::vector<float> whole = darkest_aside(shade_of(ratios, scratch));
            for (int o = -reach; o <= reach; ++o) {
                const std::size_t k = std::size_t(o + reach);
                if (lying[k] >= 1.0f)
                    continue;
                SlidingMedian window(ratios, int(k));
                int entered = 0, left = 0;
                for (int along = 0; along < length; ++along) {
                    for (const int to = std::min(length, along + stretch + 1); entered < to; ++entered)
                        window.enter(entered);
                    for (const int from = std::max(0, along - stretch); left < from; ++left)
                        window.leave(left);
                    const int across = across_at(line.middle, line.slope, along, length) + o;
                    if (across < 0 || across >= width)
                        continue;
                    const float light = std::max(window.median(), whole[k] - float(PAPER_LINE_DRIFT));
                    if (light >= 1.0f)
                        continue;
                    unsigned char& value = line.vertical ? out.at<cv::Vec3b>(along, across)[c]
                                                         : out.at<cv::Vec3b>(across, along)[c];
                    value = cv::saturate_cast<unsigned char>(value / std::max(light, 0.05f));
                }
            }
        }
    }
    return out;
}

}  // namespace korvex::extraction
