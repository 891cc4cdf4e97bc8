// app/raster/perspective_dialog.cpp
#include "app/raster/perspective_dialog.h"

#include "app/model/edit_history.h"
#include "app/model/rectify.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/model/working_pair.h"
#include "app/raster/perspective_guides.h"
#include "app/raster/photo_ui.h"
#include "app/shell/presentation.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace korvex::raster {

namespace {

// `can_remove_correction` recognises a correction step by this exact text; with another wording,
// steps already stored under it would no longer match.
const char* const OPERATION = "透视校正";
constexpr int PREVIEW_LONG_SIDE = 1400;
// Quiet time after the last change before the preview is computed.
constexpr int PREVIEW_DELAY_MS = 170;

// Shifts first, then scales. `record` uses the shift alone and the preview the factor alone: (100,
// 40) at factor 0.5 becomes (50, 20).
std::vector<std::vector<double>> pairs(const std::vector<QPointF>& points, QPointF shift, double factor = 1.0)
{
    std::vector<std::vector<double>> out;
    for (const QPointF& p : points)
        out.push_back({(p.x() + shift.x()) * factor, (p.y() + shift.y()) * factor});
    return out;
}

}  // namespace

model::Json record_json(const PerspectiveRecord& record)
{
    // Starts as an explicit array, so a record without points gives [] and not null.
    model::Json points = model::Json::array();
    for (const auto& point : record.points)
        points.push_back(point);
    return {{"points", points}, {"ratio", record.ratio}, {"ratio_source", record.ratio_source}};
}

std::vector<QPointF> default_corners(const cv::Mat& rgba)
{
    const cv::Rect box = alpha_box(rgba).value_or(cv::Rect(0, 0, rgba.cols, rgba.rows));
    // `br()` lies one past the last pixel in both directions, hence the - 1 for corners on real
    // pixels.
    const double x0 = box.x, y0 = box.y, x1 = box.br().x - 1, y1 = box.br().y - 1;
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

double preview_factor(cv::Size source)
{
    // The 1 in the maximum keeps an empty image from dividing by zero, and the limit of 1.0 keeps
    // small images from being enlarged.
    return std::min(1.0, double(PREVIEW_LONG_SIDE) / std::max({source.width, source.height, 1}));
}

// The minimum of 1 matters for extreme shapes: 5000 x 1 has the factor 0.28, and its height of
// 0.28 would round to 0.
cv::Size preview_size(cv::Size source)
{
    const double factor = preview_factor(source);
    return {int(std::max<std::int64_t>(1, model::round_half_even(source.width * factor))),
            int(std::max<std::int64_t>(1, model::round_half_even(source.height * factor)))};
}

// A non-empty history decides alone: if another operation followed the correction the answer is
// false, even when the meta still holds a "perspective". The type is tested before `get`, which
// would throw on an "op" that is not a string.
bool can_remove_correction(const model::View& view)
{
    const model::Json& history = model::steps(view);
    if (!history.empty()) {
        const auto op = history.back().find("op");
        return op != history.back().end() && op->is_string() && op->get<std::string>() == OPERATION;
    }
    const auto stored = view.meta.find("perspective");
    return stored != view.meta.end() && !stored->is_null() && !stored->empty();
}

// A horizontal line is placed by its height and so reads as Y, any other as X. A null `selected`
// leaves just the two counts.
QString guide_summary(std::size_t left_count, std::size_t right_count, bool active_is_left,
                      const ReferenceLine* selected)
{
    QString text = QString("源图 %1 · 结果 %2").arg(left_count).arg(right_count);
    if (selected != nullptr)
        text += QString(" · %1 %2 %3px")
                    .arg(active_is_left ? "源图" : "校正结果", selected->axis == "h" ? "Y" : "X",
                         QString::asprintf("%.1f", selected->position));
    return text;
}

// The order matters: `build_ui` makes both canvases from `source` and places `default_points`, and
// `mode_changed` needs the timer made in `connect_signals`. `view` keeps only the address of
// `opened`.
PerspectiveDialog::PerspectiveDialog(const model::View& opened, QWidget* parent) : QDialog(parent), view(&opened)
{
    setObjectName("photoEditDialog");
    setWindowTitle("透视校正 · 四角调整");
    fit_dialog(this);
    source = model::working_pair(opened, false).current;
    default_points = default_corners(source);
    build_ui(can_remove_correction(opened));
    connect_signals();
    ratio_mode->setCurrentIndex(0);
    // Called directly because the combo box already stands at index 0, so setting it again emits
    // no change.
    mode_changed();
    // Put off until the event loop runs, since the canvases have no laid-out size to fit to inside
    // the constructor.
    QTimer::singleShot(0, this, [this] { fit(); });
    // Brings the first preview sooner than the 170 ms timer would; until then `schedule` has Apply
    // disabled.
    QTimer::singleShot(10, this, [this] { update_preview(); });
}

// After `done` this is the second `dispose` on each side, so `dispose` has to bear being called
// twice.
PerspectiveDialog::~PerspectiveDialog()
{
    // Deleted without ending: the guides must not see the hide that QDialog's destructor sends to this half-gone
    // dialog.
    for (PerspectiveGuides* side : {guides, result_guides})
        side->dispose();
}

// Needs `source` and `default_points`. The change signals are connected afterwards, so the start
// values set here trigger no preview.
void PerspectiveDialog::build_ui(bool removable)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 16);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText("透视校正", "perspective", "blue", "dialogHeading", true));
    header->addStretch(1);
    QLabel* steps = photo_label("四角定位 → 比例校对 → 应用", true);
    steps->setWordWrap(false);  // one short line; wrapped it would take the stretch's minimum width
    header->addWidget(steps);
    root->addLayout(header);
    root->addWidget(photo_label("拖动 1—4 号角点对齐产品正面的四角，右侧实时预览。框外提手等可见内容会保留。", true));

    auto* ratio_row = new QHBoxLayout;
    ratio_row->addWidget(new shell::IconText("正面宽高比", "ruler", "blue"));
    ratio_mode = new QComboBox;
    ratio_mode->addItems({"按四边估算", "输入实际宽高"});
    ratio_row->addWidget(ratio_mode);
    // The pairs carry the members' addresses, so one loop creates both boxes. The minimum of 0.01
    // keeps `record` from dividing by zero, and without keyboard tracking a half-typed number
    // starts no preview.
    for (auto [text, spin] : {std::pair{"宽", &width}, std::pair{"高", &height}}) {
        *spin = new QDoubleSpinBox;
        (*spin)->setRange(0.01, 100000);
        (*spin)->setDecimals(2);
        (*spin)->setKeyboardTracking(false);
        (*spin)->setFixedWidth(112);
        (*spin)->setValue(100);
        ratio_row->addWidget(photo_label(text));
        ratio_row->addWidget(*spin);
    }
    ratio_row->addStretch(1);
    fit_button = shell::decorate(photo_button("适应窗口", [this] { fit(); }), "maximize", "blue");
    actual_button = shell::decorate(photo_button("100%", [this] { zoom_actual(); }), "maximize", "blue");
    ratio_row->addWidget(fit_button);
    ratio_row->addWidget(actual_button);
    root->addLayout(ratio_row);

    left = new PhotoCanvas(source);
    left->focus_subject = true;
    // `record` and `update_preview` dereference `corners` without a check, so it has to be filled
    // before either runs.
    left->corners = default_points;
    left->set_mode("corners");
    // Shows the uncorrected image until the first preview replaces it.
    right = new PhotoCanvas(source);
    right->focus_subject = true;
    guides = new PerspectiveGuides(left, this);
    result_guides = new PerspectiveGuides(right, this);
    // Must be set before `connect_signals`, whose first `update_guide_controls` reads it.
    active_guides = guides;

    auto* guide_row = new QHBoxLayout;
    guide_visibility = shell::presentation::command_icon(photo_button("显示参考线"), "guide-visible");
    guide_visibility->setCheckable(true);
    guide_visibility->setChecked(true);
    guide_visibility->setToolTip("显示或隐藏全部参考线；隐藏后不影响角点拖动");
    guide_delete = shell::presentation::command_icon(photo_button("删除选中", [this] { delete_selected_guide(); }),
                                                     "guide-delete");
    guide_delete->setToolTip("单击参考线后按 Delete，或将参考线拖回标尺删除");
    guide_clear = shell::presentation::command_icon(photo_button("清空参考线", [this] { clear_reference_guides(); }),
                                                    "guide-clear");
    guide_clear->setToolTip("清空全部辅助参考线，不改变四角位置和校正结果");
    guide_count = photo_label("", true);
    guide_count->setWordWrap(false);
    for (QPushButton* b : {guide_visibility, guide_delete, guide_clear}) {
        // Push buttons in a QDialog are auto-default; switched off so that Enter does not press
        // one of these by accident.
        b->setAutoDefault(false);
        guide_row->addWidget(b);
    }
    guide_row->addWidget(guide_count);
    guide_row->addStretch(1);
    root->addLayout(guide_row);
    root->addWidget(photo_label("两侧均可从上／左标尺拖出参考线；单击线可重新拖动，Esc 取消。两边使用各自图像像素坐标，"
                               "参考线不进入校正结果或导出。",
                               true));

    auto* splitter = new QSplitter(Qt::Horizontal);
    // Neither image can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(12);
    splitter->addWidget(image_panel("当前视图 · 拖动四角", "square-dashed-mouse-pointer", guides->panel,
                                    "1 左上\u30002 右上\u30003 右下\u30004 左下 · 滚轮定位，中键平移"));
    splitter->addWidget(image_panel("校正结果", "perspective", result_guides->panel,
                                    "保持照片内容；参考线独立于左侧，不改变校正结果。"));
    // The stretch gives all spare height to the images.
    root->addWidget(splitter, 1);

    status = photo_label("", true);
    status->setObjectName("photoNotice");
    root->addWidget(status);

    auto* footer = new QHBoxLayout;
    reset_points = shell::decorate(photo_button("重新定位四角", [this] { reset_corners(); }), "refresh-cw", "blue");
    clear_button = shell::decorate(photo_button("撤回上次校正", [this] { clear(); }), "undo-2", "blue");
    // Decided once at opening; moving corners does not change it.
    clear_button->setEnabled(removable);
    clear_button->setToolTip("仅可撤回最后一步校正；若后面还有其他编辑，请使用主界面的撤销。");
    cancel_button = photo_button("取消", [this] { reject(); });
    apply_button = shell::decorate(photo_button("应用校正", [this] { accept(); }, true), "check", "white");
    footer->addWidget(reset_points);
    footer->addWidget(clear_button);
    footer->addStretch(1);
    footer->addWidget(cancel_button);
    footer->addWidget(apply_button);
    root->addLayout(footer);
}

void PerspectiveDialog::connect_signals()
{
    connect(guide_visibility, &QPushButton::toggled, this, [this](bool on) { show_reference_guides(on); });
    for (PerspectiveGuides* side : {guides, result_guides}) {
        connect(side, &PerspectiveGuides::changed, this, [this] { update_guide_controls(); });
        connect(side, &PerspectiveGuides::activated, this,
                [this](PerspectiveGuides* g) { activate_reference_guides(g); });
    }
    // No guide has reported a change yet, so the first state of the buttons and the count is set
    // here.
    update_guide_controls();
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(PREVIEW_DELAY_MS);
    connect(timer, &QTimer::timeout, this, [this] { update_preview(); });
    // The corners and both sizes share one timer, so a burst of changes ends in a single preview.
    connect(left, &PhotoCanvas::corners_changed, this, [this] { schedule(); });
    connect(width, &QDoubleSpinBox::valueChanged, this, [this] { schedule(); });
    connect(height, &QDoubleSpinBox::valueChanged, this, [this] { schedule(); });
    connect(ratio_mode, &QComboBox::currentIndexChanged, this, [this] { mode_changed(); });
}

// Corners are shifted by `origin`, and `accept` hands the same `origin` to `rectify` along with
// them. Typed sizes of 30 and 20 give the ratio 1.5. The estimate needs exactly four points; with
// another count the ratio stays at 1.0.
PerspectiveRecord PerspectiveDialog::record() const
{
    PerspectiveRecord made;
    made.points = pairs(*left->corners, origin);
    const bool actual = ratio_mode->currentIndex() == 1;
    if (actual) {
        made.ratio = width->value() / height->value();
    } else if (made.points.size() == 4) {
        model::Quad quad;
        for (std::size_t i = 0; i < 4; ++i)
            quad[i] = {made.points[i][0], made.points[i][1]};
        made.ratio = model::quad_ratio(quad);
    }
    made.ratio_source = actual ? "actual" : "estimated";
    return made;
}

// Success stores the record and enables Apply; an exception from any step, the estimate included,
// clears the record, disables Apply and shows its text, while the right canvas keeps its last
// image.
void PerspectiveDialog::update_preview()
{
    try {
        PerspectiveRecord made = record();
        const double factor = preview_factor(source.size());
        // `source` never changes while the dialog is open: one reduction serves every preview.
        if (m_sample.empty())
            m_sample = model::resample(source, preview_size(source.size()), model::Filter::lanczos);
        // The corners shrink by the same factor as the image, without `origin`, since the sample
        // starts at its own (0, 0). The ratio needs no scaling: reducing both sides alike leaves
        // it unchanged.
        const cv::Mat result = model::rectify(m_sample, pairs(*left->corners, {}, factor), made.ratio);
        right->display(result, true);
        status->setText(QString::asprintf("当前宽高比 %.3f : 1。", made.ratio) +
                        (made.ratio_source == "estimated" ? "按四边估算；如需准确比例，请输入产品正面的实际宽高。"
                                                          : "已采用输入的宽高比例；请核对外形与照片内容。"));
        // Moved last, because the status text above still reads `made`.
        result_record = std::move(made);
        apply_button->setEnabled(true);
    } catch (const std::exception& error) {
        result_record.reset();
        apply_button->setEnabled(false);
        status->setText(QString::fromUtf8(error.what()));
    }
}

// Each call restarts the timer: changes at 0, 100 and 200 ms lead to one preview at about 370 ms.
// Apply stays off meanwhile, as `result_record` may still describe the earlier corners.
void PerspectiveDialog::schedule()
{
    apply_button->setEnabled(false);
    timer->start();
}

void PerspectiveDialog::mode_changed()
{
    const bool actual = ratio_mode->currentIndex() == 1;
    // Disabled boxes keep their numbers, so switching back to typed sizes brings the same ratio
    // again.
    width->setEnabled(actual);
    height->setEnabled(actual);
    schedule();
}

void PerspectiveDialog::reset_corners()
{
    // Writing the field emits no `corners_changed`, so the redraw and the new preview are
    // requested by hand. The ratio settings stay.
    left->corners = default_points;
    left->draw_guides();
    schedule();
}

void PerspectiveDialog::fit()
{
    left->fit();
    right->fit();
}

void PerspectiveDialog::zoom_actual()
{
    left->navigation->zoom_to(1.0);
    right->navigation->zoom_to(1.0);
}

void PerspectiveDialog::activate_reference_guides(PerspectiveGuides* side)
{
    // The active side is the one whose selection the delete button and the summary refer to.
    active_guides = side;
    update_guide_controls();
}

void PerspectiveDialog::show_reference_guides(bool value)
{
    guides->set_visible(value);
    result_guides->set_visible(value);
}

// Unlike deleting, this covers both sides, whichever is active.
void PerspectiveDialog::clear_reference_guides()
{
    guides->clear();
    result_guides->clear();
}

void PerspectiveDialog::delete_selected_guide()
{
    active_guides->delete_selected();
}

void PerspectiveDialog::update_guide_controls()
{
    const PerspectiveGuides* g = active_guides;
    // A selection on hidden guides counts as none: deleting is disabled and the summary leaves it
    // out. Clearing stays possible, as it depends on the lines alone.
    const bool shown_selection = g->visible && g->selected != nullptr;
    guide_delete->setEnabled(shown_selection);
    guide_clear->setEnabled(!guides->lines.empty() || !result_guides->lines.empty());
    guide_count->setText(guide_summary(guides->lines.size(), result_guides->lines.size(), g == guides,
                                       shown_selection ? g->selected : nullptr));
}

// Calls the base `accept`, since the override would recompute the correction and could refuse to
// end because of the present corners. The record is dropped, so the opener finds just the request.
void PerspectiveDialog::clear()
{
    timer->stop();
    reset_requested = true;
    result_record.reset();
    QDialog::accept();
}

void PerspectiveDialog::accept()
{
    timer->stop();
    // Recomputed at once because a stopped timer may have held a pending change, which would leave
    // `result_record` behind the corners.
    update_preview();
    // The reason already stands in the status line, and the dialog stays open.
    if (!result_record)
        return;
    try {
        // Run for its exceptions alone and the image is discarded: the preview only proved the
        // correction on the reduced copy, and the full size may still fail.
        model::rectify(source, result_record->points, result_record->ratio, cv::Point2d(origin.x(), origin.y()));
    } catch (const std::exception& error) {
        status->setText(QString::fromUtf8(error.what()));
        return;
    }
    QDialog::accept();
}

// Apply, take-back and cancel all end here. The guides drop any drag and are disposed before the
// base hides the dialog, so that they do not react to the hide.
void PerspectiveDialog::done(int result)
{
    timer->stop();
    for (PerspectiveGuides* side : {guides, result_guides}) {
        side->cancel_drag();
        side->dispose();
    }
    QDialog::done(result);
}

}  // namespace korvex::raster
