#include "app/extraction/page_analysis.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/background_model.h"
#include "app/extraction/deskew.h"
#include "app/extraction/dxf_dimension_mask.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/grouping.h"
#include "app/extraction/native_hints.h"
#include "app/extraction/raster_geometry.h"
#include "app/extraction/scan_bands.h"
#include "app/extraction/sheet/bilevel.h"
#include "app/extraction/sheet/decision.h"
#include "app/extraction/sheet/ink.h"
#include "app/extraction/sheet_ink.h"
#include "app/extraction/sheet_rules.h"
#include "app/extraction/sheet/lines.h"
#include "app/extraction/sheet/page.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/stage_images.h"
#include "app/model/edit_drafts.h"
#include "app/model/edit_history.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <vector>

namespace korvex::extraction {
namespace {

using namespace sheet_rules;

constexpr const char* WEAK_SEPARATORS =
    "部分相邻区域仅由很浅的短连接相连，已保留浅色内容并分开候选；请核对是否为同一视图的连接件。";
constexpr const char* PDF_DIMENSIONS = "PDF 中与产品线条相邻的数字或尺寸线无法可靠区分时予以保留，请核对提取范围。";
constexpr const char* COMPLEX_PHOTO = "拍摄背景较复杂，已保留可疑内容；请先调整范围，再用去除／恢复画笔修正。";
constexpr const char* UNRELIABLE_PAPER = "页面四周颜色变化较大，底色判断可信度有限；请核对浅色边缘。";
constexpr const char* FAINT_PARTS = "已保留与底色接近的浅色部件、柔和边缘和阴影，请对照原图核对。";
constexpr const char* CHECK_LIGHT = "浅色、反光、半透明部位和阴影需要核对；软件优先保留可疑内容，不补绘结构。";
constexpr const char* NO_REGION = "未找到可靠产品区域，请手动新增框选范围。";
constexpr const char* GRAIN_REASON = "纸张颗粒噪点（不属于任何笔画）";
constexpr const char* COLOURED_MARK_REASON = "彩色印章、打孔或实心墨点（不是图线）";
constexpr const char* DUST_REASON = "孤立的灰尘或碳粉小点";
constexpr const char* DESK_REASON = "照片中纸张以外的桌面";
constexpr const char* TOO_MANY = "零散区域过多，已保留整页供手动划分，避免自动产生大量碎片。";

double number(const model::Json& record, const char* key) { return record.at(key).get<double>(); }

constexpr double RELIABLE_FIT = 0.55;  // a background fit's reliability, at least, for its paper to be trusted
constexpr double QUIET_NOISE = 3;      // grey levels: the noise of a plain backdrop, at most
constexpr double BUSY_NOISE = 8;       // grey levels: a photograph's backdrop noisier than this is busy

bool reliable_fit(const model::Json& fit) { return number(fit, "reliability") >= RELIABLE_FIT; }

constexpr int OPAQUE_ALPHA = 250;         // alpha at least this: the pixel is opaque
constexpr double BACKDROP_PIXELS = 20.0;  // pixels: the opaque backdrop of a transparent image, at the least
constexpr double BACKDROP_SHARE = 0.02;   // of the visible pixels: and at least this share of them

// A transparent image that also carries an opaque backdrop reaching its border, plainly enough to cut out.
bool opaque_backdrop(const model::Json& background, int opaque_background, int visible)
{
    return reliable_fit(background) && opaque_background > std::max(BACKDROP_PIXELS, BACKDROP_SHARE * visible);
}

// [smallest column, smallest row, largest column + 1, largest row + 1] of the set pixels; none when empty.
Box bounding_box(const cv::Mat& mask)
{
    const cv::Rect r = cv::boundingRect(mask);
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Foreground of a transparent image: alpha alone decides, unless an opaque backdrop reaching the border is
// plainly there, which the native cut-out then refines.
bool refine_alpha(cv::Mat& foreground, const cv::Mat& alpha, const model::Json& background)
{
    const cv::Mat possible = (foreground == 0) | (alpha == 0);
    cv::Mat labels;
    cv::connectedComponents(possible, labels, 8, CV_32S);
    std::set<int> exterior;
    const int h = labels.rows, w = labels.cols;
    for (int x = 0; x < w; ++x)
        exterior.insert({labels.at<int>(0, x), labels.at<int>(h - 1, x)});
    for (int y = 0; y < h; ++y)
        exterior.insert({labels.at<int>(y, 0), labels.at<int>(y, w - 1)});
    exterior.erase(0);
    int opaque_background = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (foreground.at<unsigned char>(y, x) == 0 && alpha.at<unsigned char>(y, x) >= OPAQUE_ALPHA &&
                exterior.count(labels.at<int>(y, x)) != 0)
                ++opaque_background;
    const bool refine = opaque_backdrop(background, opaque_background, cv::countNonZero(alpha > 0));
    if (!refine)
        foreground = (alpha > 0);
    cv::min(foreground, alpha, foreground);
    return refine;
}

std::string source_type_of(const model::View& view, const Hints& hints)
{
    const bool drawn = hints.paths.value_or(0) != 0 || !hints.text.empty();
    if (view.kind == "dxf")
        return "dxf";
    if (view.kind != "pdf")
        return "photo";
    if (!hints.images.empty() && drawn)
        return "mixed_pdf";
    return drawn ? "vector_pdf" : "raster_pdf";
}

// `mask` turned by the 2 x 3 `matrix` onto a page of `size`, nearest neighbour, nothing outside.
cv::Mat turned(const cv::Mat& mask, const cv::Mat& matrix, cv::Size size)
{
    cv::Mat out;
    cv::warpAffine(mask, out, matrix, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

cv::Mat inverse_of(const cv::Mat& matrix)
{
    cv::Mat inverse;
    cv::invertAffineTransform(matrix, inverse);
    return inverse;
}

// The pixel box holding `box` carried by `matrix` (a 2 x 3 turn or a 3 x 3 perspective map), kept on the page.
Box turned_box(const Box& box, const cv::Mat& matrix, cv::Size size)
{
    std::vector<cv::Point2f> corners{{float(box[0]), float(box[1])}, {float(box[2]), float(box[1])},
                                     {float(box[0]), float(box[3])}, {float(box[2]), float(box[3])}};
    if (matrix.rows == 3)
        cv::perspectiveTransform(corners, corners, matrix);
    else
        cv::transform(corners, corners, matrix);
    float x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (const cv::Point2f& p : corners) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return clamp_box(BoxF{x0, y0, x1, y1}, size);
}

// `box` narrowed to the ink of `ink` (CV_8UC1) it holds, with `margin` pixels about it; as it is when it holds none.
Box box_around_ink(const Box& box, const cv::Mat& ink, int margin)
{
    const cv::Rect window = box_region(box, ink.size());
    const cv::Rect held = window.empty() ? window : cv::boundingRect(ink(window));
    if (held.empty())
        return box;
    return {std::max(box[0], window.x + held.x - margin), std::max(box[1], window.y + held.y - margin),
            std::min(box[2], window.x + held.br().x + margin), std::min(box[3], window.y + held.br().y + margin)};
}

// The upright box about `outline` turned by `matrix`, `margin` pixels wider each way.
Box turned_outline_box(const std::vector<cv::Point>& outline, const cv::Mat& matrix, int margin)
{
    std::vector<cv::Point2f> points(outline.begin(), outline.end());
    cv::transform(points, points, matrix);
    const cv::Rect r = cv::boundingRect(points);
    return {r.x - margin, r.y - margin, r.br().x + margin, r.br().y + margin};
}

// `box`, the rules of a frame on a page turned by `matrix`, as they stand on the straightened page: upright, as
// large, about the turned centre.
Box straightened_frame(const Box& box, const cv::Mat& matrix)
{
    std::vector<cv::Point2f> centre{{float(box[0] + box[2]) / 2.0f, float(box[1] + box[3]) / 2.0f}};
    cv::transform(centre, centre, matrix);
    const int x = int(std::lround(centre[0].x - (box[2] - box[0]) / 2.0));
    const int y = int(std::lround(centre[0].y - (box[3] - box[1]) / 2.0));
    return {x, y, x + box[2] - box[0], y + box[3] - box[1]};
}

constexpr int PLACED_IMAGE_MIN = 24;       // pixels: a placed image narrower or lower than this has no backdrop
constexpr int WHITE_BACKDROP = 245;        // every channel of the image's edge above this: a white backdrop
constexpr double WHITE_THRESHOLD_MIN = 8;  // grey levels: the threshold over a white backdrop, at the least

bool white_backdrop(const model::Json& fit)
{
    const auto& edge = fit.at("edge_color");
    return std::min({edge[0].get<int>(), edge[1].get<int>(), edge[2].get<int>()}) > WHITE_BACKDROP;
}

// A photograph placed on a page whose own backdrop fits plainly and leaves a subject in front of it.
bool plain_photo_backdrop(const model::Json& fit, const cv::Mat& rgb, const cv::Mat& mask)
{
    return reliable_fit(fit) && number(fit, "noise") <= QUIET_NOISE && !photo_subjects(rgb, mask).subjects.empty();
}

// Ink nearer the paper than this many of its thresholds, and than the floor, is a faint bridge between parts.
constexpr double BRIDGE_THRESHOLDS = 4;
constexpr double BRIDGE_FLOOR = 24.0;  // the paper's threshold's unit
// Ink nearer the paper than this many of its thresholds, and than the floor, is faint.
constexpr double STRONG_THRESHOLDS = 3;
constexpr double STRONG_FLOOR = 15.0;  // the paper's threshold's unit
constexpr double FAINT_PIXELS = 40.0;  // pixels: faint ink worth a warning, at the least
constexpr double FAINT_SHARE = 0.04;   // of the foreground: and at least this share of it

bool much_faint_ink(const cv::Mat& faint, const cv::Mat& foreground)
{
    return cv::countNonZero(faint) > std::max(FAINT_PIXELS, FAINT_SHARE * cv::countNonZero(foreground));
}

// A backdrop that could not be fitted, or too busy to tell a product from.
bool busy_backdrop(const model::Json& fit) { return !reliable_fit(fit) || number(fit, "noise") > BUSY_NOISE; }

// The largest frame among `boxes`, found by the frame finder or by its shape in the grouping.
std::optional<Box> largest_frame(const std::vector<AuxiliaryBox>& boxes, std::optional<Box> frame)
{
    const auto area = [](const Box& b) { return double(b[2] - b[0]) * double(b[3] - b[1]); };
    for (const AuxiliaryBox& b : boxes)
        if (b.reason == FRAME_REASON && (!frame || area(b.box) > area(*frame)))
            frame = b.box;
    return frame;
}

// Pixels: a product's outline or a drawn line steps from the backdrop to three of its thresholds within this,
// blurred as a photo is; the backdrop's own departures (a sweep's hot spot, a cloth's sheen and folds) rise over
// tens of pixels.
constexpr double EDGE_RISE = 2.0;

// The regions of a photograph that hold something clearly apart from its backdrop: a photographed subject, or ink
// three of the backdrop's thresholds deep (the threshold a multiple of its noise) on an edge as steep as a
// product's outline. A region of only faint or gently rising departures is the backdrop's own grain, light or
// sheen; where no region holds anything clearly apart, all are kept.
std::vector<Region> apart_from_backdrop(std::vector<Region> regions, const cv::Mat& foreground,
                                        const cv::Mat& auxiliary, const cv::Mat& rgb, const model::Json& background,
                                        const std::vector<Box>& subjects)
{
    const double level = STRONG_THRESHOLDS * number(background, "threshold");
    cv::Mat grey, dx, dy, steep;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::Sobel(grey, dx, CV_32F, 1, 0, 3, 1.0 / 8.0);
    cv::Sobel(grey, dy, CV_32F, 0, 1, 3, 1.0 / 8.0);
    cv::magnitude(dx, dy, steep);
    // A thin line's middle is its darkest pixel and steepest beside it.
    cv::dilate(steep, steep, cv::Mat::ones(3, 3, CV_8U));
    const cv::Mat strong = background_mask(rgb, with_threshold(background, level)) & (foreground != 0) &
                           (auxiliary == 0) & (steep >= float(level / EDGE_RISE));
    const auto apart = [&](const Region& region) {
        const cv::Rect r = box_region(region.box, strong.size());
        if (r.empty())
            return false;
        if (std::any_of(subjects.begin(), subjects.end(), [&](const Box& s) { return contains(region.box, s, 0); }))
            return true;
        return cv::countNonZero(strong(r)) > 0;
    };
    if (std::none_of(regions.begin(), regions.end(), apart))
        return regions;
    regions.erase(std::remove_if(regions.begin(), regions.end(), [&](const Region& r) { return !apart(r); }),
                  regions.end());
    return regions;
}

// Whether most of `band` lies inside a photographed subject's filled outline (`subjects`).
bool subject_body(const Box& band, const cv::Mat& subjects)
{
    const cv::Rect r = box_region(band, subjects.size());
    return !r.empty() && 2 * cv::countNonZero(subjects(r)) > r.area();
}

// Pixels of the analysis image: how far resampling to the analysis size spreads a stroke's edge past the ink it
// decided (a Lanczos kernel's first lobe).
constexpr int RESAMPLED_EDGE = 1;
constexpr int DIMENSION_SLACK = 4;  // pixels: a dimension this far outside a region still counts as within it

}  // namespace

cv::Size analysis_size(cv::Size original)
{
    const int longer = std::max(original.width, original.height);
    if (longer <= ANALYSIS_LIMIT)
        return original;
    const int shorter_side = std::min(original.width, original.height);
    const double exact = double(shorter_side) * ANALYSIS_LIMIT / longer;
    const double low = std::floor(exact), high = std::ceil(exact);
    const int shorter = std::max(1, int(exact - low <= high - exact ? low : high));
    return original.width >= original.height ? cv::Size(ANALYSIS_LIMIT, shorter) : cv::Size(shorter, ANALYSIS_LIMIT);
}

namespace {

// The analysis of one page at the analysis size: `sample` the page, `photographed` when it is a photo's paper set
// upright; `on_desk` when the page stage found paper lying in the picture `sample` that held no drawing (a card
// under a product): the picture is a photograph of it, the dark about it the desk, not a scanner's bands. `known`
// the view's native hints at that size where they were read already.
ExtractionPlan analyze_page(const model::View& view, const cv::Mat& sample, cv::Size original, bool photographed,
                            const Progress& progress, const Cancel& check, bool on_desk = false,
                            std::optional<Hints> known = {})
{
    const cv::Size size = sample.size();
    const int w = size.width, h = size.height;
    cv::Mat rgb = model::flatten(sample);
    cv::Mat alpha;
    cv::extractChannel(sample, alpha, 3);
    progress(1, 5, "判断资料与页面背景");

    const ScanBands scan = on_desk ? ScanBands{{0, 0, w, h}, {}} : scan_bands(rgb);
    const std::array<double, 4> paper_rect{double(scan.paper[0]), double(scan.paper[1]), double(scan.paper[2]),
                                           double(scan.paper[3])};
    model::Json background = fit_background(rgb, paper_rect);
    Hints hints = known ? std::move(*known) : native_hints(view, size, check);
    // A page set upright from a scanned PDF page is that scan's paper: the boxes of its placing lie elsewhere.
    if (photographed)
        hints.images.clear();
    std::string source_type = source_type_of(view, hints);
    std::vector<std::string> warnings = hints.warnings;
    cv::Mat foreground = background_mask(rgb, background);
    // A scanned or photographed drawing sheet (a raster page of strokes on paper) shows its paper between its
    // views all over the page: fitted there, the paper follows uneven light that the rings near the edge, crossed
    // by a frame's rules, miss. Its grain reaches the threshold in clumps that hold no ink. A photograph keeps all
    // it shows, small dark details of the product included.
    const bool raster = (source_type == "photo" || source_type == "raster_pdf") && cv::countNonZero(alpha < 255) == 0;
    bool line_art = false;
    cv::Mat grain = cv::Mat::zeros(size, CV_8UC1), marks = cv::Mat::zeros(size, CV_8UC1), kept_ink, light;
    cv::Mat dust = cv::Mat::zeros(size, CV_8UC1);
    cancelled(check);
    if (raster && !on_desk)
        if (std::optional<SheetInk> read = sheet_ink(rgb, paper_rect, check);
            read && drawn_on_paper(rgb, read->rgb, read->foreground, number(read->paper, "noise"))) {
            line_art = true;
            rgb = read->rgb;
            light = read->light;
            background = std::move(read->paper);
            foreground = read->foreground;
            kept_ink = read->ink;
            grain = read->grain;
            marks = read->marks;
            dust = read->dust;
            stage_image("ink", foreground);
        }
    cancelled(check);

    // A photograph placed on a page has a backdrop of its own that the page's model cannot see.
    model::Json local_models = model::Json::array();
    for (const BoxF& image_box : hints.images) {
        const Box box = clamp_box(image_box, size);
        if (box[2] - box[0] < PLACED_IMAGE_MIN || box[3] - box[1] < PLACED_IMAGE_MIN)
            continue;
        const cv::Rect window = box_region(box, size);
        const cv::Mat local_rgb = rgb(window);
        model::Json local = fit_background(local_rgb, {0.0, 0.0, double(window.width), double(window.height)});
        if (white_backdrop(local))
            local["threshold"] = std::max(WHITE_THRESHOLD_MIN, number(local, "threshold"));
        const cv::Mat local_mask = background_mask(local_rgb, local);
        if (plain_photo_backdrop(local, local_rgb, local_mask)) {
            local_mask.copyTo(foreground(window));
            local_models.push_back({{"box", box}, {"background", local}});
        }
    }
    background["local_images"] = local_models;

    if (cv::countNonZero(alpha < 255) > 0) {
        background["refine_alpha_background"] = refine_alpha(foreground, alpha, background);
        source_type = "alpha";
    }

    cancelled(check);
    progress(2, 5, "分析图框、标题栏与产品轮廓");
    const bool reliable = reliable_fit(background);
    // A scanned line drawing holds no photographed subject: its views are drawn strokes, and taking a dense one
    // for a subject would skip the frame finder and keep the paper inside the view.
    PhotoFurniture photo = reliable && view.kind != "dxf" && !(view.kind == "photo" && line_art)
                               ? photo_furniture(rgb, foreground, hints.images)
                               : PhotoFurniture{cv::Mat::zeros(size, CV_8UC1), {}, cv::Mat::zeros(size, CV_8UC1), {}};
    cv::Mat auxiliary;
    std::vector<AuxiliaryBox> aux_boxes;
    std::vector<Box> suspects;
    if (!photo.subjects.empty() && (source_type == "photo" || source_type == "raster_pdf" || source_type == "alpha")) {
        auxiliary = cv::Mat::zeros(size, CV_8UC1);
    } else {
        FrameResult frame = frame_and_title(foreground, hints);
        auxiliary = frame.aux;
        aux_boxes = std::move(frame.boxes);
        suspects = std::move(frame.uncertain);
        for (const Box& subject : photo.subjects) {
            const cv::Rect r = box_region(subject, size);
            if (!r.empty())
                auxiliary(r).setTo(0);
        }
    }
    cv::max(auxiliary, photo.auxiliary, auxiliary);
    // Furniture of one kind, boxed with its reason.
    const auto set_apart = [&](const cv::Mat& mask, const char* reason) {
        if (cv::countNonZero(mask) == 0)
            return;
        cv::max(auxiliary, mask, auxiliary);
        aux_boxes.push_back({bounding_box(mask), reason});
    };
    set_apart(grain, GRAIN_REASON);
    set_apart(marks, COLOURED_MARK_REASON);
    set_apart(dust, DUST_REASON);
    aux_boxes.insert(aux_boxes.end(), photo.boxes.begin(), photo.boxes.end());
    cv::max(foreground, photo.protected_mask, foreground);
    cv::Mat protected_mask = photo.protected_mask;
    stage_image("furniture", auxiliary);
    cancelled(check);

    if (view.kind == "dxf") {
        try {
            const DimensionMask dimensions = dxf_dimension_mask(view, size, check);
            if (dimensions.count != 0) {
                cv::max(auxiliary, dimensions.mask, auxiliary);
                if (cv::countNonZero(dimensions.mask) > 0)
                    aux_boxes.push_back({bounding_box(dimensions.mask),
                                         "原 CAD 中 " + std::to_string(dimensions.count) +
                                             " 个明确尺寸／引线对象（保留交叉产品线）"});
            }
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception& e) {
            warnings.push_back(std::string("CAD 尺寸对象未能独立解析，已保留并使用页面轮廓辅助判断：") + e.what());
        }
    }
    // A dark body the picture's edge cuts through (a product and its shadow running off the frame) darkens the
    // edge's lines as a scanner's band does; it is a photographed subject, which is never background.
    std::vector<Box> bands;
    for (const Box& band : scan.bands)
        if (!subject_body(band, photo.protected_mask))
            bands.push_back(band);
    for (const Box& band : bands) {
        const cv::Rect r = box_region(band, size);
        if (!r.empty())
            auxiliary(r).setTo(255);
        aux_boxes.push_back({band, "连续扫描黑边（内侧为明亮纸张）"});
    }
    const PaperOutside outside = paper_outside(rgb, foreground, bands);
    if (outside.paper && cv::countNonZero(outside.outside) > 0) {
        cv::max(auxiliary, outside.outside, auxiliary);
        aux_boxes.push_back({*outside.paper, "倾斜纸张外的扫描黑角"});
    }

    // Only scans are straightened; a PDF page whose frame was confirmed is upright by construction. The turn is
    // kept only for a drawing's strokes: a photograph's is not looked for.
    double skew = 0.0;
    SheetTurn turn;
    if (view.kind != "dxf" && !(view.kind == "pdf" && hints.confirmed_frame) && line_art)
    {
        // The frame's rules give the turn where there is a frame; a sheet without one, its lines wherever they lie.
        skew = (turn = sheet_turn(foreground, check)).skew;
        if (skew == 0.0 && !hints.confirmed_frame)
            skew = page_turn(foreground, check);
    }
    // Dark bands along the edges alone make no scan of a sheet: a light tent's opening or a lens's vignette frames a
    // photograph the same way. Only strokes on paper make a sheet.
    if (line_art && (!bands.empty() || skew != 0.0))
        source_type = "scan";
    else
        skew = 0.0;
    cancelled(check);
    // The frame of a turned scan is found on the straightened page; the grouping then works there too, so that
    // its frame tests and the furniture it meets share one pixel grid (a rule turned back by nearest neighbour
    // leaves slivers that no mask drawn on the turned page covers).
    cv::Mat matrix, upright_furniture;
    std::vector<AuxiliaryBox> upright_frames;
    if (skew != 0.0) {
        matrix = straightening(skew, turn, size);
        cv::Mat content = foreground.clone();
        content.setTo(0, auxiliary != 0);
        const std::optional<Box> found = hints.confirmed_frame, found_inner = hints.frame_inner;
        const FrameResult extra =
            frame_and_title(turned(content, matrix, size), hints, turned(cv::Mat(size, CV_8UC1, cv::Scalar(255)), matrix, size));
        // A frame confirmed on the turned page is no longer in `content` to be found again: the grouping on the
        // straightened page still stands inside it.
        if (!hints.confirmed_frame && found && found_inner) {
            hints.confirmed_frame = straightened_frame(*found, matrix);
            hints.frame_inner = straightened_frame(*found_inner, matrix);
        }
        cv::max(auxiliary, turned(extra.aux, inverse_of(matrix), size), auxiliary);
        upright_furniture = extra.aux;
        upright_frames = extra.boxes;
        if (!extra.boxes.empty())
            aux_boxes.push_back({{0, 0, w, h}, "校正倾斜后识别的图框／标题栏"});
    }

    // A hole punched through the frame's rule was one piece with it when the marks were sought; the rule now
    // set apart as furniture, what is left of the hole beside it is a blot of its own.
    if (line_art) {
        const cv::Mat holes = solid_blots(foreground, stroke_width(foreground), auxiliary);
        set_apart(holes, COLOURED_MARK_REASON);
        kept_ink.setTo(0, holes);
    }

    const cv::Mat constraint = alpha.clone();
    cv::min(foreground, constraint, foreground);
    cv::min(protected_mask, constraint, protected_mask);
    hints.photographic_subjects = photo.subjects;
    hints.drawing_sheet = line_art;
    hints.sample_rgb = rgb;
    hints.dust = dust;
    // Faint bridges split a photograph's touching parts; a drawing's thin strokes are faint wherever they are.
    if (source_type == "photo" && reliable && !line_art) {
        const double threshold = number(background, "threshold");
        const double bridge = std::max(BRIDGE_FLOOR, BRIDGE_THRESHOLDS * threshold);
        cv::min(foreground, background_mask(rgb, with_threshold(background, bridge)), hints.separation_mask);
        // A body's faint stretch as thick as the body (a side the light leaves near the backdrop's tone) is no
        // bridge between two parts to cut along.
        cv::max(hints.separation_mask, broad_bodies(foreground), hints.separation_mask);
    }

    cancelled(check);
    progress(3, 5, "组合各视图及细小附件");
    GroupingResult grouped;
    // Only a picture may stand upside down: a drawing's own page is upright by construction.
    bool upside = false;
    const bool upright = !matrix.empty() && hints.text.empty() && hints.geometry.empty();
    if (upright) {
        const cv::Mat inverse = inverse_of(matrix);
        cv::Mat furniture = turned(auxiliary, matrix, size);
        cv::max(furniture, upright_furniture, furniture);
        for (Box& subject : hints.photographic_subjects)
            subject = turned_box(subject, matrix, size);
        // A new image: hints.sample_rgb shares the buffer of `rgb`, which warping in place would overwrite.
        cv::Mat upright_rgb;
        cv::warpAffine(rgb, upright_rgb, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(255, 255, 255));
        hints.sample_rgb = upright_rgb;
        hints.dust = turned(dust, matrix, size);
        const cv::Mat upright_ink = turned(foreground, matrix, size);
        grouped = grouping(upright_ink, furniture, hints, check);
        // A frame turned so little that the finder took its rules before the turn stands on the straightened page
        // all the same.
        std::optional<Box> before = largest_frame(aux_boxes, {});
        if (before)
            before = straightened_frame(*before, matrix);
        const std::optional<Box> frame_box = largest_frame(grouped.boxes, largest_frame(upright_frames, before));
        upside = raster && frame_box && upside_down(furniture & upright_ink, *frame_box);
        cv::max(auxiliary, turned(furniture, inverse, size), auxiliary);
        // The corners of an upright box turned back stand out beyond a tall view's ink by its height times the
        // turn's sine; the region keeps the box only as far as the view's own ink and its halo's reach: a wider
        // margin, whole pixels of the analysis image, reaches several of the picture's past the view into the dust
        // beside it once the picture is larger than the analysis size.
        cv::Mat ink = (foreground != 0) & (auxiliary == 0);
        if (!grouped.line_ends.empty())
            cv::max(ink, turned(grouped.line_ends, inverse, size), ink);
        for (std::size_t k = 0; k < grouped.regions.size(); ++k) {
            Box& box = grouped.regions[k].box;
            box = box_around_ink(turned_box(box, inverse, size), ink, HALO_REACH);
            if (k >= grouped.outlines.size() || grouped.outlines[k].empty())
                continue;
            // Nor further than the view's own ink: the turned box's corners may hold a close neighbour's.
            const Box own = turned_outline_box(grouped.outlines[k], inverse, HALO_REACH);
            const Box held{std::max(box[0], own[0]), std::max(box[1], own[1]), std::min(box[2], own[2]),
                           std::min(box[3], own[3])};
            if (held[0] < held[2] && held[1] < held[3])
                box = held;
        }
        for (AuxiliaryBox& removed : grouped.boxes)
            removed.box = turned_box(removed.box, inverse, size);
        for (Box& suspect : grouped.suspects)
            suspect = turned_box(suspect, inverse, size);
    } else {
        grouped = grouping(foreground, auxiliary, hints, check);
        const std::optional<Box> frame_box = largest_frame(grouped.boxes, largest_frame(aux_boxes, {}));
        upside = raster && frame_box && upside_down(auxiliary & foreground, *frame_box);
    }
    std::vector<Region> regions = std::move(grouped.regions);
    if (source_type == "photo" && reliable && !line_art)
        regions = apart_from_backdrop(std::move(regions), foreground, auxiliary, rgb, background,
                                      hints.photographic_subjects);
    // The regions were drawn about the strokes' cores, each with the grouping's margins of fixed pixels, which
    // reach far past the ink in the picture once it is several times the analysis size: each is narrowed to the
    // ink the grouping read, halo and all, and to the small marks taken as dust within those margins (the last
    // dash of a centre line is as small as a speck), so that no crop cuts it and none reaches past it by more than
    // the resampling's edge.
    if (!kept_ink.empty()) {
        const int reach = HALO_REACH;
        const cv::Mat kept = ((foreground != 0) & (auxiliary == 0)) | (dust != 0);
        for (Region& region : regions)
            region.box = box_around_ink(clamp_box(BoxF{double(region.box[0] - reach), double(region.box[1] - reach),
                                                       double(region.box[2] + reach), double(region.box[3] + reach)},
                                                  size),
                                        kept, RESAMPLED_EDGE);
    }
    if (!hints.weak_separators.empty())
        warnings.push_back(WEAK_SEPARATORS);
    aux_boxes.insert(aux_boxes.end(), grouped.boxes.begin(), grouped.boxes.end());
    suspects.insert(suspects.end(), grouped.suspects.begin(), grouped.suspects.end());
    if (source_type == "vector_pdf" || source_type == "mixed_pdf") {
        for (const BoxF& dimension : hints.dimensions)
            if (std::any_of(regions.begin(), regions.end(),
                            [&](const Region& r) { return contains(r.box, dimension, DIMENSION_SLACK); }))
                suspects.push_back(clamp_box(dimension, size));
        if (!hints.dimensions.empty())
            warnings.push_back(PDF_DIMENSIONS);
    }

    const Box page{0, 0, w, h};
    // A drawing sheet is no photograph with a busy backdrop: its frame and title block unsettle the paper's fit
    // and its grain may be heavy, yet its views stand apart on the paper.
    const bool complex_photo = source_type == "photo" && !line_art && busy_backdrop(background);
    if (complex_photo) {
        foreground = constraint.clone();
        regions = {Region{page, true, true}};
        suspects.push_back(page);
        warnings.push_back(COMPLEX_PHOTO);
    } else if (!reliable) {
        warnings.push_back(UNRELIABLE_PAPER);
    }
    if ((source_type == "photo" || source_type == "raster_pdf" || source_type == "mixed_pdf") && !complex_photo) {
        const double threshold = number(background, "threshold");
        const double strong_level = std::max(STRONG_FLOOR, STRONG_THRESHOLDS * threshold);
        const cv::Mat strong = background_mask(rgb, with_threshold(background, strong_level));
        const cv::Mat faint = (foreground != 0) & (strong == 0) & (auxiliary == 0);
        if (much_faint_ink(faint, foreground)) {
            suspects.push_back(bounding_box(faint));
            warnings.push_back(FAINT_PARTS);
        }
    }
    if (source_type == "photo" || source_type == "raster_pdf" || source_type == "mixed_pdf" || source_type == "scan")
        warnings.push_back(CHECK_LIGHT);
    if (regions.empty())
        warnings.push_back(NO_REGION);
    if (regions.size() > std::size_t(MAX_REGIONS) || grouped.crowded) {
        regions = {Region{page, true, true}};
        suspects = {page};
        warnings.push_back(TOO_MANY);
    }

    cancelled(check);
    progress(5, 5, "候选视图已就绪");
    ExtractionPlan plan;
    plan.view = view;
    plan.original_size = original;
    plan.sample = sample;
    if (!kept_ink.empty())
        cv::min(kept_ink, constraint, foreground);
    plan.foreground = foreground;
    plan.auxiliary = auxiliary;
    plan.background = std::move(background);
    plan.source_type = source_type;
    plan.regions = std::move(regions);
    plan.warnings = std::move(warnings);
    plan.uncertain_boxes = std::move(suspects);
    plan.auxiliary_boxes = std::move(aux_boxes);
    // A sheet standing upside down is turned upright with its straightening.
    plan.deskew = upside ? skew + 180.0 : skew;
    const auto extraction = view.meta.find("extraction");
    if (extraction != view.meta.end() && extraction->is_object()) {
        const auto remove = extraction->find("分离底色");
        plan.remove_background = remove != extraction->end() && remove->is_boolean() && remove->get<bool>();
    }
    plan.protected_mask = protected_mask;
    plan.grain = grain;
    if (!kept_ink.empty()) {
        plan.sheet_ink = plan.foreground;
        plan.paper_light = light;
    }
    return plan;
}

// An image of the upright page carried onto the picture, of `size`, through the page's placement and its lens
// (whose map, worked pixel by pixel, is made once for all the images carried).
class OntoPicture {
public:
    OntoPicture(const PagePlacement& page, cv::Size size) :
        page_(page), size_(size), lens_map_(page.lens == 0.0 ? cv::Mat() : picture_map(page)) {}
    cv::Mat operator()(const cv::Mat& from, int interpolation, int border) const
    {
        cv::Mat out;
        if (lens_map_.empty())
            cv::warpPerspective(from, out, page_.to_upright, size_, interpolation | cv::WARP_INVERSE_MAP, border,
                                cv::Scalar::all(0));
        else
            cv::remap(from, out, lens_map_, cv::noArray(), interpolation, border, cv::Scalar::all(0));
        return out;
    }

private:
    const PagePlacement& page_;
    cv::Size size_;
    cv::Mat lens_map_;
};

// Masks of the upright page carried back onto the picture by `onto`, each in place (an empty one stays empty).
// Masks of one size and type go four at once as the channels of one picture: each pixel takes its nearest
// source pixel whatever it holds, so the same pixels come out while the map's coordinates are worked once.
void mapped_back(std::initializer_list<cv::Mat*> masks, const OntoPicture& onto)
{
    const auto warp = [&](const cv::Mat& from) { return onto(from, cv::INTER_NEAREST, cv::BORDER_CONSTANT); };
    std::vector<cv::Mat*> group;
    for (cv::Mat* mask : masks) {
        if (mask->empty())
            continue;
        if (mask->type() != CV_8UC1 || (!group.empty() && mask->size() != group.front()->size()))
            *mask = warp(*mask);
        else
            group.push_back(mask);
    }
    for (std::size_t at = 0; at < group.size(); at += 4) {
        const std::size_t count = std::min<std::size_t>(4, group.size() - at);
        std::vector<cv::Mat> channels;
        for (std::size_t k = 0; k < count; ++k)
            channels.push_back(*group[at + k]);
        cv::Mat packed;
        cv::merge(channels, packed);
        cv::split(warp(packed), channels);
        for (std::size_t k = 0; k < count; ++k)
            *group[at + k] = channels[k];
    }
}

// The plan of the upright page given back in the picture's pixels: its masks and boxes carried back, the desk
// furniture, each region trimmed to the ink it holds (a box carried through the map grows at its corners). The
// views are cut from the picture, so their straightening takes the paper's own turn in it too.
ExtractionPlan on_picture(ExtractionPlan plan, const cv::Mat& sample, const PagePlacement& page)
{
    const cv::Size size = sample.size();
    cv::Mat back;
    cv::invert(page.to_upright, back);
    plan.sample = sample;
    const OntoPicture onto(page, size);
    mapped_back({&plan.foreground, &plan.sheet_ink, &plan.auxiliary, &plan.grain, &plan.protected_mask}, onto);
    plan.foreground.setTo(0, page.outside);
    if (!plan.sheet_ink.empty())
        plan.sheet_ink.setTo(0, page.outside);
    cv::max(plan.auxiliary, page.outside, plan.auxiliary);
    // The paper's light beyond the page (the desk) is the page's edge's: a cut-out reaching there keeps paper.
    if (!plan.paper_light.empty())
        plan.paper_light = onto(plan.paper_light, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Through a lens a box's sides bow: its corners and the middles of its sides carried back bound it.
    const auto carried = [&](const Box& box) {
        if (page.lens == 0.0)
            return turned_box(box, back, size);
        double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
        for (const double fx : {0.0, 0.5, 1.0})
            for (const double fy : {0.0, 0.5, 1.0}) {
                const cv::Point2d p = shown_at(page, {box[0] + fx * (box[2] - box[0]), box[1] + fy * (box[3] - box[1])});
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
        return clamp_box(BoxF{x0, y0, x1, y1}, size);
    };
    for (AuxiliaryBox& removed : plan.auxiliary_boxes)
        removed.box = carried(removed.box);
    plan.auxiliary_boxes.push_back({bounding_box(page.outside), DESK_REASON});
    for (Box& suspect : plan.uncertain_boxes)
        suspect = carried(suspect);
    const cv::Mat ink = (plan.foreground != 0) & (plan.auxiliary == 0);
    const int margin = HALO_REACH;
    for (Region& region : plan.regions)
        region.box = box_around_ink(carried(region.box), ink, margin);
    const double turn = model::round_half_even(page.turn, 2);
    if (std::abs(turn) >= SKEW_MIN)
        plan.deskew += turn;
    return plan;
}

// The analysis of `view` from `source` (its picture, RGBA) and `sample` (that at the analysis size), `raster` when
// its paper may lie on a desk or a scanner's bed.
ExtractionPlan analyze_picture(const model::View& view, const cv::Mat& source, const cv::Mat& sample, bool raster,
                               Hints hints, const Progress& progress, const Cancel& check)
{
    const cv::Size original = source.size(), size = sample.size();
    // The page: the paper of a raster picture (a photo, a scanned PDF page) is set upright before anything reads it,
    // at as many of the source's pixels as the analysis takes. Only a drawing sheet keeps that; any other picture is
    // analysed as it was taken.
    if (raster && sample.channels() == 4) {
        cv::Mat alpha;
        cv::extractChannel(sample, alpha, 3);
        const double enlarge = double(original.width) / size.width;
        const bool flat = cv::countNonZero(alpha < 255) == 0;
        const auto upright_plan = [&](const PagePlacement& page) {
            // The source first reduced to about the upright page's resolution (a linear warp reducing further
            // would drop thin lines between its samples), then its pixels mapped onto the picture's and upright.
            const std::array<cv::Point2f, 4>& c = page.corners;
            const double shown = std::max({cv::norm(c[1] - c[0]), cv::norm(c[3] - c[0]), cv::norm(c[2] - c[3]),
                                           cv::norm(c[2] - c[1])}) * enlarge;
            const double reduce = std::min(1.0, std::max(page.size.width, page.size.height) / shown);
            const cv::Size kept(std::max(1, int(std::lround(original.width * reduce))),
                                std::max(1, int(std::lround(original.height * reduce))));
            const cv::Mat from = kept == original ? source : kept == size ? sample
                                                   : model::resample(source, kept, model::Filter::lanczos);
            const double f = double(size.width) / from.cols, g = double(size.height) / from.rows;
            const cv::Mat to_picture = (cv::Mat_<double>(3, 3) << f, 0, 0.5 * f - 0.5, 0, g, 0.5 * g - 0.5, 0, 0, 1);
            cv::Mat upright;
            if (page.lens == 0.0) {
                cv::warpPerspective(from, upright, page.to_upright * to_picture, page.size, cv::INTER_LINEAR,
                                    cv::BORDER_REPLICATE);
            } else {
                std::vector<cv::Mat> map;
                cv::split(upright_map(page), map);
                map[0] = (map[0] + 0.5) / f - 0.5;
                map[1] = (map[1] + 0.5) / g - 0.5;
                cv::remap(from, upright, map[0], map[1], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            }
            stage_image("upright", upright);
            return analyze_page(view, upright, original, true, progress, check);
        };
        // The paper lies on a darker desk or bed, or within a lighter surround; of the two pages found, the larger is
        // read first: a print's white border about the photograph of a sheet is a strip of paper on the bed.
        std::array<std::vector<PagePlacement>, 2> found;
        if (flat) {
            PagesFound either = find_pages(model::flatten(sample), ANALYSIS_LIMIT, enlarge);
            found = {std::move(either.on_darker), std::move(either.in_lighter)};
        }
        const auto area = [&](bool lighter) {
            const std::vector<PagePlacement>& pages = found[lighter];
            return pages.empty() ? 0 : int(pages.front().outside.total()) - cv::countNonZero(pages.front().outside);
        };
        const bool lighter_first = area(true) > area(false);
        bool card = false;
        for (const bool lighter : {lighter_first, !lighter_first}) {
            const std::vector<PagePlacement>& pages = found[lighter];
            if (pages.empty())
                continue;
            const PagePlacement* page = &pages.front();
            stage_image("page", page->outside);
            cancelled(check);
            ExtractionPlan plan = upright_plan(*page);
            if (plan.background.contains("grain_level"))
                return on_picture(std::move(plan), sample, *page);
            // Paper that holds a photographed subject and no drawing is a card under a product: the picture is a
            // photograph of it. Paper found where only the whole picture reads as a sheet holds none, and a body
            // darker than the backdrop about it (a podium, a box) is no card.
            if (!lighter)
                card = !plan.protected_mask.empty() && cv::countNonZero(plan.protected_mask) > 0;
        }
        return analyze_page(view, sample, original, false, progress, check, card, std::move(hints));
    }
    return analyze_page(view, sample, original, false, progress, check, false, std::move(hints));
}

}  // namespace

ExtractionPlan analyze_view(const model::View& view, const Progress& progress, const Cancel& check)
{
    cancelled(check);
    const cv::Mat taken = model::source_image(view);
    const cv::Size original = taken.size();
    const cv::Size size = analysis_size(original);
    // A picture whose paper may lie on a desk or a scanner's bed: a photo, or a PDF page that holds only a scan.
    Hints hints = native_hints(view, size, check);
    const bool raster = view.kind == "photo" || (view.kind == "pdf" && source_type_of(view, hints) == "raster_pdf");
    // A sheet whose paper was cut away is read on white paper; a scan made in black-and-white mode is read as the
    // grey page it stands for, at its own pixels.
    const std::optional<cv::Mat> laid = raster ? paper_behind(taken) : std::nullopt;
    const std::optional<cv::Mat> bilevel = raster ? bilevel_as_grey(laid ? *laid : taken) : std::nullopt;
    const cv::Mat& source = bilevel ? *bilevel : laid ? *laid : taken;
    const cv::Mat sample = size != original ? model::resample(source, size, model::Filter::lanczos) : source;
    ExtractionPlan plan = analyze_picture(view, source, sample, raster, std::move(hints), progress, check);
    // The plan keeps the picture as the user sees it: a page cut out already is told by its see-through paper.
    if (laid)
        plan.sample = size != original ? model::resample(taken, size, model::Filter::lanczos) : taken;
    return plan;
}

ExtractionPlan analyze_current_view(const model::Project& project, const model::View& view,
                                    const Progress& progress, const Cancel& check)
{
    if (!model::has_edits(view))
        return analyze_view(view, progress, check);
    model::Draft draft = model::make_draft(project, view);
    ExtractionPlan plan = analyze_view(draft.view, progress, check);
    plan.edit_parent = view;
    plan.edit_current = draft.current;
    plan.edit_restore = draft.restore;
    return plan;
}

}  // namespace korvex::extraction
