/*
 * Reassigns the standard roles of linked views when another view becomes the front, and turns each
 * picture to match. Each role is a frame of two vectors: the direction its face points and the
 * direction that is up in its picture. role_mapping builds the new set of frames from the chosen
 * front and top and pairs old and new by equal normal. rebase_plan checks the user's assignments
 * and lists the changes without touching anything; apply_rebase then carries them out on the
 * project.
 */
#include "app/output/view_link.h"

#include "app/model/design_state.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace korvex::output {
namespace {

constexpr std::array<std::string_view, 3> KINDS{"dxf", "pdf", "photo"};
// The order up_options lists its choices in.
constexpr std::array<std::string_view, 6> UP_ORDER{"俯视图", "仰视图", "后视图", "主视图", "左视图", "右视图"};

int role_index(std::string_view role)
{
    const auto found = std::find(ROLES.begin(), ROLES.end(), role);
    // -1 also covers the empty string, which is how a view without a role is refused further on.
    return found == ROLES.end() ? -1 : int(found - ROLES.begin());
}

const std::array<Frame, 6>& base()
{
    // Built once. Entry i belongs to ROLES[i], so the order in frames() and in ROLES must stay the
    // same.
    static const std::array<Frame, 6> frames_of_standard = frames();
    return frames_of_standard;
}

// The clockwise angle in the picture from its top to `new_up`, for the picture's own frame: exact for the
// axis-aligned vectors of a plan.
int turn_to(const Vec3& new_up, const Frame& old)
{
    const int along_up = dot(new_up, old.up);
    // up × normal is the picture's right-hand side. new_up must be perpendicular to the normal;
    // then, with 0 and 180 excluded, it points right (90) or left (-90).
    const int along_right = dot(new_up, cross(old.up, old.normal));
    if (along_up == 1)
        return 0;
    if (along_up == -1)
        return 180;
    return along_right > 0 ? 90 : -90;
}

// (angle + turn + 180) floor-modulo 360, minus 180.
double turned(double angle, int rotation)
{
    // The result lies from -180 up to but not including 180: 170 + 90 becomes -100, and 90 + 90
    // becomes -180. fmod keeps the sign of a negative sum, hence the correction below.
    double m = std::fmod(angle + rotation + 180.0, 360.0);
    if (m < 0)
        m += 360.0;
    return m - 180.0;
}

model::Json number(double value)
{
    // Whole angles are stored as integers, 90 rather than 90.0. The bound keeps infinity and huge
    // values away from the integer cast.
    return std::floor(value) == value && std::abs(value) < 1e15 ? model::Json(std::int64_t(value)) : model::Json(value);
}

}  // namespace

Vec3 neg(const Vec3& v)
{
    return {-v[0], -v[1], -v[2]};
}

int dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::array<Frame, 6> frames(const Vec3& front, const Vec3& up)
{
    // For front (1,0,0) and up (0,0,1) this is (0,1,0). The last two frames face along up, so up
    // cannot be their picture's top; they take the front axis instead.
    const Vec3 right = cross(up, front);
    return {{{front, up}, {neg(front), up}, {neg(right), up}, {right, up}, {up, neg(front)}, {neg(up), front}}};
}

bool eligible(const model::View& view)
{
    return std::find(KINDS.begin(), KINDS.end(), view.kind) != KINDS.end() &&
           !model::is_true(model::record_entry(view.meta, "source_only"));
}

std::vector<std::string_view> up_options(std::string_view front_role)
{
    std::vector<std::string_view> options;
    const int front = role_index(front_role);
    if (front < 0)
        return options;
    // A zero product means perpendicular, so the front role and its opposite drop out and four
    // choices remain. The index is not checked here: each name in UP_ORDER must also be in ROLES.
    for (std::string_view role : UP_ORDER)
        if (dot(base()[std::size_t(role_index(role))].normal, base()[std::size_t(front)].normal) == 0)
            options.push_back(role);
    return options;
}

std::array<RoleTurn, 6> role_mapping(std::string_view front_role, std::string_view up_role)
{
    const int front = role_index(front_role);
    if (front < 0)
        throw UserError("请先选择新主视图原来对应的视图类型。");
    const std::vector<std::string_view> options = up_options(front_role);
    if (std::find(options.begin(), options.end(), up_role) == options.end())
        throw UserError("新主视方向与上方必须选择不同的轴向。");
    // The new frames are written in the old coordinates, which is what lets old and new normals be
    // compared directly.
    const std::array<Frame, 6> next =
        frames(base()[std::size_t(front)].normal, base()[std::size_t(role_index(up_role))].normal);
    std::array<RoleTurn, 6> mapping;
    for (std::size_t old = 0; old < ROLES.size(); ++old) {
        const Frame& frame = base()[old];
        // Both sets cover the same six directions, so each old frame finds one partner. With entry
        // 4 as the new front and entry 1 as the top, entry 0 moves to slot 5 unturned, while entry
        // 3 keeps its slot and turns by 90.
        for (std::size_t n = 0; n < next.size(); ++n)
            if (next[n].normal == frame.normal) {
                mapping[old] = {ROLES[n], turn_to(next[n].up, frame)};
                break;
            }
    }
    return mapping;
}

std::vector<PlanEntry> rebase_plan(const std::vector<model::View>& views, std::string_view anchor_uid,
                                   const Assignments& assignments, std::string_view up_role)
{
    // The keys point into the views' own uid strings, so views must outlive the map.
    std::map<std::string_view, const model::View*> by_uid;
    for (const model::View& view : views)
        by_uid.emplace(view.uid, &view);
    const auto anchor_found = by_uid.find(anchor_uid);
    if (anchor_found == by_uid.end() || !eligible(*anchor_found->second))
        throw UserError("请选择一张已提取的DXF、PDF视图或照片。");
    const model::View& anchor = *anchor_found->second;

    std::string front_role;
    for (const auto& [uid, role] : assignments)
        if (uid == anchor_uid) {
            // The anchor's own assignment names the new front. If it is absent or has no role, the
            // empty string makes role_mapping refuse.
            front_role = role.value_or(std::string());
            break;
        }
    const std::array<RoleTurn, 6> mapping = role_mapping(front_role, up_role);

    std::vector<PlanEntry> plan;
    std::set<std::string> used;
    for (const auto& [uid, role] : assignments) {
        // No role means the view does not take part: it is neither checked nor changed.
        if (!role)
            continue;
        const auto found = by_uid.find(uid);
        if (found == by_uid.end() || found->second->group != anchor.group || !eligible(*found->second))
            throw UserError("关联范围只能包含同一产品组内的二维视图。");
        const int index = role_index(*role);
        if (index < 0)
            throw UserError("原视图类型无效。");
        // Two views with one old role would both receive the same new role.
        if (!used.insert(*role).second)
            throw UserError("“" + *role + "”重复：每个原视图类型请选择一张，其他版本可设为“不参与”。");
        const model::View& view = *found->second;
        const RoleTurn& turn = mapping[std::size_t(index)];
        plan.push_back({view.uid, view.name, *role, std::string(turn.role), turn.rotation, view.angle,
                        turned(view.angle, turn.rotation)});
    }
    return plan;
}

std::vector<PlanEntry> apply_rebase(model::Project& project, std::string_view anchor_uid,
                                    const Assignments& assignments, std::string_view up_role)
{
    // Planned before the checkpoint, so a refused assignment leaves the project as it was, with no
    // checkpoint added.
    const std::vector<PlanEntry> plan = rebase_plan(project.views, anchor_uid, assignments, up_role);
    project.checkpoint();
    // One token for the whole run, so the records of views changed together can be recognised.
    const std::string action = model::token();
    for (const PlanEntry& entry : plan) {
        // The result needs no end check: the plan's uids were taken from these same views.
        const auto view = std::find_if(project.views.begin(), project.views.end(),
                                       [&entry](const model::View& v) { return v.uid == entry.uid; });
        view->name = entry.name;
        view->angle = entry.angle;
        // Name and angle are now calculated, so earlier confirmations no longer apply to them.
        view->confirmed = false;
        view->direction_confirmed = false;
        model::Json record = model::Json::object();
        record["action"] = action;
        record["anchor_uid"] = std::string(anchor_uid);
        record["up_role"] = std::string(up_role);
        record["uid"] = entry.uid;
        // Taken from the plan because the view's own name has already been overwritten above.
        record["old_name"] = entry.old_name;
        record["old_role"] = entry.old_role;
        record["name"] = entry.name;
        record["rotation"] = entry.rotation;
        record["old_angle"] = number(entry.old_angle);
        record["angle"] = number(entry.angle);
        if (!view->meta.is_object())
            view->meta = model::Json::object();
        // Replaces the record of an earlier rebase, so a view carries only its latest one.
        view->meta["view_rebase"] = std::move(record);
    }
    return plan;
}

}  // namespace korvex::output
