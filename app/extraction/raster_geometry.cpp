/*
 * Separates the products in a picture from the lines, frames and specks round them, and builds an
 * opacity matte for a photo whose backdrop can be fitted well. A foreground mask is split into
 * labelled pieces; those with enough size, fill and colour become subjects, and the others are
 * judged by where they lie relative to the subjects. Pieces are told apart by their id in one
 * shared label image, since their boxes may overlap. The matte is decided on a copy of at most
 * 1600 px, and larger photos are then measured in bands with that same fit. Without a subject
 * nothing is marked and no matte results.
 */
#include "app/extraction/raster_geometry.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>
#include <string>

namespace korvex::extraction {
namespace {

constexpr const char* FRAME_REASON = "图片外围框（独立于完整产品）";
constexpr const char* RULE_REASON = "与产品分开的外围直线";
constexpr const char* SPECK_REASON = "远离产品轮廓的孤立杂点";

// Boxes are half open, with x1 and y1 just past the last pixel: (10, 20, 30, 25) gives a region 20
// wide and 5 high.
cv::Rect region(const Box& box) { return {box[0], box[1], box[2] - box[0], box[3] - box[1]}; }

// The component's own pixels inside its box (other components reaching into the box are left out).
cv::Mat own_pixels(const cv::Mat& labels, const Component& item) { return labels(region(item.box)) == item.id; }

// Share of own pixels whose channel spread stays under 16 is above 0.94: a grey, black or white piece.
bool neutral(const cv::Mat& rgb, const cv::Mat& labels, const Component& item)
{
    const cv::Rect r = region(item.box);
    const cv::Mat patch = rgb(r);
    const cv::Mat own = labels(r);
    int count = 0, grey = 0;
    for (int y = 0; y < r.height; ++y) {
        const auto* c = patch.ptr<cv::Vec3b>(y);
        const int* l = own.ptr<int>(y);
        for (int x = 0; x < r.width; ++x) {
            if (l[x] != item.id)
                continue;
            ++count;
            const int hi = std::max({c[x][0], c[x][1], c[x][2]}), lo = std::min({c[x][0], c[x][1], c[x][2]});
            // The comparison adds 0 or 1, so a spread of 15 still counts as grey and 16 does not.
            grey += hi - lo < 16;
        }
    }
    // The count test comes first to avoid dividing by zero; a piece without pixels is not neutral.
    return count > 0 && double(grey) / count > 0.94;
}

// The mean colour of the backdrop (pixels of no piece) about `r`, as far out again as half its shorter side; none
// when no backdrop lies there.
std::optional<cv::Vec3d> backdrop_about(const cv::Mat& rgb, const cv::Mat& labels, const cv::Rect& r)
{
    // A 100 x 40 piece looks 20 px out. The minimum of 2 keeps a ring round hairlines, and the
    // intersection below trims it at the photo's edge.
    const int grow = std::max(2, std::min(r.width, r.height) / 2);
    const cv::Rect about = cv::Rect(r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow) &
                           cv::Rect(0, 0, rgb.cols, rgb.rows);
    // Label 0 is the backdrop, so neighbouring pieces inside the ring don't tint the mean.
    const cv::Mat free = labels(about) == 0;
    if (cv::countNonZero(free) == 0)
        return std::nullopt;
    const cv::Scalar mean = cv::mean(rgb(about), free);
    return cv::Vec3d(mean[0], mean[1], mean[2]);
}

// A piece passes in one of two ways: over 7 % of its pixels are coloured, or over 35 % have a
// middle shade and the shades fill at least 10 of the 32 bins. The second way admits grey products
// with real shading, while flat grey artwork fills too few bins.
bool photographic(const cv::Mat& rgb, const cv::Mat& labels, const Component& item)
{
    const cv::Rect r = region(item.box);
    // A piece of the backdrop's own colour in another shade (its light falling off, a cloth's fold) is no subject
    // however coloured the backdrop: only colour away from the backdrop's own direction counts.
    const std::optional<cv::Vec3d> backdrop = backdrop_about(rgb, labels, r);
    // The unit vector of the backdrop's colour. It stays zero for a black or absent backdrop; the
    // departure below is then the whole pixel, which is at least as long as its spread about grey,
    // so the plain spread test decides.
    const cv::Vec3d along = backdrop && cv::norm(*backdrop) > 0 ? *backdrop / cv::norm(*backdrop) : cv::Vec3d(0, 0, 0);
    const cv::Vec3d neutral_axis = cv::Vec3d(1, 1, 1) / std::sqrt(3.0);
    int count = 0, coloured = 0, mid = 0;
    std::bitset<32> bins;
    for (int y = 0; y < r.height; ++y) {
        const auto* c = rgb.ptr<cv::Vec3b>(r.y + y) + r.x;
        const int* l = labels.ptr<int>(r.y + y) + r.x;
        for (int x = 0; x < r.width; ++x) {
            if (l[x] != item.id)
                continue;
            ++count;
            const int hi = std::max({c[x][0], c[x][1], c[x][2]}), lo = std::min({c[x][0], c[x][1], c[x][2]});
            bool colour = hi - lo > 15;
            if (colour && backdrop) {
                // The pixel's departure from the backdrop's colour line, against its spread about grey.
                const cv::Vec3d v(c[x][0], c[x][1], c[x][2]);
                const cv::Vec3d off = v - along * v.dot(along), spread = v - neutral_axis * v.dot(neutral_axis);
                // With a grey backdrop both lengths agree and this is again hi - lo > 15. With a
                // backdrop of (200, 100, 100), a pixel of (100, 50, 50) has a spread of 50 but
                // lies on the backdrop's line, so its departure is about 0 and it isn't coloured.
                colour = cv::norm(off) * (hi - lo) > 15.0 * cv::norm(spread);
            }
            coloured += colour;
            // Shade (R + G + B) / 3 compared in thirds, so no division per pixel: 25 < shade < 225.
            const int sum = c[x][0] + c[x][1] + c[x][2];
            mid += sum > 75 && sum < 675;
            // The largest sum, 765, falls in bin 31, so 32 bins cover all shades.
            bins.set(std::size_t(sum / 24));  // trunc(shade / 8)
        }
    }
    if (count == 0)
        return false;
    if (double(coloured) / count > 0.07)
        return true;
    return double(mid) / count > 0.35 && bins.count() >= 10;
}

// Coverage of the four rim bands (top, bottom, left, right) by the component's own pixels.
std::array<double, 4> side_coverage(const cv::Mat& own, int rim)
{
    // Each band is collapsed across its depth, so a column or row counts once however many of its
    // pixels are set: 80 touched columns in a band 100 wide give 0.8. The depth is capped at the
    // piece's size because a range past the matrix would throw.
    const int rows = own.rows, cols = own.cols;
    const int depth_rows = std::min(rim, rows), depth_cols = std::min(rim, cols);
    auto share = [](const cv::Mat& band, int dim) {
        cv::Mat hit;
        cv::reduce(band, hit, dim, cv::REDUCE_MAX);
        return double(cv::countNonZero(hit)) / double(hit.total());
    };
    return {share(own.rowRange(0, depth_rows), 0), share(own.rowRange(rows - depth_rows, rows), 0),
            share(own.colRange(0, depth_cols), 1), share(own.colRange(cols - depth_cols, cols), 1)};
}

double area_of(const BoxF& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

// Near means a gap under 5 px or 2.5 % of the subject's shorter side, whichever is larger: 10 px
// for a subject of 600 x 400. With the clause on, a box that surrounds the subject isn't near; its
// bottom may be level with the subject's, the other three sides must lie outside.
bool near_threshold(const Box& box, const Box& s, bool enclosure_clause)
{
    const int sw = s[2] - s[0], sh = s[3] - s[1];
    if (gap(box, s) >= std::max(5.0, 0.025 * std::min(sw, sh)))
        return false;
    if (!enclosure_clause)
        return true;
    const bool encloses = box[0] < s[0] && box[1] < s[1] && box[2] > s[2] && box[3] >= s[3];
    return !encloses;
}

cv::Mat alpha_of(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    return alpha;
}

}  // namespace

PhotoSubjects photo_subjects(const cv::Mat& rgb, const cv::Mat& foreground)
{
    cv::Mat mask = foreground;
    // The mask shares the caller's pixels until a conversion gives it a buffer of its own.
    // Converting rounds, so fractions below a half become 0.
    if (mask.type() != CV_8UC1)
        mask.convertTo(mask, CV_8U);
    Components found = components(mask);
    PhotoSubjects out{std::move(found.labels), std::move(found.items), {}};
    // A 1000 x 1000 picture asks for 300 pixels; small pictures fall back to 64.
    const double minimum = std::max(64.0, 0.0003 * double(mask.rows) * double(mask.cols));
    for (const Component& item : out.items) {
        const int bw = item.box[2] - item.box[0], bh = item.box[3] - item.box[1];
        // These cheap tests precede the pixel scan. The fill limit drops hollow shapes: a 100 x
        // 100 outline with 5 px lines covers 1900 of 10000 pixels, or 0.19.
        if (item.area < minimum || double(item.area) / (double(bw) * bh) < 0.22 || std::min(bw, bh) < 8)
            continue;
        if (photographic(rgb, out.labels, item))
            out.subjects.push_back(item);
    }
    return out;
}

// Keeps the thick part of each piece and drops thin attachments, with a radius taken from the
// piece itself. A bar 100 px thick is about 50 deep, so its core is what lies at least 25 deep,
// and growing by 25 brings back its sides. A 10 px cord on it is only about 5 deep, has no core
// and is lost beyond that reach.
cv::Mat broad_bodies(const cv::Mat& mask)
{
    if (mask.type() != CV_8UC1)
        throw ProgrammingError("broad_bodies: mask type " + std::to_string(mask.type()));
    cv::Mat labels, stats;
    const int n = labelled_components(mask, labels, stats);
    cv::Mat depth;
    cv::distanceTransform(mask, depth, cv::DIST_L2, cv::DIST_MASK_5);
    // Half the thickest part's depth, per piece: its core lies deeper, the opening grows the core back by as much.
    std::vector<float> half(std::size_t(n), 0.0f);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* d = depth.ptr<float>(y);
        for (int x = 0; x < labels.cols; ++x)
            half[std::size_t(label[x])] = std::max(half[std::size_t(label[x])], 0.5f * d[x]);
    }
    // Core pixels are 0 and the rest 255, because distanceTransform measures the distance to the
    // nearest zero. The deepest pixel of a piece passes the test below, so no piece is left
    // without a core.
    cv::Mat core(mask.size(), CV_8UC1, cv::Scalar(255));
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* d = depth.ptr<float>(y);
        unsigned char* c = core.ptr<unsigned char>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (label[x] != 0 && d[x] >= half[std::size_t(label[x])])
                c[x] = 0;
    }
    cv::Mat reach;
    cv::distanceTransform(core, reach, cv::DIST_L2, cv::DIST_MASK_5);
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8UC1);
    // The label test confines the regrown area to the pieces and keeps an empty mask empty, when
    // there is no core to measure from.
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* r = reach.ptr<float>(y);
        unsigned char* o = out.ptr<unsigned char>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (label[x] != 0 && r[x] <= half[std::size_t(label[x])])
                o[x] = 255;
    }
    return out;
}

// Works in two passes over the pieces that aren't subjects. The first tries frame, rule and speck
// in that order and records a box with its reason; the second uses the frames found to pick up
// their broken-off parts, which are marked in the mask without a box. The masks are widened and
// cleared round the subjects at the end.
PhotoFurniture photo_furniture(const cv::Mat& rgb, const cv::Mat& foreground, const std::vector<BoxF>& image_boxes)
{
    const PhotoSubjects found = photo_subjects(rgb, foreground);
    const cv::Size size = foreground.size();
    PhotoFurniture out{cv::Mat::zeros(size, CV_8UC1), {}, cv::Mat::zeros(size, CV_8UC1), {}};
    if (found.subjects.empty())
        return out;
    const std::vector<Component>& subjects = found.subjects;
    auto is_subject = [&](int id) {
        return std::any_of(subjects.begin(), subjects.end(), [id](const Component& s) { return s.id == id; });
    };

    // Filled outer outlines: holes inside a subject belong to it.
    for (const Component& s : subjects) {
        const cv::Mat own = own_pixels(found.labels, s);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(own, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        // The target is a view into the protected mask, so drawing writes straight into it. The
        // contours were traced in the same crop and need no offset.
        cv::Mat target = out.protected_mask(region(s.box));
        cv::drawContours(target, contours, -1, cv::Scalar(255), -1);
    }

    std::vector<Box> frames;
    const double W = size.width, H = size.height;
    for (const Component& item : found.items) {
        if (is_subject(item.id))
            continue;
        const Box& b = item.box;
        const int x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3], bw = x1 - x0, bh = y1 - y0;

        std::vector<BoxF> containing;
        for (const BoxF& c : image_boxes)
            if (c[0] - 2 <= x0 && c[1] - 2 <= y0 && c[2] + 2 >= x1 && c[3] + 2 >= y1)
                containing.push_back(c);
        std::vector<const Component*> local;
        if (!containing.empty()) {
            // The smallest picture holding the piece decides which subjects it is compared with,
            // so a product in a neighbouring picture doesn't count. Subjects belong to it by their
            // centre; without such a picture all subjects are used.
            const BoxF smallest = *std::min_element(containing.begin(), containing.end(),
                                                    [](const BoxF& a, const BoxF& c) { return area_of(a) < area_of(c); });
            for (const Component& s : subjects) {
                const double cx = (s.box[0] + s.box[2]) / 2.0, cy = (s.box[1] + s.box[3]) / 2.0;
                if (smallest[0] <= cx && cx <= smallest[2] && smallest[1] <= cy && cy <= smallest[3])
                    local.push_back(&s);
            }
        } else {
            for (const Component& s : subjects)
                local.push_back(&s);
        }
        if (local.empty())
            continue;

        // Tested against all subjects, not just the local ones.
        const bool near_product = std::any_of(subjects.begin(), subjects.end(),
                                              [&](const Component& s) { return near_threshold(b, s.box, true); });
        const cv::Mat own = own_pixels(found.labels, item);
        const bool is_neutral = neutral(rgb, found.labels, item);
        const char* reason = nullptr;
        // Rim depth follows the piece's shorter side: 5 px for 400 x 200, at least 2.
        const int rim = std::max(2, int(model::round_half_even(0.025 * std::min(bw, bh))));

        const double fill = double(item.area) / (double(bw) * bh);
        // Only hollow pieces can be frames: a 400 x 300 outline with 6 px lines fills about 0.07
        // of its box.
        if (is_neutral && fill < 0.18) {
            const bool encloses = std::any_of(local.begin(), local.end(), [&](const Component* s) {
                const Box& o = s->box;
                return x0 + rim < o[0] && x1 - rim > o[2] && y0 + rim < o[1] && y1 >= o[3];
            });
            bool partial = false;
            if (!encloses) {
                std::vector<BoxF> scopes = containing;
                if (scopes.empty())
                    scopes.push_back({0.0, 0.0, W, H});
                // For a frame that ends above the subject's bottom: it must come within 12 % of
                // the picture's left, right and top edges. In a picture 1000 px wide that means
                // starting by 120 and ending at 880 or later.
                const bool at_picture_edge = std::any_of(scopes.begin(), scopes.end(), [&](const BoxF& c) {
                    const double cw = c[2] - c[0], ch = c[3] - c[1];
                    return x0 <= c[0] + 0.12 * cw && x1 >= c[2] - 0.12 * cw && y0 <= c[1] + 0.12 * ch;
                });
                partial = at_picture_edge && std::any_of(local.begin(), local.end(), [&](const Component* s) {
                              const Box& o = s->box;
                              // The sides must also run down past the subject's top by a fifth of
                              // its height, at most 30 px: 20 px for a subject 100 high.
                              return x0 + rim < o[0] && x1 - rim > o[2] && y0 + rim < o[1] &&
                                     y1 > o[1] + std::min(30.0, 0.2 * (o[3] - o[1]));
                          });
            }
            if (encloses || partial) {
                const auto sides = side_coverage(own, rim);
                // Three well-covered sides suffice, so a frame open on one side still counts.
                if (std::count_if(sides.begin(), sides.end(), [](double v) { return v > 0.75; }) >= 3) {
                    reason = FRAME_REASON;
                    frames.push_back(b);
                }
            }
        }
        // Comes after the frame test and before the other two: a piece this close may be part of
        // the product, so it is left alone unless it already proved to be a frame.
        if (reason == nullptr && near_product)
            continue;
        if (reason == nullptr && is_neutral &&
            double(std::max(bw, bh)) / std::max(1, std::min(bw, bh)) > 18) {
            const bool horizontal = bw > bh;
            for (const Component* s : local) {
                const Box& o = s->box;
                const int pw = o[2] - o[0], ph = o[3] - o[1];
                const bool separate = horizontal ? (y1 < o[1] || y0 > o[3]) : (x1 < o[0] || x0 > o[2]);
                const int overlap = horizontal ? std::max(0, std::min(x1, o[2]) - std::max(x0, o[0]))
                                               : std::max(0, std::min(y1, o[3]) - std::max(y0, o[1]));
                const double span = horizontal ? pw : ph;
                // Beside a product 500 px wide, a horizontal rule must be at least 325 long,
                // overlap it by 300 and lie wholly above or below it.
                if (separate && std::max(bw, bh) >= 0.65 * span && overlap >= 0.6 * span &&
                    gap(b, o) > std::max(5.0, 0.04 * std::min(pw, ph))) {
                    reason = RULE_REASON;
                    break;
                }
            }
        }
        if (reason == nullptr) {
            const Component* nearest = local.front();
            for (const Component* s : local)
                if (gap(b, s->box) < gap(b, nearest->box))
                    nearest = s;
            const Box& o = nearest->box;
            const int pw = o[2] - o[0], ph = o[3] - o[1];
            const bool inside = o[0] <= x0 && o[1] <= y0 && o[2] >= x1 && o[3] >= y1;
            // All limits scale with the nearest subject. For one of 1000 x 800 with 600000 pixels,
            // a speck has under 720 pixels, a longer side under 35 and a gap over 28.
            if (item.area < 0.0012 * nearest->area && std::max(bw, bh) < 0.035 * std::max(pw, ph) &&
                gap(b, o) > std::max(6.0, 0.035 * std::min(pw, ph)) && !inside)
                reason = SPECK_REASON;
        }
        if (reason == nullptr)
            continue;
        // The piece's own pixels serve as the mask, so other pieces reaching into its box stay
        // unmarked.
        out.auxiliary(region(b)).setTo(255, own);
        out.boxes.push_back({b, reason});
    }

    // The rest of a recorded frame: neutral pieces in its side or top bands, or narrow tall continuations.
    if (!frames.empty()) {
        for (const Component& item : found.items) {
            if (is_subject(item.id))
                continue;
            const Box& b = item.box;
            const int x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
            // Without the enclosure clause, surrounding a subject no longer exempts a piece from
            // the nearness test.
            if (std::any_of(subjects.begin(), subjects.end(),
                            [&](const Component& s) { return near_threshold(b, s.box, false); }))
                continue;
            // The piece must lie inside the frame's box and wholly within its outer 10 % at the
            // left or right, or the top 6 %. The bottom has no band.
            const bool in_band = std::any_of(frames.begin(), frames.end(), [&](const Box& f) {
                const double fw = f[2] - f[0], fh = f[3] - f[1];
                return f[0] <= x0 && f[1] <= y0 && f[2] >= x1 && f[3] >= y1 &&
                       (x1 < f[0] + 0.1 * fw || x0 > f[2] - 0.1 * fw || y1 < f[1] + 0.06 * fh);
            });
            // For a frame 1000 px wide, a continuation is at most 25 wide, within 15 of the
            // frame's left or right edge and over 20 high. It may start a little below the frame's
            // end.
            const bool continuation = std::any_of(frames.begin(), frames.end(), [&](const Box& f) {
                const double fw = f[2] - f[0];
                return x1 - x0 <= std::max(5.0, 0.025 * fw) &&
                       std::min(std::abs(x0 - f[0]), std::abs(x1 - f[2])) <= std::max(4.0, 0.015 * fw) &&
                       f[1] <= y0 && y0 <= f[3] + std::max(10.0, 0.05 * H) && y1 - y0 > 20;
            });
            if ((in_band || continuation) && neutral(rgb, found.labels, item))
                out.auxiliary(region(b)).setTo(255, own_pixels(found.labels, item));
        }
    }

    const cv::Mat kernel = cv::Mat::ones(5, 5, CV_8U);
    // The 5 x 5 kernel grows the marks by 2 px to take in soft edges.
    cv::dilate(out.auxiliary, out.auxiliary, kernel);
    cv::Mat guard;
    cv::dilate(out.protected_mask, guard, kernel);
    // Must follow the dilation, which could otherwise push marks into a subject; it leaves the
    // subjects and 2 px round them unmarked.
    out.auxiliary.setTo(0, guard > 0);
    for (const Component& s : subjects)
        out.subjects.push_back(s.box);
    return out;
}

// Returns a matte of the photo's full size, or nothing when the backdrop fit is poor, no subject
// is found or too much counts as foreground. Cancelling throws Interrupted instead, so an empty
// result isn't a cancelled one.
std::optional<cv::Mat> simple_photo_mask(const cv::Mat& image, const Cancel& cancel)
{
    const cv::Mat rgba = image.type() == CV_8UC4 ? image : model::to_rgba(image);
    const int W = rgba.cols, H = rgba.rows;
    cv::Mat sample = rgba;
    const int longer = std::max(W, H);
    if (longer > 1600) {
        const double scale = 1600.0 / longer;
        // A 4000 x 3000 photo is judged at 1600 x 1200; the minimum of 1 keeps a very narrow photo
        // from vanishing.
        const cv::Size reduced(std::max(1, int(model::round_half_even(W * scale))),
                               std::max(1, int(model::round_half_even(H * scale))));
        sample = model::resample(rgba, reduced, model::Filter::lanczos);
    }
    if (cancel())
        throw Interrupted();
    const cv::Mat rgb = model::flatten(sample);
    const model::Json fit = fit_background(rgb, {0.0, 0.0, double(rgb.cols), double(rgb.rows)});
    if (fit.at("reliability").get<double>() < 0.55 || fit.at("noise").get<double>() > 3)
        return std::nullopt;
    cv::Mat foreground;
    // The alpha caps the foreground, so fully transparent pixels can't form pieces.
    cv::min(background_mask(rgb, fit), alpha_of(sample), foreground);
    PhotoFurniture furniture = photo_furniture(rgb, foreground);
    if (furniture.subjects.empty())
        return std::nullopt;
    // Over 86 % foreground leaves too little backdrop to trust the separation.
    if (double(cv::countNonZero(foreground)) / double(foreground.total()) > 0.86)
        return std::nullopt;
    if (sample.size() == rgba.size()) {
        cv::Mat matte;
        // The order matters: filling the subjects first closes holes inside them, furniture is
        // then cut out, and the alpha cap comes last so that filling can't make transparent pixels
        // opaque.
        cv::max(foreground, furniture.protected_mask, matte);
        matte.setTo(0, furniture.auxiliary);
        cv::min(matte, alpha_of(rgba), matte);
        return matte;
    }
    // At full size a band of rows at a time: the flattened colours, their departures from the backdrop (floats)
    // and the enlarged furniture of a whole large photo would each cost several times the matte itself. The
    // fit's coordinates are normalised, so each band is measured where it lies in the photo; the furniture is
    // enlarged by nearest neighbour, as cv::resize picks its pixels.
    const cv::Size reduced = sample.size();
    std::vector<int> from_column(static_cast<std::size_t>(W));
    const double column_step = 1.0 / (double(W) / reduced.width), row_step = 1.0 / (double(H) / reduced.height);
    // For 4000 columns reduced to 1600 the step is 0.4, so column 4 reads column 1 and column 3999
    // reads 1599. The cap guards against rounding past the end.
    for (int x = 0; x < W; ++x)
        from_column[std::size_t(x)] = std::min(cvFloor(x * column_step), reduced.width - 1);
    cv::Mat matte(rgba.size(), CV_8UC1);
    constexpr int BAND = 256;
    for (int top = 0; top < H; top += BAND) {
        if (cancel())
            throw Interrupted();
        const int bottom = std::min(H, top + BAND);
        const cv::Mat band = rgba.rowRange(top, bottom);
        // Normalised position of the band's first and last rows, with the full width. In a photo
        // 3000 high the second band runs from 256 / 2999 to 511 / 2999, so neighbouring bands
        // continue the same backdrop. A single-row photo uses 0 instead of dividing by zero.
        const std::array<double, 4> rows{0.0, H > 1 ? double(top) / (H - 1) : 0.0, 1.0,
                                         H > 1 ? double(bottom - 1) / (H - 1) : 0.0};
        cv::Mat out = matte.rowRange(top, bottom);
        // Copied into the view, whose size and type match, so the pixels land in the matte; an
        // assignment would merely point the view elsewhere.
        background_mask(model::flatten(band), fit, rows).copyTo(out);
        for (int y = top; y < bottom; ++y) {
            const int from_row = std::min(cvFloor(y * row_step), reduced.height - 1);
            const uchar* kept = furniture.protected_mask.ptr<uchar>(from_row);
            const uchar* removed = furniture.auxiliary.ptr<uchar>(from_row);
            const cv::Vec4b* pixel = rgba.ptr<cv::Vec4b>(y);
            uchar* m = out.ptr<uchar>(y - top);
            for (int x = 0; x < W; ++x) {
                const int from = from_column[std::size_t(x)];
                // The same order as in the branch without reduction: removal beats protection, and
                // the full-size alpha caps the result.
                const uchar value = removed[from] != 0 ? 0 : std::max(m[x], kept[from]);
                m[x] = std::min(value, pixel[x][3]);
            }
        }
    }
    return matte;
}

}  // namespace korvex::extraction
