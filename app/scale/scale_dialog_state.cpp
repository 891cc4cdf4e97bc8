// app/scale/scale_dialog_state.cpp
#include "app/scale/scale_dialog_state.h"

#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_workbench.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

// Gives callers an object they can search without checking the type first: a missing key or a
// value of another type yields a shared empty object. Otherwise the reference points into the
// view's meta and is valid only as long as that view is unchanged.
const model::Json& meta_record(const model::View& view, const char* key)
{
    static const model::Json empty = model::Json::object();
    const auto it = view.meta.find(key);
    return it != view.meta.end() && it->is_object() ? *it : empty;
}

// Strict on type: a stored 1 or "true" counts as not set.
bool true_flag(const model::Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Numbers are never empty, not even 0, and neither is true. A stretch stamp of 0 would therefore
// still be taken up by opening_state.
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

// Collects the state in separate passes, because each item has its own rule: swaps are gathered
// from every view, while stamp and saved review stop at the first match in row order. The
// reference row comes last since it depends on the review found before it.
OpeningState opening_state(const std::vector<model::View>& views)
{
    OpeningState state;
    state.initial = opening_factors(model::view_list(views));
    for (const model::View& view : views) {
        // The view's own flag wins, a false one included; only without it does the review record decide.
        const auto own = view.meta.find("projection_axes_swapped");
        // An own value that isn't a boolean counts as not swapped and still keeps the review
        // record from being asked.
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
        // Reviews without this flag are passed over, so an earlier row's record from elsewhere
        // can't hide one written by the dialog further down.
        if (true_flag(review, "ui_scale_review")) {
            state.saved_review = review;
            break;
        }
    }
    const auto row_of = [&](auto&& test) {
        const auto it = std::find_if(views.begin(), views.end(), test);
        return it == views.end() ? -1 : int(it - views.begin());
    };
    // The saved uid may belong to a view that is gone; row_of then gives -1 and the search by name
    // takes over. If that fails too, the maximum below turns -1 into row 0, which is why at least
    // one view is needed.
    int row = -1;
    if (const auto ref = state.saved_review.find("reference_uid");
        ref != state.saved_review.end() && ref->is_string())
        row = row_of([&](const model::View& v) { return v.uid == ref->get<std::string>(); });
    if (row < 0)
        row = row_of([](const model::View& v) { return v.name == "主视图"; });
    state.opening_row = std::max(row, 0);
    return state;
}

// A stored false keeps even a 主视图 out of the round; the name decides only when no boolean was
// stored.
bool starts_participating(const model::View& view)
{
    const model::Json& ui = meta_record(view, "scale_ui_state");
    if (const auto it = ui.find("participates"); it != ui.end() && it->is_boolean())
        return it->get<bool>();
    return model::has_axes(view.name);
}

// The minimum wins over the margin. 1920 x 1080 gives 1360 x 960, 1366 x 768 gives 1326 x 733, and
// 800 x 500 gives 760 x 480, where 500 - 35 = 465 is raised to 480.
QSize fitted_size(QSize available)
{
    return {std::min(1360, std::max(760, available.width() - 40)),
            std::min(960, std::max(480, available.height() - 35))};
}

std::optional<std::string> opening_comparison(const model::Json& saved_review, QSize available,
                                              const std::vector<std::string>& modes)
{
    // A saved mode that is no longer offered is ignored and the screen rule below applies, as if
    // nothing had been saved.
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
    // A missing or non-numeric entry becomes an empty text, so the note keeps its shape with a
    // gap. Six significant digits drop trailing zeros: 12.5 stays 12.5 and 15.0 reads 15.
    const auto number = [&](const char* key) {
        const auto it = settings.canvas.find(key);
        return it != settings.canvas.end() && it->is_number() ? QString::number(it->get<double>(), 'g', 6)
                                                              : QString();
    };
    return QStringLiteral("统一画布 %1 × %2 cm · %3 DPI\n边距 %4 mm · 在窗口外的导出设置中调整")
        .arg(number("width_cm"), number("height_cm"), QString::number(settings.dpi), number("margin_mm"));
}

// Each element has its own threshold, so a shrinking window loses them step by step. At 1100 x 700
// the layout is compact, hides the naming headers and shows up to 3 table rows, but keeps the
// bottom heading, the guide note and the full 148 preview height.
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
    // Never more rows than there are views, yet at least one: with no views the table still has
    // the height of one row.
    layout.table_rows = std::min(visible, std::max(1, view_count));
    layout.output_summary = height >= 620;
    layout.preview_min_height = height < 560 ? 90 : height < 650 ? 112 : 148;
    layout.scope_note = height >= 620;
    layout.guide_note = width >= 950 && height >= 560;
    return layout;
}

// A quarter to four times the factor, widened to cover at least 10 to 1000 and held within 0.01 to
// 1000000. A factor of 20 gives 5 to 1000, and 600000 gives 10 to 1000000. The low end never
// exceeds 10 and the high end is never under 1000, so the logarithm that slider_position divides
// by can't be zero.
SliderRange slider_range(double percent)
{
    return {std::max(0.01, std::min(10.0, percent / 4)), std::min(1000000.0, std::max(1000.0, percent * 4))};
}

// Equal slider steps are equal ratios: in 10 to 1000, 100 lies at log 10 / log 100 = 0.5, position
// 1000. The percent must be above zero, as its logarithm is taken.
int slider_position(double percent, const SliderRange& range)
{
    return int(std::nearbyint(std::log(percent / range.low) / std::log(range.high / range.low) * 2000));
}

// Inverse of slider_position up to its rounding. In 10 to 1000 one step multiplies by about
// 1.0023, so a value sent through the slider and back can move by roughly 0.1%; an exact value
// shouldn't be replaced by this result.
double slider_value(int position, const SliderRange& range)
{
    return range.low * std::pow(range.high / range.low, position / 2000.0);
}

QString range_text(const SliderRange& range)
{
    return QStringLiteral("滑块 %1%–%2% · 数值可精确输入")
        .arg(QString::number(range.low, 'g', 6), QString::number(range.high, 'g', 6));
}

std::string proposal_note(double error)
{
    return "用户采用等比比例候选；拟合最大偏差" + QString::number(error * 100, 'f', 2).toStdString() +
           "%；对应关系和来源仍需核对";
}

std::string proposal_notice(double error, bool ambiguous)
{
    return "等比预览已更新，最大偏差 " + QString::number(error * 100, 'f', 1).toStdString() + "%；应用后保存，仍需核对。" +
           (ambiguous ? " 方向候选接近，方向未验证。" : "");
}

bool manual_view(const model::View& view)
{
    return !model::has_axes(view.name) || view.kind == "step";
}

// The order of the checks sets the reason shown: a manual view that is unchecked reads as not
// participating, not as manual. Only past all three is the record certain to exist and to have
// details, which worst_detail() relies on.
DeviationCell deviation_cell(const model::View& view, bool participates, const model::ViewComparison* record,
                             const std::optional<std::string>& evidence)
{
    if (!participates)
        return {QStringLiteral("—"), QStringLiteral("未参与本次比例校正。")};
    if (manual_view(view))
        return {QStringLiteral("手动调整"), QStringLiteral("不参与投影视图自动比较。")};
    if (record == nullptr || record->details.empty())
        return {QStringLiteral("未验证"), QStringLiteral("缺少有效对应尺寸，尚未验证。")};
    const model::ComparisonDetail& worst = record->worst_detail();
    DeviationCell cell;
    // The cell has room for the first character of the dimension and one decimal; the tooltip
    // repeats every direction with two.
    cell.text = QString::fromStdString(worst.product_dimension).left(1) + " " +
                QString::fromStdString(signed_percent(worst.signed_error, 1));
    QStringList lines{QStringLiteral("按当前比例比较对应轮廓；比较对象不代表绝对正确。")};
    for (const model::ComparisonDetail& detail : record->details)
        lines << QStringLiteral("产品%1：对比%2，偏差%3；%4 / %5。")
                     .arg(QString::fromStdString(detail.product_dimension), QString::fromStdString(detail.anchor_name),
                          QString::fromStdString(signed_percent(detail.signed_error, 2)),
                          QString::number(detail.observed_pixels, 'f', 2),
                          QString::number(detail.expected_pixels, 'f', 2));
    // Reached only by compared views, so the evidence of a PDF page without a usable comparison
    // isn't shown here.
    if (view.kind == "pdf" && evidence)
        lines << QString::fromStdString(*evidence);
    cell.tooltip = lines.join("\n");
    return cell;
}

QString diagnosis_text(const model::ScaleDiagnosis& diagnosis, int unchecked_pdf)
{
    QStringList parts;
    for (int axis = 0; axis < 3; ++axis) {
        // The label is decoded before it is cut: left(1) then takes one character, whereas one
        // byte of a multi-byte character would be unreadable.
        const QString letter = QString::fromUtf8(model::LABELS[std::size_t(axis)].data(),
                                                 int(model::LABELS[std::size_t(axis)].size()))
                                   .left(1);
        // A direction without a spread is named as unverified instead of being shown as 0%, which
        // would look like a perfect match. A spread of 0.034 reads 3.4%.
        const auto it = diagnosis.axis_spreads.find(axis);
        parts << (it != diagnosis.axis_spreads.end()
                      ? letter + " " + QString::number(it->second.spread * 100, 'f', 1) + "%"
                      : letter + " 未验证");
    }
    QString state;
    if (diagnosis.status == "unverified") {
        state = "约束不足或尺寸未就绪，尚未验证";
        // Too few constraints for a verdict can still include ones that contradict each other, so
        // that conflict is added to the unverified text.
        if (diagnosis.model && !diagnosis.model->feasible)
            state += "；已有对应关系也存在冲突";
    } else if (diagnosis.status == "conflict") {
        state = "当前方向对应存在约束冲突，请核对";
    } else {
        state = "当前方向下可用等比缩放协调；不代表真实比例已验证";
    }
    if (const std::size_t risks = diagnosis.source_risks.size(); risks > 0)
        state += QStringLiteral("；%1 张有 PDF 来源风险").arg(risks);
    if (unchecked_pdf > 0)
        state += QStringLiteral("；%1 张 PDF 来源尚未检查").arg(unchecked_pdf);
    return "整组当前差异：" + parts.join(" / ") + "\n" + state;
}

std::optional<QString> naming_hint(const std::vector<model::View>& views)
{
    // Counts names regardless of the participation checkboxes. Views of kind "step" don't count
    // even with a projection name, in line with manual_view.
    const auto named = std::count_if(views.begin(), views.end(), [](const model::View& view) {
        return view.kind != "step" && model::has_axes(view.name);
    });
    if (named >= 2)
        return std::nullopt;
    return QStringLiteral("请先命名视图：选中一张视图，在“视图名称”中点主视图、左视图、俯视图等；"
                          "至少两张命名后才能比较对应尺寸并自动校正。");
}

}  // namespace korvex::scale
