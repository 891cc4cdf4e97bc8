/*
 * Keeps a view's edits as a list in `meta.edit_steps`, where a step names the image files of its
 * result and its restore layer. Appending writes the pixels before the record and folds the
 * pending `angle` into the step's rotation; popping removes the last step and gives that angle
 * back. Both withdraw `confirmed`.
 */
#include "app/model/edit_history.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "platform/errors.h"

namespace korvex::model {

namespace {

const Json& empty_list()
{
    static const Json empty = Json::array();
    return empty;
}

double number_or_zero(const Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first, because `cv::norm` raises an error on arrays that differ
    // in them.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

const Json& steps(const View& view)
{
    const auto it = view.meta.find("edit_steps");
    return it != view.meta.end() && it->is_array() ? *it : empty_list();
}

bool has_edits(const View& view)
{
    const auto perspective = view.meta.find("perspective");
    const bool has_perspective = perspective != view.meta.end() && !perspective->is_null() && !perspective->empty();
    return !steps(view).empty() || view.crop.has_value() || (view.mask && !view.mask->empty()) ||
           (view.repair && !view.repair->empty()) || view.angle != 0 || has_perspective;
}

double current_rotation(const View& view)
{
    const Json& list = steps(view);
    // A step's rotation is already the total up to it, so only the last one counts: 30 stored and
    // 15 pending give 45.
    return (list.empty() ? 0.0 : number_or_zero(list.back(), "rotation")) + view.angle;
}

Json append_edit(const Project& project, View& view, const cv::Mat& current, const cv::Mat& restore,
                 const std::string& operation, const Json& details)
{
    const cv::Mat result = to_rgba(current);
    const cv::Mat reservoir = to_rgba(restore);
    if (result.size() != reservoir.size())
        throw UserError("编辑结果与恢复图层坐标不一致");
    cv::Mat alpha;
    cv::extractChannel(result, alpha, 3);
    // Checked before any file is written.
    if (cv::countNonZero(alpha) == 0)
        throw UserError("没有保留可见内容，请调整选区");
    // The reservoir is stored as the writer built it: a writer that changes colours (a repair) hands one that
    // carries them. A file written before a failure stays, named by no step, as files are never deleted here.
    const std::string image_path = project.png(result);
    const std::string restore_path = same_pixels(result, reservoir) ? image_path : project.png(reservoir);
    Json step = Json::object();
    step["op"] = operation;
    step["image"] = image_path;
    step["restore"] = restore_path;
    // Has to be read before the step is added and `angle` is cleared, or the pending turn would be
    // lost or counted wrongly.
    step["rotation"] = current_rotation(view);
    step["before_angle"] = view.angle;
    step["details"] = details.is_null() || details.empty() ? Json::object() : Json(details);
    Json list = steps(view);
    list.push_back(step);
    view.meta["edit_steps"] = std::move(list);
    view.angle = 0;
    view.confirmed = false;
    return step;
}

void pop_edit(View& view)
{
    Json list = steps(view);
    if (list.empty())
        return;
    const Json removed = list.back();
    list.erase(list.end() - 1);
    view.meta["edit_steps"] = std::move(list);
    // Added rather than set, so a turn made after the step survives: 10 stored and 5 pending give
    // 15.
    view.angle += number_or_zero(removed, "before_angle");
    view.confirmed = false;
}

}  // namespace korvex::model
