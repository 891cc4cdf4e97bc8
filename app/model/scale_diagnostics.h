// app/model/scale_diagnostics.h
// Scalar-only comparisons of a product group's views and its scale report; never edits a view.
#pragma once

#include "app/model/mapping_fit.h"
#include "app/model/scale_types.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {

// The text of a product axis.
inline constexpr std::array<std::string_view, 3> LABELS{"宽度", "高度", "深度"};

// Preferred anchor views per product axis, best first.
inline constexpr std::array<std::array<std::string_view, 4>, 3> PRIORITY{{
    {"主视图", "后视图", "俯视图", "仰视图"},
    {"主视图", "后视图", "左视图", "右视图"},
    {"左视图", "右视图", "俯视图", "仰视图"},
}};

// Two finite members above 0.
bool valid_size(const ContentSize* size);
// Finite and above 0.
bool valid_factor(const double* value);

// The views with a standard name, not rendered from a model (kind "step"), with a valid size and, when factors
// are given, a valid factor; in input order.
ViewList eligible_views(const ViewList& views, const Sizes& sizes, const Factors* factors = nullptr);

// One image direction of a view against the anchor view showing the same product axis.
struct ComparisonDetail {
    std::string image_dimension;  // "宽度" or "高度"
    int image_direction = 0;
    int axis = 0;
    std::string product_dimension;
    double observed_pixels = 0;  // view length times its factor
    double expected_pixels = 0;  // anchor length for the same axis times the anchor's factor
    double signed_error = 0;     // observed / expected - 1
    std::string anchor_uid;
    std::string anchor_name;
    bool bridged = true;  // the anchor is not the reference view
};

struct ViewComparison {
    std::vector<ComparisonDetail> details;  // image width first; one or two
    std::size_t worst = 0;                  // index into details of the first largest |signed_error|
    std::optional<std::string> reference_uid;
    std::string reference_name;  // "" when no eligible view has the reference uid

    const ComparisonDetail& worst_detail() const { return details.at(worst); }
};

// Every eligible view against its anchor per image direction (optionally only the one showing `product_axis`).
UidMap<ViewComparison> comparisons(const ViewList& views, const Sizes& sizes, const Factors& factors,
                                   const std::optional<std::string>& reference_uid, const Swaps& swapped = {},
                                   std::optional<int> product_axis = std::nullopt);

struct AxisSpread {
    double spread = 0;  // largest / smallest scaled length - 1
    std::string low_uid;
    std::string high_uid;
    std::string low_name;
    std::string high_name;
    int count = 0;
};

struct ScaleDiagnosis {
    UidMap<ViewComparison> records;
    std::map<int, AxisSpread> axis_spreads;  // only axes shown by two or more eligible views
    std::vector<std::string> invalid;        // participating views without valid size or factor
    std::optional<MappingFit> model;
    std::string status;  // "unverified", "compatible" or "conflict"
    UidMap<std::vector<std::string>> source_risks;  // uid -> pdf_placement risks
};

// The scale report of a group at its current factors. Participants are the views with a factor entry, a standard
// name and not from a model. Without `model` the fit is run on the eligible views; its user errors leave none.
ScaleDiagnosis diagnose(const ViewList& views, const Sizes& sizes, const Factors& factors,
                        const std::optional<std::string>& reference_uid, const Swaps& swapped = {},
                        const std::optional<MappingFit>& model = std::nullopt);

}  // namespace korvex::model
