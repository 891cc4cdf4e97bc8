// app/scale/scale_dialog_state.cpp
#include "app/scale/scale_dialog_state.h"

#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_workbench.h"

#include <algorithm>

namespace korvex::scale {

namespace {

const model::Json& meta_record(const model::View& view, const char* key)
{
    static const model::Json empty = model::Json::object();
    const auto it = view.meta.find(key);
    return it != view.meta.end() && it->is_object() ? *it : empty;
}

bool true_flag(const model::Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool empty_value(const model::Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    if (value.is_object() || value.is_array())
        return value.empty();
    return value.is_boolean() && !value.get<bool>();
}

}  // namespace

OpeningState opening_state(const std::vector<model::View>& views)
{
    OpeningState state;
    state.initial = opening_factors(model::view_list(views));
    for (const model::View& view : views) {
        // The view's own flag wins, a false one included; only without it does the review record decide.
        const auto own = view.meta.find("projection_axes_swapped");
        const bool swapped = own != view.meta.end()
                                 ? own->is_boolean() && own->get<bool>()
                                 : true_flag(meta_record(view, "scale_review"), "projection_axes_swapped");
        if (swapped)
            state.axis_swaps.push_back(view.uid);
    }
    for (const model::View& view : views) {
        const auto stamp = view.meta.find(std::string(STAMP));
        if (stamp != view.meta.end() && !empty_value(*stamp)) {
            state.stretch_stamp = *stamp;
            break;
        }
    }
    for (const model::View& view : views) {
        const model::Json& review = meta_record(view, "scale_review");
        if (true_flag(review, "ui_scale_review")) {
            state.saved_review = review;
            break;
        }
    }
    const auto row_of = [&](auto&& test) {
        const auto it = std::find_if(views.begin(), views.end(), test);
        return it == views.end() ? -1 : int(it - views.begin());
    };
    int row = -1;
    if (const auto ref = state.saved_review.find("reference_uid");
        ref != state.saved_review.end() && ref->is_string())
        row = row_of([&](const model::View& v) { return v.uid == ref->get<std::string>(); });
    if (row < 0)
        row = row_of([](const model::View& v) { return v.name == "主视图"; });
    state.opening_row = std::max(row, 0);
    return state;
}

bool starts_participating(const model::View& view)
{
    const model::Json& ui = meta_record(view, "scale_ui_state");
    if (const auto it = ui.find("participates"); it != ui.end() && it->is_boolean())
        return it->get<bool>();
    return model::has_axes(view.name);
}

QSize fitted_size(QSize available)
{
    return {std::min(1360, std::max(760, available.width() - 40)),
            std::min(960, std::max(480, available.height() - 35))};
}

std::optional<std::string> opening_comparison(const model::Json& saved_review, QSize available,
                                              const std::vector<std::string>& modes)
{
    if (const auto mode = saved_review.find("comparison_mode"); mode != saved_review.end() && mode->is_string()) {
        if (std::find(modes.begin(), modes.end(), mode->get<std::string>()) != modes.end())
            return mode->get<std::string>();
    }
    if (available.width() < 1200 || available.height() < 800)
        return "1";
    return std::nullopt;
}

bool canvas_enabled(const model::Settings& settings)
{
    return true_flag(settings.canvas, "enabled");
}

QString limit_text(const model::Settings& settings)
{
    return QStringLiteral("输出上限 %1 × %2 像素 · %3 DPI，尺寸含四边留白")
        .arg(settings.width)
        .arg(settings.height)
        .arg(settings.dpi);
}

QString compact_canvas_text(const model::Settings& settings)
{
    const auto number = [&](const char* key) {
        const auto it = settings.canvas.find(key);
        return it != settings.canvas.end() && it->is_number() ? QString::number(it->get<double>(), 'g', 6)
                                                              : QString();
    };
    return QStringLiteral("统一画布 %1 × %2 cm · %3 DPI\n边距 %4 mm · 在窗口外的导出设置中调整")
        .arg(number("width_cm"), number("height_cm"), QString::number(settings.dpi), number("margin_mm"));
}

DialogLayout dialog_layout(int width, int height, int view_count)
{
    DialogLayout layout;
    layout.compact = width < 1200 || height < 800;
    layout.compact_limit_note = height < 620;
    layout.naming_headers = height >= 800;
    layout.bottom_heading = height >= 650;
    layout.naming_spacing = height < 800 ? 3 : 5;
    layout.naming_margins = height < 800 ? QMargins(10, 4, 10, 4) : QMargins(10, 8, 10, 8);
    const int visible = height < 620 ? 2 : height < 760 ? 3 : 6;
    layout.table_rows = std::min(visible, std::max(1, view_count));
    layout.output_summary = height >= 620;
    layout.preview_min_height = height < 560 ? 90 : height < 650 ? 112 : 148;
    layout.scope_note = height >= 620;
    layout.guide_note = width >= 950 && height >= 560;
    return layout;
}

}  // namespace korvex::scale
