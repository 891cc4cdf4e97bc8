// app/output/view_link.h
// Rebasing the six orthographic views of one product group onto another existing picture as the new main
// view: which name each picture takes and how far it must turn (positive counter-clockwise). Only names,
// angles, review flags and one meta entry change; no pixel is touched and no geometry is reconstructed.
#pragma once

#include "app/model/view.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::output {

// Directions in the product's coordinates; exact, so frames compare by value.
using Vec3 = std::array<int, 3>;
Vec3 neg(const Vec3& v);
int dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);

// `normal` points from the product to the viewer of a view, `up` is what its picture shows at the top.
struct Frame {
    Vec3 normal;
    Vec3 up;
    bool operator==(const Frame&) const = default;
};

// The six orthographic roles: the standard names without 立体图.
inline constexpr std::array<std::string_view, 6> ROLES{
    model::STANDARD[0], model::STANDARD[1], model::STANDARD[2], model::STANDARD[3], model::STANDARD[4],
    model::STANDARD[5]};

// The frames of the six roles, in ROLES order, for a main view whose frame is (front, up).
std::array<Frame, 6> frames(const Vec3& front = {0, -1, 0}, const Vec3& up = {0, 0, 1});

// Drawings, PDF pages and photos may be linked; model renders and source pages may not.
bool eligible(const model::View& view);

// The old roles whose side may become the new top when `front_role` becomes the main view; empty for
// anything that is no role. 俯视图 -> 后视图, 主视图, 左视图, 右视图.
std::vector<std::string_view> up_options(std::string_view front_role);

struct RoleTurn {
    std::string_view role;  // the picture's new name
    int rotation = 0;       // 0, 90, -90 or 180
};
// For each old role in ROLES order its new role and turn. Throws UserError when the two roles cannot frame
// a main view.
std::array<RoleTurn, 6> role_mapping(std::string_view front_role, std::string_view up_role);

// View uid -> the picture's old role, or none when it does not take part; in plan order.
using Assignments = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct PlanEntry {
    std::string uid;
    std::string old_name;
    std::string old_role;
    std::string name;
    int rotation = 0;
    double old_angle = 0;
    double angle = 0;  // in [-180, 180)
    bool operator==(const PlanEntry&) const = default;
};

// The new names and angles of the assigned views; changes nothing. Throws UserError with the sentence of the
// first refusal.
std::vector<PlanEntry> rebase_plan(const std::vector<model::View>& views, std::string_view anchor_uid,
                                   const Assignments& assignments, std::string_view up_role);

// Applies the plan to the project's own views under one undo step and returns it; a refusal comes before the
// checkpoint. Each changed view gets the record `meta.view_rebase`.
std::vector<PlanEntry> apply_rebase(model::Project& project, std::string_view anchor_uid,
                                    const Assignments& assignments, std::string_view up_role);

}  // namespace korvex::output
