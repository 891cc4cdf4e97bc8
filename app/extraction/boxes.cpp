#include "app/extraction/boxes.h"

#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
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

// The end of the run of paper (0), or of ink (nonzero), starting at `x` in `row` of `cols` mask pixels.
template <bool Ink>
[[gnu::always_inline]] inline int mask_run_end(const unsigned char* row, int x, int cols)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= cols; x += 16) {
        const unsigned paper = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero)));
        const unsigned other = Ink ? paper : ~paper & 0xFFFFu;
        if (other != 0)
            return x + __builtin_ctz(other);
    }
#endif
    while (x < cols && (row[x] != 0) == Ink)
        ++x;
    return x;
}

[[gnu::always_inline]] inline int paper_end(const unsigned char* row, int x, int cols)
{
    return mask_run_end<false>(row, x, cols);
}

[[gnu::always_inline]] inline int ink_end(const unsigned char* row, int x, int cols)
{
    return mask_run_end<true>(row, x, cols);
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
        out.items.push_back({i, stats_box(s), s[cv::CC_STAT_AREA]});
    }
    return out;
}

namespace {

struct Run {
    int start, end;  // columns start .. end - 1 of its row
};

int run_root(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

// Each piece's box and area gathered run by run, written as the library's statistics.
struct PieceExtents {
    explicit PieceExtents(std::size_t count)
        : left(count, INT_MAX), top(count, INT_MAX), right(count, INT_MIN), bottom(count, INT_MIN), area(count, 0)
    {
    }

    void add(std::size_t i, int first, int last, int y)
    {
        left[i] = std::min(left[i], first);
        right[i] = std::max(right[i], last);
        top[i] = std::min(top[i], y);
        bottom[i] = std::max(bottom[i], y);
        area[i] += last - first + 1;
    }

    void write(cv::Mat& stats) const
    {
        stats.create(int(area.size()), cv::CC_STAT_MAX, CV_32S);
        for (std::size_t i = 0; i < area.size(); ++i) {
            int* s = stats.ptr<int>(int(i));
            // A mask all ink leaves the background no pixel; the library reports it so.
            const bool none = area[i] == 0;
            s[cv::CC_STAT_LEFT] = none ? -1 : left[i];
            s[cv::CC_STAT_TOP] = top[i];
            s[cv::CC_STAT_WIDTH] = none ? 0 : right[i] - left[i] + 1;
            s[cv::CC_STAT_HEIGHT] = none ? 0 : bottom[i] - top[i] + 1;
            s[cv::CC_STAT_AREA] = area[i];
        }
    }

    std::vector<int> left, top, right, bottom, area;
};

// The 8-connected components of an 8-bit mask from its runs of ink, numbered as the library numbers them: it reads
// the mask in blocks of two rows and columns (the ink of a block is always one piece) and numbers the pieces in the
// order their first blocks come, row of blocks by row of blocks. A page's paper is skipped 16 pixels at a time and
// each run is joined once to the runs it touches in the row above, so the work follows the ink's outline. Nothing
// for ink broken into more than a run per 8 pixels (grain, a dither), which the library's reading of every pixel
// labels in less memory: the runs hold at most 2 bytes a pixel more.
std::optional<int> labelled_by_runs(const cv::Mat& mask, cv::Mat& labels, cv::Mat& stats)
{
    const int w = mask.cols, h = mask.rows;
    const std::size_t most_runs = std::size_t(w) * std::size_t(h) / 8 + 1;
    std::vector<Run> runs;
    std::vector<int> row_start(std::size_t(h) + 1, 0);
    // The background's extent: each row's first and last paper pixel.
    int paper_left = INT_MAX, paper_right = INT_MIN, paper_top = INT_MAX, paper_bottom = INT_MIN;
    long long inked = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = mask.ptr<unsigned char>(y);
        row_start[std::size_t(y)] = int(runs.size());
        for (int x = paper_end(row, 0, w); x < w;) {
            const int end = ink_end(row, x + 1, w);
            if (runs.size() == most_runs)
                return std::nullopt;
            runs.push_back({x, end});
            inked += end - x;
            x = paper_end(row, end, w);
        }
        const std::size_t first = std::size_t(row_start[std::size_t(y)]);
        const bool has_runs = runs.size() > first;
        const int first_paper = !has_runs || runs[first].start > 0 ? 0 : runs[first].end;
        const int last_paper = !has_runs || runs.back().end < w ? w - 1 : runs.back().start - 1;
        if (first_paper <= last_paper && first_paper < w) {
            paper_left = std::min(paper_left, first_paper);
            paper_right = std::max(paper_right, last_paper);
            paper_top = std::min(paper_top, y);
            paper_bottom = std::max(paper_bottom, y);
        }
    }
    row_start[std::size_t(h)] = int(runs.size());
    std::vector<int> parent(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        parent[i] = int(i);
    // Each run joins the runs of the row above that touch it, diagonally too.
    for (int y = 1; y < h; ++y) {
        int above = row_start[std::size_t(y) - 1];
        const int above_end = row_start[std::size_t(y)];
        for (int i = row_start[std::size_t(y)]; i < row_start[std::size_t(y) + 1]; ++i) {
            const Run& run = runs[std::size_t(i)];
            while (above < above_end && runs[std::size_t(above)].end < run.start)
                ++above;
            for (int j = above; j < above_end && runs[std::size_t(j)].start <= run.end; ++j) {
                const int a = run_root(parent, i), b = run_root(parent, j);
                parent[std::size_t(std::max(a, b))] = std::min(a, b);
            }
        }
    }
    // Numbered in the order of the pieces' first blocks: the runs of each pair of rows by the block they start in.
    std::vector<int> label_of(runs.size(), 0);
    int n = 1;
    for (int y = 0; y < h; y += 2) {
        int i = row_start[std::size_t(y)], j = row_start[std::size_t(y) + 1];
        const int i_end = row_start[std::size_t(y) + 1], j_end = row_start[std::size_t(std::min(h, y + 2))];
        while (i < i_end || j < j_end) {
            const bool upper =
                j >= j_end || (i < i_end && runs[std::size_t(i)].start / 2 <= runs[std::size_t(j)].start / 2);
            int& root_label = label_of[std::size_t(run_root(parent, upper ? i : j))];
            if (root_label == 0)
                root_label = n++;
            ++(upper ? i : j);
        }
    }
    PieceExtents pieces{std::size_t(n)};
    labels.create(mask.size(), CV_32SC1);
    for (int y = 0; y < h; ++y) {
        int* out = labels.ptr<int>(y);
        std::memset(out, 0, std::size_t(w) * sizeof(int));
        for (int i = row_start[std::size_t(y)]; i < row_start[std::size_t(y) + 1]; ++i) {
            const Run& run = runs[std::size_t(i)];
            const int label = label_of[std::size_t(run_root(parent, i))];
            std::fill(out + run.start, out + run.end, label);
            pieces.add(std::size_t(label), run.start, run.end - 1, y);
        }
    }
    pieces.left[0] = paper_left;
    pieces.right[0] = paper_right;
    pieces.top[0] = paper_top;
    pieces.bottom[0] = paper_bottom;
    pieces.area[0] = int(static_cast<long long>(w) * h - inked);
    pieces.write(stats);
    return n;
}

}  // namespace

int labelled_components(const cv::Mat& mask, cv::Mat& labels, cv::Mat& stats, int connectivity)
{
    if (mask.type() != CV_8UC1)
        throw ProgrammingError("labelled_components: mask type " + std::to_string(mask.type()));
    if (connectivity == 8)
        if (const std::optional<int> n = labelled_by_runs(mask, labels, stats))
            return *n;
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
    PieceExtents pieces{std::size_t(n)};
    // A run of one label along a row at a time: the background's runs are long, and read off the mask, whose
    // paper is the background's, 16 pixels at a time.
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        const unsigned char* ink = mask.ptr<unsigned char>(y);
        for (int x = 0; x < labels.cols;) {
            const int first = x, label = row[x];
            x = label == 0 ? paper_end(ink, x + 1, labels.cols) : run_end(row, x + 1, labels.cols, label);
            pieces.add(std::size_t(label), first, x - 1, y);
        }
    }
    pieces.write(stats);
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

// A kernel row as the reach of one run of its pixels either side of the anchor's column.
struct KernelRow {
    int dy = 0;     // the row's offset from the anchor
    int reach = 0;  // the run holds the columns anchor - reach .. anchor + reach
};

// The rows of a kernel each of whose rows is empty or one run centred on the anchor's column (a disc, a
// rectangle, a line of odd length), none reaching past `limit`; nothing for any other kernel.
std::optional<std::vector<KernelRow>> centred_rows(const cv::Mat& kernel, int limit)
{
    if (kernel.type() != CV_8UC1)
        return std::nullopt;
    const int ax = kernel.cols / 2, ay = kernel.rows / 2;
    std::vector<KernelRow> rows;
    for (int i = 0; i < kernel.rows; ++i) {
        const unsigned char* k = kernel.ptr<unsigned char>(i);
        const auto first = std::find_if(k, k + kernel.cols, [](unsigned char v) { return v != 0; });
        if (first == k + kernel.cols)
            continue;
        const int start = int(first - k);
        const int end = int(std::find(first, k + kernel.cols, static_cast<unsigned char>(0)) - k);
        if (std::find_if(k + end, k + kernel.cols, [](unsigned char v) { return v != 0; }) != k + kernel.cols ||
            ax - start != end - 1 - ax || ax - start < 0 || ax - start > limit)
            return std::nullopt;
        rows.push_back({i - ay, ax - start});
    }
    if (rows.empty())
        return std::nullopt;
    return rows;
}

// Each row's span of ink and each pixel's distance along its row to the nearest ink, `cap` where none lies nearer
// than that. False for a mask holding any value but 0 and 255.
struct RowDistances {
    cv::Mat distance;             // CV_8UC1
    std::vector<int> first, last;  // per row, its first and last ink; first -1 in a row without any
};

bool row_distances(const cv::Mat& mask, int cap, RowDistances& rows)
{
    const int w = mask.cols;
    // Each side padded by the longest step the distances take, which is below `cap`.
    rows.distance.create(mask.size(), CV_8UC1);
    rows.first.assign(std::size_t(mask.rows), -1);
    rows.last.assign(std::size_t(mask.rows), -1);
    std::vector<unsigned char> one(std::size_t(w + 2 * cap)), other(one.size());
    for (int y = 0; y < mask.rows; ++y) {
        const unsigned char* in = mask.ptr<unsigned char>(y);
        unsigned char* out = rows.distance.ptr<unsigned char>(y);
        int first = -1, last = -1, x = 0;
        bool odd = false;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(char(0xFF));
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const int paper = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
            const int ink = _mm_movemask_epi8(_mm_cmpeq_epi8(v, full));
            odd |= (paper | ink) != 0xFFFF;
            if (ink != 0) {
                if (first < 0)
                    first = x + __builtin_ctz(unsigned(ink));
                last = x + 31 - __builtin_clz(unsigned(ink));
            }
        }
#endif
        for (; x < w; ++x) {
            odd |= in[x] != 0 && in[x] != 255;
            if (in[x] != 0) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (odd)
            return false;
        if (first < 0)
            continue;
        rows.first[std::size_t(y)] = first;
        rows.last[std::size_t(y)] = last;
        // Distances below the cap lie within cap - 1 of the ink; they are found by steps of 1, 2, 4, ... pixels
        // each way, each taking the nearer of a pixel's own and its neighbours' a step away.
        const int lo = std::max(0, first - cap + 1), hi = std::min(w, last + cap);
        unsigned char* a = one.data() + cap;
        unsigned char* b = other.data() + cap;
        std::memset(a + lo - cap, cap, std::size_t(hi - lo + 2 * cap));
        std::memset(b + lo - cap, cap, std::size_t(hi - lo + 2 * cap));
        for (int k = first; k <= last; ++k)
            if (in[k] != 0)
                a[k] = 0;
        for (int step = 1; step < cap; step *= 2) {
            int k = lo;
#if defined(__SSE2__)
            const __m128i by = _mm_set1_epi8(char(step));
            for (; k + 16 <= hi; k += 16) {
                const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k - step));
                const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + step));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k),
                                 _mm_min_epu8(own, _mm_adds_epu8(_mm_min_epu8(before, after), by)));
            }
#endif
            for (; k < hi; ++k)
                b[k] = static_cast<unsigned char>(std::min(int(a[k]), std::min(a[k - step], a[k + step]) + step));
            std::swap(a, b);
        }
        std::memset(out, cap, std::size_t(w));
        std::memcpy(out + lo, a + lo, std::size_t(hi - lo));
    }
    return true;
}

// cv::dilate of a mask of 0 and 255 by a kernel of centred rows, row by row: a pixel of the result is ink when some
// kernel row's run reaches ink, which each row's distance to its nearest ink tells at once. The border adds
// nothing, as the library's. A large disc costs its rows at each pixel, not its area; nothing for a mask of other
// values.
std::optional<cv::Mat> dilated_by_rows(const cv::Mat& mask, const std::vector<KernelRow>& rows)
{
    int reach = 0;
    for (const KernelRow& row : rows)
        reach = std::max(reach, row.reach);
    RowDistances distances;
    if (!row_distances(mask, reach + 1, distances))
        return std::nullopt;
    const int w = mask.cols, h = mask.rows;
    cv::Mat out(mask.size(), CV_8UC1);
    std::vector<std::pair<const unsigned char*, unsigned char>> near;
    for (int y = 0; y < h; ++y) {
        near.clear();
        int lo = w, hi = 0;
        for (const KernelRow& row : rows) {
            const int from = y + row.dy;
            if (from < 0 || from >= h || distances.first[std::size_t(from)] < 0)
                continue;
            near.emplace_back(distances.distance.ptr<unsigned char>(from), static_cast<unsigned char>(row.reach));
            lo = std::min(lo, distances.first[std::size_t(from)] - row.reach);
            hi = std::max(hi, distances.last[std::size_t(from)] + row.reach + 1);
        }
        unsigned char* o = out.ptr<unsigned char>(y);
        std::memset(o, 0, std::size_t(w));
        lo = std::max(lo, 0);
        hi = std::min(hi, w);
        int x = lo;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= hi; x += 16) {
            __m128i found = zero;
            for (const auto& [d, within] : near) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
                found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(within))), zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), found);
        }
#endif
        for (; x < hi; ++x) {
            bool found = false;
            for (const auto& [d, within] : near)
                found |= d[x] <= within;
            o[x] = found ? 255 : 0;
        }
    }
    return out;
}

// A disc far wider than any stroke (a reach measured on a photograph's solid body, say) is read from the distance to
// the nearest ink or paper, in time linear in the pixels, where the library's passes grow with the disc's area and
// took tens of seconds. The disc is the library's ellipse of that size, whose rows reach the rounded half-chord.
std::optional<cv::Mat> morphed_by_distance(const cv::Mat& mask, const cv::Mat& kernel, int op)
{
    constexpr int LARGE_REACH = 128;  // px; below it the row and tile readings are as quick and exact
    const int reach = kernel.cols / 2;
    if (kernel.type() != CV_8UC1 || kernel.cols != kernel.rows || kernel.cols % 2 == 0 || reach < LARGE_REACH ||
        cv::countNonZero(kernel != cv::getStructuringElement(cv::MORPH_ELLIPSE, kernel.size())) != 0 ||
        cv::countNonZero((mask != 0) & (mask != 255)) != 0)
        return std::nullopt;
    // Dilating: a pixel within the reach of ink. Eroding: a pixel with no paper within it, the picture's outside
    // counting as ink as the library's erosion counts it.
    cv::Mat distance;
    cv::distanceTransform(op == cv::MORPH_DILATE ? mask == 0 : mask != 0, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    const double within = reach + 0.5;
    return op == cv::MORPH_DILATE ? cv::Mat(distance <= within) : cv::Mat(distance > within);
}

// cv::dilate or cv::erode of `mask` worked tile by tile, and only on the tiles with ink within the kernel's reach:
// the others come out paper either way (an erosion's kernel holds its middle, so it reads paper there too).
cv::Mat morphed_mask(const cv::Mat& mask, const cv::Mat& kernel, int op, const char* name)
{
    if (mask.type() != CV_8UC1 || kernel.empty())
        throw ProgrammingError(std::string(name) + ": mask type " + std::to_string(mask.type()) + ", kernel " +
                               std::to_string(kernel.cols) + " x " + std::to_string(kernel.rows));
    if (const std::optional<cv::Mat> out = morphed_by_distance(mask, kernel, op))
        return *out;
    if (op == cv::MORPH_ERODE &&
        (kernel.type() != CV_8UC1 || kernel.at<unsigned char>(kernel.rows / 2, kernel.cols / 2) == 0)) {
        cv::Mat out;
        cv::erode(mask, out, kernel);
        return out;
    }
    // A dilation is read row by row where the kernel holds many more pixels than rows: the library passes over a
    // row of the mask once for each kernel pixel (32 at a time), the rows' reading once per kernel row and once per
    // step of its distances. An erosion is left to the library: its paper lies everywhere, which the rows read.
    if (op == cv::MORPH_DILATE)
        if (const auto rows = centred_rows(kernel, 254)) {
            int reach = 0;
            for (const KernelRow& row : *rows)
                reach = std::max(reach, row.reach);
            const int steps = int(std::ceil(std::log2(reach + 1.0)));
            if (cv::countNonZero(kernel) > 8 * int(rows->size()) + 16 * steps)
                if (std::optional<cv::Mat> out = dilated_by_rows(mask, *rows))
                    return *out;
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

cv::Mat grown_by(const cv::Mat& mask, int r)
{
    return dilated_mask(mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * r + 1, 2 * r + 1}));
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
