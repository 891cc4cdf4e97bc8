// app/extraction/extraction_plans.h
// What page analysis proposes for one source page and the user reviews: the plan and its candidate views, the
// effective review mask, the summary stored on extracted views, region previews, range templates and strokes.
#pragma once

#include "app/extraction/boxes.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::extraction {

struct TypeName {
    std::string_view key;
    std::string_view label;
};

// Source types of a page in the order the user sees them, with the label written into extraction records.
inline constexpr std::array<TypeName, 7> TYPE_NAMES{{
    {"vector_pdf", "矢量 PDF"},
    {"dxf", "DXF 矢量图纸"},
    {"mixed_pdf", "混合 PDF（含位图与矢量）"},
    {"raster_pdf", "图片式 PDF"},
    {"scan", "扫描／纸张图像"},
    {"photo", "照片／图片"},
    {"alpha", "已有透明背景图片"},
}};

// The label of a source type; ProgrammingError for a key page analysis never makes.
std::string_view type_label(std::string_view source_type);

inline constexpr const char* EXTRACTION_VERSION = "0.56";

// One candidate view in analysis pixels; only enabled regions are cut out, uncertain ones ask for a check.
struct Region {
    Box box{};
    bool enabled = true;
    bool uncertain = false;
    bool operator==(const Region&) const = default;
};

// One review brush stroke: {"mode": "erase" | "restore", "points": [[x, y], ...], "radius": r}, analysis pixels.
using Stroke = model::Json;

// One analysed page, in analysis pixels. Copies are deep for the lists; cv::Mat members share pixels until
// cloned, and nothing here writes into them.
struct ExtractionPlan {
    model::View view;
    cv::Size original_size;
    cv::Mat sample;      // the analysis image, RGBA
    cv::Mat foreground;  // 8-bit, 255 product ink
    cv::Mat auxiliary;   // 8-bit, page furniture where above 0
    model::Json background = model::Json::object();
    std::string source_type;
    std::vector<Region> regions;
    std::vector<std::string> warnings;
    std::vector<Box> uncertain_boxes;
    std::vector<AuxiliaryBox> auxiliary_boxes;
    std::vector<Stroke> strokes;
    bool remove_background = false;
    bool remove_auxiliary = true;
    double deskew = 0.0;  // degrees counter-clockwise that straighten the page
    bool correct_skew = true;
    bool enabled = true;
    cv::Mat protected_mask;  // 8-bit or empty: ink native separation must keep
    // 8-bit or empty: the paper's grain, which analysis also marks in `auxiliary` to keep it out of the views'
    // grouping. It is paper, not furniture: while the paper is kept, cleaning furniture leaves it in place
    // rather than punching it out as holes; separating the background removes it with the paper.
    cv::Mat grain;
    // 8-bit or empty: what analysis decided is the drawn ink of a drawing sheet (strokes, faint lines, dots; not
    // the paper's grain, nor specks it dropped), at analysis resolution. Separating the background keeps, at the
    // view's own resolution, only the ink this mask holds, so a view shows what its proposal showed. Empty for
    // pages that are no drawing sheet: a photograph keeps every detail its background model finds.
    cv::Mat sheet_ink;
    // CV_8UC3 or empty: a drawing sheet's paper light at each analysis pixel, as the analysis divided it out. The
    // cut-out reads ink against it and paints kept paper with it.
    cv::Mat paper_light;
    // Only on a plan made from an edited view.
    std::optional<model::View> edit_parent;
    cv::Mat edit_current;
    cv::Mat edit_restore;

    // The effective keep mask: foreground or all, furniture (but the grain of kept paper) cleared, strokes painted,
    // capped by the sample's alpha.
    cv::Mat mask() const;
    // The summary stored on extracted views under meta "extraction", before the per-region entries.
    model::Json record() const;
    // The straightening angle materialising applies: deskew when correct_skew, else 0.
    double straightening() const { return correct_skew ? deskew : 0.0; }
    // The paper's colour behind `box` (analysis pixels) as the background model measured it, for views that keep
    // their paper: none when the background is separated, for an image with transparency, or without a model.
    std::optional<model::Rgb> paper_color(const Box& box) const;
};

// What of a scanned drawing sheet's paper its views keep while the background is not separated, as page analysis
// measured it on the paper: "颗粒" (grain), "明暗不均" (uneven light), then the paper's colour: "偏黄", "偏绿",
// "偏蓝" or "偏红" for tinted paper (cream reads as yellow), else "偏灰" for paper far from white; in this order.
// Empty for a clean white sheet and for pages that are no scanned drawing sheet.
std::vector<std::string_view> visible_paper(const ExtractionPlan& plan);

// The enabled regions (indices) whose drawn ink the furniture cleaning would take almost wholly: of what the region
// keeps with the cleaning off, no more than a tenth stays with it on. Empty while the cleaning is off.
std::vector<int> emptied_by_cleaning(const ExtractionPlan& plan);

// A plan whose pixels are cloned too, sharing nothing with `plan`.
ExtractionPlan deep_copy(const ExtractionPlan& plan);

// The region as it will look as a view, composited on white: an RGB image.
cv::Mat region_preview(const ExtractionPlan& plan, const Region& region);

// Copies the ranges of `source` onto `target` scaled to its analysis size, all marked uncertain, and notes it in
// the target's warnings. Pages whose aspect ratios differ by more than 2.5 % are refused with
// "页面宽高比不同，未套用范围；请单独调整该页" and the target stays as it was.
void apply_template(const ExtractionPlan& source, ExtractionPlan& target);

inline constexpr const char* TEMPLATE_WARNING =
    "已套用同版式框选范围；本页底色独立分析，未复制其他页的产品遮罩或画笔，请逐页核对。";

// The largest brush radius drawn, in mask pixels. OpenCV draws lines up to 32767 pixels thick; a stroke drawn far
// zoomed out can ask for more, and a disc this large already covers any mask we make.
inline constexpr int MAX_STROKE_RADIUS = 16000;

// Paints one stroke into an 8-bit mask in place: 255 for "restore", 0 otherwise. A point (x, y) lands at
// ((x - ox) * sx, (y - oy) * sy); the radius is scaled by the mean of sx and sy, at least 1.
void draw_stroke(cv::Mat& mask, const Stroke& stroke, std::pair<double, double> scale = {1.0, 1.0},
                 std::pair<double, double> offset = {0.0, 0.0});

}  // namespace korvex::extraction
