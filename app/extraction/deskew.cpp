#include "app/extraction/deskew.h"

#include "app/model/statistics.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

constexpr int SHIFT = 16;           // fixed-point bits of the walk along a line

// Walks from the seed (x0, y0) both ways along the line, calling `at(k, x, y)` for each pixel until it returns
// false; k is the direction (0 forwards, 1 backwards). Fixed point in the minor coordinate, as cv::HoughLinesP.
template <typename Visit>
void walk(bool xflag, int x0, int y0, int dx0, int dy0, Visit&& at)
{
    for (int k = 0; k < 2; ++k) {
        const int dx = k ? -dx0 : dx0, dy = k ? -dy0 : dy0;
        for (int x = x0, y = y0;; x += dx, y += dy)
            if (xflag ? !at(k, x, y >> SHIFT) : !at(k, x >> SHIFT, y))
                break;
    }
}

// The vote counts of every (direction, distance) cell. Stored in blocks of 8 directions with the 8 counts of one
// distance side by side: the cells one point votes for lie along a smooth curve, so a block's 8 votes share one or
// two cache lines instead of touching 8. Each block keeps only the distances its directions reach on the image.
template <typename Count>
class Votes {
public:
    static constexpr int BLOCK = 8;

    Votes(int width, int height, const std::vector<float>& cosines, const std::vector<float>& sines)
        : m_count(int(cosines.size())), m_blocks((m_count + BLOCK - 1) / BLOCK),
          m_cosines(std::size_t(m_blocks) * BLOCK, 0.0f), m_sines(std::size_t(m_blocks) * BLOCK, 0.0f)
    {
        std::copy(cosines.begin(), cosines.end(), m_cosines.begin());
        std::copy(sines.begin(), sines.end(), m_sines.begin());
        // Each block keeps only the distances its directions reach on the image: the extremes of a linear
        // function lie at the corners, and rounding keeps their order.
        std::size_t start = 0;
        for (int block = 0; block < m_blocks; ++block) {
            int low = 0, high = 0;
            for (int q = 0; q < BLOCK; ++q) {
                const float c = m_cosines[std::size_t(block * BLOCK + q)], s = m_sines[std::size_t(block * BLOCK + q)];
                for (const int x : {0, width - 1})
                    for (const int y : {0, height - 1}) {
                        const int r = cvRound(float(x) * c + float(y) * s);
                        low = std::min(low, r);
                        high = std::max(high, r);
                    }
            }
            for (int q = 0; q < BLOCK; ++q)  // where distance 0 of the block lies
                m_offsets.push_back(int(start + std::size_t(-low) * BLOCK) + q);
            start += std::size_t(high - low + 1) * BLOCK;
        }
        // Each vote lands in another block tens of kilobytes on: in pages of 4 KB nearly every one missed the
        // address cache, so the table asks for the system's large pages where it gives them.
        constexpr std::size_t LARGE_PAGE = std::size_t(2) << 20;
        const std::size_t bytes = (start * sizeof(Count) + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        m_table.reset(static_cast<Count*>(std::aligned_alloc(LARGE_PAGE, bytes)));
        if (!m_table)
            throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
        madvise(m_table.get(), bytes, MADV_HUGEPAGE);
#endif
        std::memset(m_table.get(), 0, bytes);
        m_cells = m_table.get();
    }

    // The cells of the point's votes, one per direction, into `cells` (of directions() entries), each fetched
    // towards the cache: the table spans megabytes, and the next point's cells load while this one votes.
    void locate(int x, int y, int* cells)
    {
        visit(x, y, [&](const int* index, int first, int lanes) {
            std::copy(index, index + lanes, cells + first);
            for (int q = 0; q < lanes; ++q)
                __builtin_prefetch(m_cells + index[q], 1);
        });
    }

    int directions() const { return m_count; }

    // Adds the point's vote to its `cells` (as located); returns the first direction whose count rises above
    // `best`, updating `best`, as the detector's single pass over the directions finds it (-1 for none).
    int add(const int* cells, int& best)
    {
        int best_n = -1;
#pragma GCC unroll 8
        for (int n = 0; n < m_count; ++n) {
            Count& cell = m_cells[std::size_t(cells[n])];
            cell = Count(cell + 1);
            if (int(cell) > best) [[unlikely]] {  // only near a line's threshold
                best = cell;
                best_n = n;
            }
        }
        return best_n;
    }

    void take_back(int x, int y)
    {
        visit(x, y, [&](const int* index, int, int lanes) {
            for (int q = 0; q < lanes; ++q)
                m_cells[index[q]] = Count(m_cells[index[q]] - 1);
        });
    }

private:
    // Calls at(cell per direction, first direction, directions in the block) per block.
    template <typename Block>
    void visit(int x, int y, Block&& at)
    {
        alignas(16) int index[BLOCK];
#if defined(__SSE2__)
        const __m128 xs = _mm_set1_ps(float(x)), ys = _mm_set1_ps(float(y));
#endif
        for (int block = 0; block < m_blocks; ++block) {
            const int first = block * BLOCK;
            const float* c = m_cosines.data() + first;
            const float* s = m_sines.data() + first;
            const int* offset = m_offsets.data() + first;
#if defined(__SSE2__)
            // The distance of 4 directions at once: the same single-precision products, sum and rounding to
            // nearest even (cvRound) as one at a time.
            for (int half = 0; half < BLOCK; half += 4) {
                const __m128 r = _mm_add_ps(_mm_mul_ps(xs, _mm_loadu_ps(c + half)), _mm_mul_ps(ys, _mm_loadu_ps(s + half)));
                const __m128i rows = _mm_slli_epi32(_mm_cvtps_epi32(r), 3);  // times BLOCK
                _mm_store_si128(reinterpret_cast<__m128i*>(index + half),
                                _mm_add_epi32(rows, _mm_loadu_si128(reinterpret_cast<const __m128i*>(offset + half))));
            }
#else
            for (int q = 0; q < BLOCK; ++q)
                index[q] = cvRound(float(x) * c[q] + float(y) * s[q]) * BLOCK + offset[q];
#endif
            at(index, first, std::min(BLOCK, m_count - first));
        }
    }

    int m_count, m_blocks;
    // Per direction, the cell of its distance 0 in the table (its block's, plus its place in the block).
    std::vector<int> m_offsets;  // padded to whole blocks
    std::vector<float> m_cosines, m_sines;  // padded to whole blocks
    struct Free {
        void operator()(Count* p) const { std::free(p); }
    };
    std::unique_ptr<Count, Free> m_table;
    Count* m_cells = nullptr;
};

template <typename Count>
std::vector<cv::Vec4i> detect(const cv::Mat& edges, int threshold, int min_length, int max_gap, const Cancel& check)
{
    const int width = edges.cols, height = edges.rows;
    // The detector's own table: the step in single precision and the angle count it derives from it.
    const float theta = float(CV_PI / 1800);
    int numangle = cvFloor(CV_PI / theta) + 1;
    if (numangle > 1 && std::fabs(CV_PI - (numangle - 1) * double(theta)) < theta / 2.0)
        --numangle;
    std::vector<float> cosines(static_cast<std::size_t>(numangle)), sines(static_cast<std::size_t>(numangle));
    for (int n = 0; n < numangle; ++n) {
        cosines[std::size_t(n)] = float(std::cos(double(n) * theta));
        sines[std::size_t(n)] = float(std::sin(double(n) * theta));
    }
    Votes<Count> votes(width, height, cosines, sines);

    std::vector<uchar> mask(std::size_t(width) * std::size_t(height), 0);
    std::vector<cv::Point> points;
    for (int y = 0; y < height; ++y) {
        const uchar* row = edges.ptr<uchar>(y);
        for (int x = 0; x < width; ++x)
            if (row[x]) {
                mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
                points.emplace_back(x, y);
            }
    }
    const auto pixel = [&](int x, int y) -> uchar& {
        return mask[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    };

    std::vector<cv::Vec4i> lines;
    cv::RNG rng(std::uint64_t(-1));
    // The points in the detector's random order, each drawn one ahead so that its cells are located and fetched
    // while the one before votes: a random remaining point, removed by moving the last one into its place.
    const auto draw = [&](int count) {
        const int index = rng.uniform(0, count);
        const cv::Point seed = points[std::size_t(index)];
        points[std::size_t(index)] = points[std::size_t(count) - 1];
        return seed;
    };
    std::vector<int> cells(std::size_t(votes.directions())), next_cells(cells.size());
    cv::Point next = points.empty() ? cv::Point() : draw(int(points.size()));
    if (!points.empty())
        votes.locate(next.x, next.y, next_cells.data());
    for (int count = int(points.size()); count > 0; --count) {
        if (count % 1024 == 0)
            cancelled(check);  // each point votes over every direction: a dense page takes seconds
        const cv::Point seed = next;
        std::swap(cells, next_cells);
        if (count > 1) {
            next = draw(count - 1);
            // A point a line took meanwhile is skipped unread; fetching its cells costs little.
            if (pixel(next.x, next.y))
                votes.locate(next.x, next.y, next_cells.data());
        }
        if (!pixel(seed.x, seed.y))
            continue;  // already taken by a line
        int best = threshold - 1;
        const int best_n = std::max(0, votes.add(cells.data(), best));
        if (best < threshold)
            continue;

        const float a = -sines[std::size_t(best_n)], b = cosines[std::size_t(best_n)];
        const bool xflag = std::fabs(a) > std::fabs(b);
        int x0 = seed.x, y0 = seed.y, dx0 = 0, dy0 = 0;
        if (xflag) {
            dx0 = a > 0 ? 1 : -1;
            dy0 = cvRound(b * float(1 << SHIFT) / std::fabs(a));
            y0 = (y0 << SHIFT) + (1 << (SHIFT - 1));
        } else {
            dy0 = b > 0 ? 1 : -1;
            dx0 = cvRound(a * float(1 << SHIFT) / std::fabs(b));
            x0 = (x0 << SHIFT) + (1 << (SHIFT - 1));
        }
        // The segment's ends: the last set pixels before the image edge or a gap longer than max_gap.
        cv::Point ends[2] = {seed, seed};
        int gap = 0, direction = 0;
        walk(xflag, x0, y0, dx0, dy0, [&](int k, int x, int y) {
            if (x < 0 || x >= width || y < 0 || y >= height)
                return false;
            if (k != direction)
                direction = k, gap = 0;
            if (pixel(x, y)) {
                gap = 0;
                ends[k] = {x, y};
                return true;
            }
            return ++gap <= max_gap;
        });
        const bool good = std::abs(ends[1].x - ends[0].x) >= min_length || std::abs(ends[1].y - ends[0].y) >= min_length;
        // Take the walked pixels off the image; a kept segment also takes back their votes.
        walk(xflag, x0, y0, dx0, dy0, [&](int k, int x, int y) {
            if (uchar& set = pixel(x, y)) {
                if (good)
                    votes.take_back(x, y);
                set = 0;
            }
            return !(x == ends[k].x && y == ends[k].y);
        });
        if (good)
            lines.emplace_back(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
    }
    return lines;
}

}  // namespace

std::vector<cv::Vec4i> hough_segments(const cv::Mat& edges, int threshold, int min_length, int max_gap,
                                      const Cancel& check)
{
    if (edges.dims != 2 || edges.type() != CV_8UC1)
        throw ProgrammingError("hough_segments: edge image type " + std::to_string(edges.type()));
    // A cell counts points of a one-pixel strip across the image, at most two per row or column, less points taken
    // off: 16 bits hold that while both sides stay below 16,000 pixels.
    if (std::max(edges.cols, edges.rows) < 16'000)
        return detect<std::int16_t>(edges, threshold, min_length, max_gap, check);
    return detect<int>(edges, threshold, min_length, max_gap, check);
}

namespace {

// The median of angles that agree to within SKEW_MIN (median deviation), rounded to 2 places; none for fewer
// than three or a spread.
std::optional<double> agreed(std::span<const double> angles)
{
    if (angles.size() < 3)
        return std::nullopt;
    const double middle = model::median(angles);
    std::vector<double> deviation;
    for (const double a : angles)
        deviation.push_back(std::abs(a - middle));
    if (model::median(deviation) > SKEW_MIN)
        return std::nullopt;
    return model::round_half_even(middle, 2);
}

}  // namespace

double skew_from_angles(std::span<const double> angles)
{
    const std::optional<double> turn = agreed(angles);
    return turn && std::abs(*turn) >= SKEW_MIN ? *turn : 0.0;
}

SheetTurn sheet_turn(const cv::Mat& mask, const Cancel& check)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1)
        throw ProgrammingError("sheet_turn: mask type " + std::to_string(mask.type()));
    const int h = mask.rows, w = mask.cols;
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    const int shorter = std::min(w, h);
    const int min_length = cvRound(shorter * 0.3);
    const std::vector<cv::Vec4i> lines = hough_segments(edges, std::max(35, shorter / 6), min_length, 12, check);
    std::vector<double> angles, across, down;
    for (const cv::Vec4i& l : lines) {
        const int x0 = l[0], y0 = l[1], x1 = l[2], y1 = l[3];
        const bool border = std::min(y0, y1) < h * 0.13 || std::max(y0, y1) > h * 0.87 ||
                            std::min(x0, x1) < w * 0.13 || std::max(x0, x1) > w * 0.87;
        if (!border)
            continue;
        const double raw = std::atan2(double(y1 - y0), double(x1 - x0)) * 180.0 / M_PI;
        // Floored modulo: near-horizontal and near-vertical lines in either direction fold to one small turn.
        double angle = std::fmod(raw + 45.0, 90.0);
        if (angle < 0)
            angle += 90.0;
        angle -= 45.0;
        if (std::abs(angle) >= SKEW_LIMIT)
            continue;
        if (std::abs(angle) > SKEW_MIN)
            angles.push_back(angle);
        // Level lines too: a print sheared on straight paper keeps one family level and leans the other.
        (std::abs(raw) < 45.0 || std::abs(raw) > 135.0 ? across : down).push_back(angle);
    }
    SheetTurn turn;
    turn.skew = turn.across = turn.down = skew_from_angles(angles);
    // A turned sheet's lines across and down agree to the detector's own step; a sheared one's stand apart, and
    // their spread together may then refuse the turn each holds alone.
    const std::optional<double> by_across = agreed(across), by_down = agreed(down);
    if (by_across && by_down && std::abs(*by_across - *by_down) > SKEW_MIN) {
        turn.across = *by_across;
        turn.down = *by_down;
        if (turn.skew == 0.0)
            turn.skew = std::abs(*by_across) >= std::abs(*by_down) ? *by_across : *by_down;
    }
    return turn;
}

double deskew_angle(const cv::Mat& mask, const Cancel& check)
{
    return sheet_turn(mask, check).skew;
}

cv::Mat straightening(double skew, const SheetTurn& turn, cv::Size size)
{
    const cv::Point2f centre(float(size.width / 2.0), float(size.height / 2.0));
    if (!turn.sheared() || skew != turn.skew)
        return cv::getRotationMatrix2D(centre, skew, 1.0);
    // Lines across run along (cos a, sin a), lines down along (-sin d, cos d): the map taking the first to the
    // x axis and the second to the y axis is the inverse of the one whose columns they are, a turn by a where
    // a = d.
    const double a = turn.across * CV_PI / 180.0, d = turn.down * CV_PI / 180.0;
    const double det = std::cos(a - d);
    const cv::Matx22d inverse(std::cos(d) / det, std::sin(d) / det, -std::sin(a) / det, std::cos(a) / det);
    const cv::Vec2d c(centre.x, centre.y), shift = c - inverse * c;
    return (cv::Mat_<double>(2, 3) << inverse(0, 0), inverse(0, 1), shift[0], inverse(1, 0), inverse(1, 1), shift[1]);
}

}  // namespace korvex::extraction
