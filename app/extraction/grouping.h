// app/extraction/grouping.h
// From the cleaned ink of one page to its candidate views: every major component founds a view, and small parts
// join it only on positive evidence (enclosure, nearness as a satellite, a shared native path).
#pragma once

#include "app/extraction/boxes.h"
#include "app/extraction/native_hints.h"
#include "app/extraction/extraction_plans.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

inline constexpr const char* TEXT_LINE_REASON = "产品范围外的 PDF 文字／图名";
inline constexpr const char* RAIL_REASON = "已确认图框边缘的独立残线／分区栏";
inline constexpr const char* RULE_SLIVER_REASON = "图框／标题栏线旁的压缩残线";
inline constexpr const char* STRAY_MARK_REASON = "图框内远离视图的细小残迹";
inline constexpr const char* TEXT_ROW_REASON = "图框内的注释文字行";
inline constexpr const char* FIGURE_LABEL_REASON = "视图旁的图号文字（如“图1”）";
inline constexpr const char* LONE_STROKE_REASON = "独立的单根线条（如扫描玻璃上的毛发）";
inline constexpr const char* TABLE_REASON = "图纸上的文字表格（如明细栏）";
inline constexpr const char* SOLID_REASON = "图纸上的实心物体（如标签带、磁铁）";
inline constexpr const char* CORNER_MARK_REASON = "图框角落的独立符号（如表面粗糙度标注）";

struct GroupingResult {
    std::vector<Region> regions;      // one per view, in reading order
    std::vector<AuxiliaryBox> boxes;  // furniture removed here
    std::vector<Box> suspects;        // content placed without confidence
    bool crowded = false;             // too many pieces to weigh: the page is one region
    cv::Mat line_ends;                // 255 on the specks of dust that end a view's lines; empty when none
    // With each region, the convex hull of its own ink (its pieces, those nested in it, the dots ending its lines):
    // turned back to a turned picture, a region's box reaches past its ink and may take a neighbour's. Empty
    // where a region stands for the whole page.
    std::vector<std::vector<cv::Point>> outlines;
};

// `mask` (8-bit, any nonzero is ink) is not changed. `auxiliary`, the furniture mask of the same size, grows in
// place by the removed text lines and excluded components; hints.weak_separators is replaced. A page with no
// ink gives no region. `check` is polled while the pieces are weighed (Interrupted(ANALYSIS_CANCELLED)).
GroupingResult grouping(const cv::Mat& mask, cv::Mat& auxiliary, Hints& hints, const Cancel& check = NEVER_CANCEL);

// A hollow component about the confirmed frame's field: its box reaches the frame's inner rules (its outer ones
// when no inner ones are known) on every side, to within a rule's remnant zone (REMNANT_ZONE of `stroke`, the
// ink's mean breadth), and fewer than 5 % of its own pixels lie inside those rules, that zone within. False
// without a confirmed frame.
bool frame_is_shell(const Component& item, const cv::Mat& labels, const Hints& hints, double stroke);

}  // namespace korvex::extraction
