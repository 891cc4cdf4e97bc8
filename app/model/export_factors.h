// app/model/export_factors.h
// How much the export enlarges each view: views with evidence of one common scale leave with one output scale,
// within their own limits and the usable output area, honouring each group's output size mode.
#pragma once

#include "app/model/settings.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

namespace korvex::model {

// A view's content box in its processed image and the largest factor it may take on its own.
struct ExportBound {
    cv::Rect box;
    double limit = 1.0;
};

// uid -> output pixels per processed-image pixel, for every view; `bounds` holds one entry per view. Views
// share a bucket, and so one output density, by group and evidence: a common scale key, the group's paper
// coordinates or source pixels for standard views, or alone. Fails with "视图比例参数无效，请重新核对同组比例"
// for a density that is not finite and positive, and with clean_size's errors for a bad group size record.
std::map<std::string, double> export_factors(const std::vector<View>& views, const std::vector<ExportBound>& bounds,
                                             const Settings& settings, const Json& output_sizes = Json::object());

// The groups whose selected standard views (not source pages), two or more, lack one shared non-page scale key
// with a non-zero px_per_unit; in the order of their first such view.
std::vector<std::string> unverified_groups(const std::vector<View>& views);

}  // namespace korvex::model
