// app/extraction/materialize.h
// Accepted plans into new views: every enabled region of every enabled plan becomes a complete view at the
// page's own resolution (or re-rendered from the PDF), and the views join the project in one undoable step.
#pragma once

#include "app/extraction/extraction_plans.h"
#include "app/model/project.h"
#include "app/model/view.h"
#include "platform/job.h"

#include <set>
#include <string>
#include <vector>

namespace korvex::extraction {

inline constexpr const char* EXTRACTION_REMINDER = "自动提取结果，请对照原图核对产品细节、方向和比例";

struct ExtractionResult {
    std::vector<model::View> views;        // in the order of the enabled regions
    std::set<std::string> source_uids;     // the pages they were cut from
};

// The region box in pixels of the page's full image: the analysis box scaled by original / analysis size and
// clamped, starts rounded down and ends up. [100, 50, 400, 300] of 1600 x 1131 in 4961 x 3508 -> [310, 155, 1241, 931].
Box source_box(const Box& analysis_box, cv::Size analysis, cv::Size original);

// Makes the views without touching the project's views; writes their files into the work folder. A failure or
// a cancel (ANALYSIS_CANCELLED) removes every file this call wrote and passes on. Refuses
// "请至少保留一个提取范围", "提取范围过小，请重新框选" and
// "提取范围中没有保留的产品像素，请调整范围或使用恢复画笔".
ExtractionResult materialize_plans(const model::Project& project, const std::vector<ExtractionPlan>& plans,
                                   const Progress& progress = NO_PROGRESS, const Cancel& check = NEVER_CANCEL);

// One checkpoint, then the new views take the project's 2D background, the source pages are unselected and
// marked source_only, and the views are appended. Returns the views as added.
std::vector<model::View> commit_extraction(model::Project& project, ExtractionResult result);

}  // namespace korvex::extraction
