#include "app/extraction/boxes.h"

#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvex::extraction {

Box clamp_box(const BoxF& box, cv::Size size)
{
    for (const double v : box)
        if (!std::isfinite(v))
            throw ProgrammingError("clamp_box: coordinate " + std::to_string(v));
    const int w = size.width, h = size.height;
    // Coordinates far outside the image are limited before the conversion, so no integer overflows.
    auto start = [](double v, int n) { return int(std::max(0.0, std::min(double(n - 1), std::floor(v)))); };
    auto end = [](double v, int n) { return int(std::max(1.0, std::min(double(n), std::ceil(v)))); };
    return {start(box[0], w), start(box[1], h), end(box[2], w), end(box[3], h)};
}

cv::Rect box_region(const Box& box, cv::Size size)
{
    const int x0 = std::max(0, box[0]), y0 = std::max(0, box[1]);
    const int x1 = std::min(size.width, box[2]), y1 = std::min(size.height, box[3]);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

std::vector<int> ink_along(const cv::Mat& mask, int dim)
{
    const cv::Mat ones = (mask != 0) / 255;
    cv::Mat sums;
    cv::reduce(ones, sums, dim, cv::REDUCE_SUM, CV_32S);
    return std::vector<int>(sums.begin<int>(), sums.end<int>());
}

// The end of the run of `label` starting at `x` in `row` of `cols` labels.
[[gnu::always_inline]] inline int run_end(const int* row, int x, int cols, int label)
{
#if defined(__SSE2__)
    // Four labels compared at once: a page's background and its large pieces run for hundreds of pixels.
    const __m128i same = _mm_set1_epi32(label);
    for (; x + 4 <= cols; x += 4) {
        const int equal = _mm_movemask_epi8(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), same));
        if (equal != 0xFFFF)
            return x + __builtin_ctz(unsigned(~equal)) / 4;
    }
#endif
    while (x < cols && row[x] == label)
        ++x;
    return x;
}

}  // namespace

std::vector<int> ink_per_row(const cv::Mat& mask) { return ink_along(mask, 1); }
std::vector<int> ink_per_column(const cv::Mat& mask) { return ink_along(mask, 0); }

Components components(const cv::Mat& mask)
{
    Components out;
    cv::Mat stats;
    const int n = labelled_components(mask, out.labels, stats);
    out.items.reserve(std::size_t(std::max(0, n - 1)));
    for (int i = 1; i < n; ++i) {
        const int* s = stats.ptr<int>(i);
        out.items.push_back({i,
                             {s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP], s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH],
                              s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT]},
                             s[cv::CC_STAT_AREA]});
    }
    return out;
}

int labelled_components(const cv::Mat& mask, cv::Mat& labels, cv::Mat& stats, int connectivity)
{
    // Only the box about the ink is labelled, from an even row and column: the labelling reads the mask in blocks
    // of two rows and columns and numbers the pieces in the order their first blocks come, which the paper about
    // the box does not change. Many masks hold a few marks on a large page.
    const cv::Rect ink = cv::boundingRect(mask);
    const cv::Rect box(ink.x & ~1, ink.y & ~1, ink.br().x - (ink.x & ~1), ink.br().y - (ink.y & ~1));
    int n = 0;
    if (ink.empty() || 4 * box.area() > 3 * mask.size().area()) {
        n = cv::connectedComponents(mask, labels, connectivity, CV_32S);
    } else {
        labels.create(mask.size(), CV_32SC1);
        labels.setTo(0);
        cv::Mat inside = labels(box);
        n = cv::connectedComponents(mask(box), inside, connectivity, CV_32S);
    }
    const std::size_t count = std::size_t(n);
    std::vector<int> left(count, INT_MAX), top(count, INT_MAX), right(count, INT_MIN), bottom(count, INT_MIN),
        area(count, 0);
    // A run of one label along a row at a time: the background's runs are long.
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols;) {
            const int first = x, label = row[x];
            x = run_end(row, x + 1, labels.cols, label);
            const std::size_t i = std::size_t(label);
            left[i] = std::min(left[i], first);
            right[i] = std::max(right[i], x - 1);
            top[i] = std::min(top[i], y);
            bottom[i] = std::max(bottom[i], y);
            area[i] += x - first;
        }
    }
    stats.create(n, cv::CC_STAT_MAX, CV_32S);
    for (std::size_t i = 0; i < count; ++i) {
        int* s = stats.ptr<int>(int(i));
        // A mask all ink leaves the background no pixel; the library reports it so.
        const bool none = area[i] == 0;
        s[cv::CC_STAT_LEFT] = none ? -1 : left[i];
        s[cv::CC_STAT_TOP] = top[i];
        s[cv::CC_STAT_WIDTH] = none ? 0 : right[i] - left[i] + 1;
        s[cv::CC_STAT_HEIGHT] = none ? 0 : bottom[i] - top[i] + 1;
        s[cv::CC_STAT_AREA] = area[i];
    }
    return n;
}

void flag_touched(const cv::Mat& labels, const cv::Mat& mask, std::vector<unsigned char>& flags, unsigned char value)
{
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        const unsigned char* on = mask.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (on[col] != 0)
                flags[std::size_t(label[col])] = value;
    }
}

cv::Mat flagged_pixels(const cv::Mat& labels, const std::vector<unsigned char>& flags)
{
    cv::Mat out = cv::Mat::zeros(labels.size(), CV_8UC1);
    // Runs of one label take one flag: most of a page is the unflagged background, left as it is.
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        unsigned char* pixel = out.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols;) {
            const int first = col, id = label[col];
            col = run_end(label, col + 1, labels.cols, id);
            if (flags[std::size_t(id)] != 0)
                std::fill(pixel + first, pixel + col, static_cast<unsigned char>(255));
        }
    }
    return out;
}

namespace {

// cv::dilate or cv::erode of `mask` worked tile by tile, and only on the tiles with ink within the kernel's reach:
// the others come out paper either way (an erosion's kernel holds its middle, so it reads paper there too).
cv::Mat morphed_mask(const cv::Mat& mask, const cv::Mat& kernel, int op, const char* name)
{
    if (mask.type() != CV_8UC1 || kernel.empty())
        throw ProgrammingError(std::string(name) + ": mask type " + std::to_string(mask.type()) + ", kernel " +
                               std::to_string(kernel.cols) + " x " + std::to_string(kernel.rows));
    if (op == cv::MORPH_ERODE &&
        (kernel.type() != CV_8UC1 || kernel.at<unsigned char>(kernel.rows / 2, kernel.cols / 2) == 0)) {
        cv::Mat out;
        cv::erode(mask, out, kernel);
        return out;
    }
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8UC1);
    // A pixel of the result reads the mask from `left` before it to `right` after it, and as far up and down.
    const int left = kernel.cols / 2, right = kernel.cols - 1 - left, up = kernel.rows / 2, down = kernel.rows - 1 - up;
    const cv::Rect whole(0, 0, mask.cols, mask.rows);
    const auto reads = [&](const cv::Rect& part) {
        return cv::Rect(part.x - left, part.y - up, part.width + left + right, part.height + up + down) & whole;
    };
    const auto dilate_into = [&](const cv::Rect& part) {
        const cv::Rect read = reads(part);
        cv::Mat grown;
        cv::morphologyEx(mask(read), grown, op, kernel);
        grown(cv::Rect(part.x - read.x, part.y - read.y, part.width, part.height)).copyTo(out(part));
    };
    // Tiles several reaches wide, so the reach read twice about each is a small share of it.
    const int tile = std::max(256, 4 * std::max(kernel.cols, kernel.rows));
    std::vector<cv::Rect> inked;
    int tiles = 0;
    for (int y = 0; y < mask.rows; y += tile)
        for (int x = 0; x < mask.cols; x += tile, ++tiles)
            if (const cv::Rect part = cv::Rect(x, y, tile, tile) & whole; cv::countNonZero(mask(reads(part))) > 0)
                inked.push_back(part);
    // Ink spread over most tiles: one pass over the whole costs less than their overlaps.
    if (2 * inked.size() > std::size_t(tiles))
        dilate_into(whole);
    else
        for (const cv::Rect& part : inked)
            dilate_into(part);
    return out;
}

}  // namespace

cv::Mat dilated_mask(const cv::Mat& mask, const cv::Mat& kernel)
{
    return morphed_mask(mask, kernel, cv::MORPH_DILATE, "dilated_mask");
}

cv::Mat eroded_mask(const cv::Mat& mask, const cv::Mat& kernel)
{
    return morphed_mask(mask, kernel, cv::MORPH_ERODE, "eroded_mask");
}

cv::Mat ink_distances(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("ink_distances: ink type " + std::to_string(ink.type()));
    const int w = ink.cols, h = ink.rows;
    const auto library = [&] {
        cv::Mat distance;
        cv::distanceTransform(ink, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        return distance;
    };
    if (ink.empty())
        return library();
    // Each ink pixel's distance to the paper in its own column, both ways; `none` in a column of ink alone.
    if (h >= 32'000)
        return library();
    const short none = short(h + 1);
    cv::Mat column(h, w, CV_16SC1);
    std::vector<short> run(std::size_t(w), none);
    // One step down (or up) a column: a pixel of ink lies one further from the paper than the one before it.
    const auto step_rows = [&](int y, bool second) {
        const unsigned char* in = ink.ptr<unsigned char>(y);
        short* out = column.ptr<short>(y);
        short* r = run.data();
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), far = _mm_set1_epi16(none);
        for (; x + 8 <= w; x += 8) {
            const __m128i inked = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
            const __m128i paper = _mm_cmpeq_epi16(_mm_unpacklo_epi8(inked, zero), zero);
            const __m128i next = _mm_andnot_si128(
                paper, _mm_min_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)), one), far));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), next);
            __m128i* to = reinterpret_cast<__m128i*>(out + x);
            _mm_storeu_si128(to, second ? _mm_min_epi16(_mm_loadu_si128(to), next) : next);
        }
#endif
        for (; x < w; ++x) {
            r[x] = in[x] != 0 ? std::min(none, short(r[x] + 1)) : short(0);
            out[x] = second ? std::min(out[x], r[x]) : r[x];
        }
    };
    for (int y = 0; y < h; ++y)
        step_rows(y, false);
    std::fill(run.begin(), run.end(), none);
    for (int y = h - 1; y >= 0; --y)
        step_rows(y, true);
    // Along each row, the nearest paper of the columns about a pixel, read outwards only as far as it can lie; a
    // column of ink alone offers none. Strokes are a few pixels wide, so this reads a small share of what the
    // whole transform reads; on wide solid ink the library's transform is cheaper.
    cv::Mat distance = cv::Mat::zeros(h, w, CV_32FC1);
    const long long budget = 4LL * w * h;
    long long steps = 0;
    // Squared distances a float holds exactly, as the library sums them.
    const long long exact = 1LL << std::numeric_limits<float>::digits;
    const auto squared = [](long long v) { return v * v; };
    for (int y = 0; y < h; ++y) {
        const short* g = column.ptr<short>(y);
        float* out = distance.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
#if defined(__SSE2__)
            if (x + 8 <= w && _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)),
                                                                _mm_setzero_si128())) == 0xFFFF) {
                x += 7;
                continue;
            }
#endif
            if (g[x] == 0)
                continue;
            long long best = g[x] < none ? squared(g[x]) : exact;
            int k = 1;
            for (; squared(k) < best && (x >= k || x + k < w); ++k) {
                if (x >= k && g[x - k] < none)
                    best = std::min(best, squared(k) + squared(g[x - k]));
                if (x + k < w && g[x + k] < none)
                    best = std::min(best, squared(k) + squared(g[x + k]));
            }
            steps += k;
            if (steps > budget || best >= exact)
                return library();
            out[x] = std::sqrt(float(best));
        }
    }
    return distance;
}

}  // namespace korvex::extraction
