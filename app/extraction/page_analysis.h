// app/extraction/page_analysis.h
// The one call that analyses a source view: paper, native evidence, furniture, skew and grouping, all on a
// reduced analysis image, proposed as a plan for review. The project and the view are never changed.
#pragma once

#include "app/extraction/extraction_plans.h"
#include "app/model/project.h"
#include "app/model/view.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

inline constexpr int ANALYSIS_LIMIT = 1600;
inline constexpr int MAX_REGIONS = 60;

// The analysis size of an image: its own when it fits in ANALYSIS_LIMIT x ANALYSIS_LIMIT, else the longer side
// ANALYSIS_LIMIT and the shorter the whole number closest to the exact ratio (at least 1).
cv::Size analysis_size(cv::Size original);

// Reports steps 1, 2, 3 and 5 of 5; polls `check` between stages (ANALYSIS_CANCELLED).
ExtractionPlan analyze_view(const model::View& view, const Progress& progress = NO_PROGRESS,
                            const Cancel& check = NEVER_CANCEL);

// An edited view is analysed as a draft of its current pixels, and the plan remembers the view and the pixels.
ExtractionPlan analyze_current_view(const model::Project& project, const model::View& view,
                                    const Progress& progress = NO_PROGRESS, const Cancel& check = NEVER_CANCEL);

}  // namespace korvex::extraction
