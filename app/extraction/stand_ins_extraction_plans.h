// app/extraction/stand_ins_extraction_plans.h
// stand-in: the candidate-view record and the plan of the extraction plans, declared here until the plans
// module exists; its own issue moves them there.
#pragma once

#include "app/extraction/boxes.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvex::extraction {

// One candidate view in analysis pixels; only enabled regions are cut out, uncertain ones are shown as doubtful.
struct Region {
    Box box{};
    bool enabled = true;
    bool uncertain = false;
    bool operator==(const Region&) const = default;
};

// What page analysis proposes for one source view, in analysis pixels, for the user to review.
struct ExtractionPlan {
    model::View view;
    cv::Size original_size;
    cv::Mat sample;      // the analysis image, RGBA
    cv::Mat foreground;  // 8-bit
    cv::Mat auxiliary;   // page furniture, 8-bit
    model::Json background = model::Json::object();
    std::string source_type;
    std::vector<Region> regions;
    std::vector<std::string> warnings;
    std::vector<Box> uncertain_boxes;
    std::vector<AuxiliaryBox> auxiliary_boxes;
    double deskew = 0.0;
    bool remove_background = false;
    cv::Mat protected_mask;
    bool remove_auxiliary = true;
    bool correct_skew = true;
    bool enabled = true;
    // Only on a plan made from an edited view.
    std::optional<model::View> edit_parent;
    cv::Mat edit_current;
    cv::Mat edit_restore;
};

}  // namespace korvex::extraction
