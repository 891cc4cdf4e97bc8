/*
 * Runs the dialog in which the user picks a view, a direction and the evidence for a repair,
 * compares before and after, and confirms. Either preview button fills `result_preview` and
 * enables the apply button; a change to an input goes through invalidate, which discards the
 * result, so what is confirmed matches the form. Both previews end in show_preview, which draws
 * the thumbnails and the table of differences across the views. The dialog changes no view itself:
 * it closes with the outcome in `result_preview` and `restore_requested`.
 */
#include "app/corrections/proportion_repair_ui.h"

#include "app/model/edit_history.h"
#include "app/model/resample.h"
#include "app/model/scale_diagnostics.h"
#include "app/model/scale_records.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/shell/dialog_style.h"
#include "app/shell/pixmaps.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvex::corrections {
namespace {

constexpr int THUMB_WIDTH = 400;
constexpr int THUMB_HEIGHT = 220;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

// The placeholder entry carries no data, so "nothing chosen" stays distinct from direction 0, the
// width.
std::optional<int> direction_of(const QComboBox* box)
{
    const QVariant data = box->currentData();
    return data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt;
}

model::ViewList pointers(const std::vector<model::View>& views) { return model::view_list(views); }

// The spread is a fraction: 0.0345 shows as 3.45%. An axis the diagnosis has no entry for gets a
// phrase instead of a misleading zero.
QString spread_text(const model::ScaleDiagnosis& diagnosis, int axis)
{
    const auto found = diagnosis.axis_spreads.find(axis);
    if (found == diagnosis.axis_spreads.end())
        return "缺少对应关系";
    return QString::number(found->second.spread * 100, 'f', 2) + "%";
}

}  // namespace

// The view's own key wins whenever it is present, even when it says false; the copy inside
// "scale_review" counts only without it. A repair erases the review and writes the direct key, so
// a repaired view is read through the first branch. Values that are not boolean count as not
// swapped.
bool stored_swapped(const model::View& view)
{
    if (const auto direct = view.meta.find("projection_axes_swapped"); direct != view.meta.end())
        return direct->is_boolean() && direct->get<bool>();
    const auto review = view.meta.find("scale_review");
    if (review == view.meta.end() || !review->is_object())
        return false;
    const auto entry = review->find("projection_axes_swapped");
    return entry != review->end() && entry->is_boolean() && entry->get<bool>();
}

model::Swaps stored_swaps(const std::vector<model::View>& views)
{
    model::Swaps swaps;
    for (const model::View& view : views)
        if (stored_swapped(view))
            swaps.push_back(view.uid);
    return swaps;
}

// Builds the controls, connects them, then fills in what depends on the chosen target. `views`
// must hold at least one entry, since target_changed looks up the current target and `at` throws
// when there is none.
ProportionRepairDialog::ProportionRepairDialog(model::Project& project_, const std::vector<model::View>& views_,
                                               const std::optional<std::string>& active_uid, QWidget* parent)
    : QDialog(parent), project(project_), views(views_)
{
    // The map points at the elements of `views`, so that vector must not grow or be reassigned
    // while the dialog lives.
    for (const model::View& view : views)
        by_id.emplace(view.uid, &view);
    setWindowTitle("比例修复");
    resize(980, 850);
    shell::style_dialog(this);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("由你指定可信依据，只改变一个方向。自动比例校正仍只做等比缩放；这里不会自动判断哪张图错误。");
    intro->setWordWrap(true);
    layout->addWidget(intro);
    form = new QFormLayout;
    layout->addLayout(form);

    target = new QComboBox;
    reference = new QComboBox;
    // Unlike the target list, this one opens on an entry without data, so a reference has to be
    // picked deliberately.
    reference->addItem("请选择可信参考视图");
    for (const model::View& view : views) {
        target->addItem(QString::fromStdString(view.name), QString::fromStdString(view.uid));
        reference->addItem(QString::fromStdString(view.name), QString::fromStdString(view.uid));
    }
    // findData gives -1 for an unknown uid, which the next line turns into the first view.
    const int active = active_uid ? target->findData(QString::fromStdString(*active_uid)) : -1;
    target->setCurrentIndex(std::max(0, active));
    form->addRow("待修复视图", target);
    mode = new QComboBox;
    mode->addItems({"可信参考视图", "真实尺寸（两个方向）"});
    form->addRow("修复依据", mode);
    direction = new QComboBox;
    direction->addItem("请选择只调整的方向");
    direction->addItem("只调整图像宽度，高度不变", 0);
    direction->addItem("只调整图像高度，宽度不变", 1);
    form->addRow("调整方向", direction);
    target_swapped = new QCheckBox("本图横纵轴与默认视向相反");
    form->addRow("本图产品方向", target_swapped);
    form->addRow("可信参考", reference);
    reference_direction = new QComboBox;
    reference_direction->addItem("请选择参考图的对应方向");
    reference_direction->addItem("参考图的图像宽度", 0);
    reference_direction->addItem("参考图的图像高度", 1);
    form->addRow("参考对应方向", reference_direction);
    reference_swapped = new QCheckBox("参考图横纵轴与默认视向相反");
    form->addRow("", reference_swapped);
    scale_confirm = new QCheckBox("我已确认两图当前尺度可直接比较，且所选方向是同一结构长度");
    form->addRow("", scale_confirm);
    const auto length = [] {
        auto* spin = new QDoubleSpinBox;
        spin->setRange(0, 1'000'000);
        spin->setDecimals(3);
        spin->setSuffix(" mm");
        // Qt shows this text at the minimum, so a length left at 0 reads as not filled in.
        spin->setSpecialValueText("未填写");
        spin->setValue(0);
        return spin;
    };
    changed_mm = length();
    changed_mm->setToolTip("调整方向上的结构真实长度");
    form->addRow("调整方向的真实长度", changed_mm);
    fixed_mm = length();
    fixed_mm->setToolTip("保持方向上的结构真实长度");
    form->addRow("保持方向的真实长度", fixed_mm);

    mapping_note = new QLabel;
    mapping_note->setWordWrap(true);
    layout->addWidget(mapping_note);
    auto* actions = new QHBoxLayout;
    preview_button = new QPushButton("生成预览");
    restore_button = new QPushButton("预览恢复修复前");
    connect(preview_button, &QPushButton::clicked, this, &ProportionRepairDialog::build_preview);
    connect(restore_button, &QPushButton::clicked, this, &ProportionRepairDialog::preview_restore);
    actions->addWidget(preview_button);
    actions->addWidget(restore_button);
    actions->addStretch();
    layout->addLayout(actions);
    auto* images = new QHBoxLayout;
    // Returns the image label, whose placeholder text show_preview later replaces with a
    // thumbnail.
    const auto column = [&](const QString& caption, const QString& placeholder) {
        auto* box = new QVBoxLayout;
        auto* title = new QLabel(caption);
        title->setAlignment(Qt::AlignCenter);
        auto* image = new QLabel(placeholder);
        image->setAlignment(Qt::AlignCenter);
        image->setMinimumSize(200, 220);
        box->addWidget(title);
        box->addWidget(image);
        images->addLayout(box);
        return image;
    };
    before_image = column("修复前", "修复前");
    after_image = column("预览：尚未应用", "修复后（尚未应用）");
    layout->addLayout(images, 1);
    constraints = new QTableWidget(3, 3);
    constraints->setHorizontalHeaderLabels({"整组对应方向", "当前最大差异", "预览最大差异"});
    constraints->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    constraints->setMaximumHeight(125);
    constraints->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(constraints);
    status = new QLabel;
    status->setWordWrap(true);
    layout->addWidget(status);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    apply_button = buttons->button(QDialogButtonBox::Ok);
    apply_button->setText("确认应用");
    apply_button->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &ProportionRepairDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _initializing = true;
    // These connections come before those to target_changed and reference_changed, and Qt calls
    // slots in connection order. On a new target, invalidate therefore runs first with the old
    // tick boxes, and target_changed then sets them and invalidates again, so the mapping note
    // ends up right.
    for (QComboBox* box : {target, reference, mode, direction, reference_direction})
        connect(box, &QComboBox::currentIndexChanged, this, &ProportionRepairDialog::invalidate);
    for (QCheckBox* box : {target_swapped, reference_swapped, scale_confirm})
        connect(box, &QCheckBox::toggled, this, &ProportionRepairDialog::invalidate);
    for (QDoubleSpinBox* box : {changed_mm, fixed_mm})
        connect(box, &QDoubleSpinBox::valueChanged, this, &ProportionRepairDialog::invalidate);
    connect(target, &QComboBox::currentIndexChanged, this, &ProportionRepairDialog::target_changed);
    connect(reference, &QComboBox::currentIndexChanged, this, &ProportionRepairDialog::reference_changed);
    _initializing = false;

    // The target was selected before any signal was connected, so its tick box and restore button
    // have to be set by hand once.
    target_changed();
    invalidate();
}

const model::View& ProportionRepairDialog::target_view() const
{
    return *by_id.at(target->currentData().toString().toStdString());
}

// Loads the stored orientation of the new target into the tick box, where the user may override it
// for this repair.
void ProportionRepairDialog::target_changed()
{
    const model::View& view = target_view();
    target_swapped->setChecked(stored_swapped(view));
    // The confirmation speaks about one particular pair of views and must not carry over to
    // another.
    scale_confirm->setChecked(false);
    restore_button->setEnabled(first_repair(view).has_value());
    // setChecked emits nothing when the state stays the same, so the result is discarded
    // explicitly.
    invalidate();
}

void ProportionRepairDialog::reference_changed()
{
    const QVariant uid = reference->currentData();
    // The placeholder has no uid and leaves the box unticked.
    reference_swapped->setChecked(uid.isValid() && stored_swapped(*by_id.at(uid.toString().toStdString())));
    scale_confirm->setChecked(false);
    invalidate();
}

// Measures the bounding box of the visible content, not the whole image, so empty margins do not
// enter the factors or the comparison.
model::Sizes ProportionRepairDialog::measurements() const
{
    model::Sizes sizes;
    for (const model::View& view : views) {
        const cv::Rect box = model::content_bbox(model::processed(view));
        sizes[view.uid] = {double(box.width), double(box.height)};
    }
    return sizes;
}

// Stays open unless a preview exists and the apply button is enabled, however the accept was
// triggered.
void ProportionRepairDialog::accept()
{
    if (result_preview && apply_button->isEnabled())
        QDialog::accept();
}

// The common slot for the inputs: drops the result, shows the rows that belong to the chosen kind
// of evidence and refreshes the axis note. Rows that are hidden keep their values.
void ProportionRepairDialog::invalidate()
{
    if (_initializing)
        return;
    clear_result();
    const bool real = mode->currentIndex() == 1;
    for (QWidget* field : std::initializer_list<QWidget*>{reference, reference_direction, reference_swapped,
                                                          scale_confirm})
        form->setRowVisible(field, !real);
    for (QWidget* field : std::initializer_list<QWidget*>{changed_mm, fixed_mm})
        form->setRowVisible(field, real);
    const model::View& view = target_view();
    if (model::has_axes(view.name)) {
        // The note follows the tick box rather than the stored flag, so it shows the mapping
        // build_preview would use.
        const model::Swaps own = target_swapped->isChecked() ? model::Swaps{view.uid} : model::Swaps{};
        const model::AxisPair axes = model::axes_of(view, own);
        mapping_note->setText("本图图像宽/高 → 产品" + text(model::LABELS[std::size_t(axes[0])]) + "/" +
                              text(model::LABELS[std::size_t(axes[1])]) +
                              "。有共同保持方向时先按该方向对齐；否则必须确认现有共同尺度。");
    } else {
        mapping_note->setText("非标准视图可使用两个真实尺寸；参考视图路径需要准确的产品方向。");
    }
    status->setText("参数已更改，请重新生成预览。未生成新预览前不能应用。");
}

// Starts from the stored flags of all views and lets the two tick boxes override those of the
// target and the reference. Erasing the uid first means an unticked box removes a stored flag and
// a ticked one adds no duplicate.
model::Swaps ProportionRepairDialog::swapped_ids() const
{
    model::Swaps swaps = stored_swaps(views);
    const auto apply = [&](const QVariant& uid, bool checked) {
        if (!uid.isValid())
            return;
        const std::string id = uid.toString().toStdString();
        std::erase(swaps, id);
        if (checked)
            swaps.push_back(id);
    };
    apply(target->currentData(), target_swapped->isChecked());
    apply(reference->currentData(), reference_swapped->isChecked());
    return swaps;
}

// The three go together: an enabled button without a result, or a leftover `restore_requested`
// beside a new repair, would misstate what is being confirmed.
void ProportionRepairDialog::clear_result()
{
    result_preview.reset();
    restore_requested = false;
    apply_button->setEnabled(false);
}

// Turns a refusal into the status text; other exceptions pass through. Both callers clear the
// result beforehand, so after a refusal the apply button stays disabled.
template <class F>
void ProportionRepairDialog::guarded(F&& work)
{
    try {
        work();
    } catch (const UserError& refusal) {
        status->setText(QString::fromUtf8(refusal.what()));
    }
}

// Reads the form, derives the factor by the chosen kind of evidence, renders the repair and shows
// it. The inputs behind the factor are collected in `evidence`, which becomes part of the stored
// step.
void ProportionRepairDialog::build_preview()
{
    clear_result();
    guarded([&] {
        const model::View& view = target_view();
        const std::optional<int> changing = direction_of(direction);
        if (!changing)
            throw UserError("请选择只调整宽度或高度。");
        const model::Sizes sizes = measurements();
        const model::Factors factors = model::initial_factors(pointers(views));
        double factor = 0;
        model::Json evidence = model::Json::object();
        if (mode->currentIndex() == 1) {
            const auto size = sizes.find(view.uid);
            factor = factor_from_dimensions(size == sizes.end() ? nullptr : &size->second, *changing,
                                            changed_mm->value(), fixed_mm->value());
            evidence["mode"] = "real_dimensions";
            evidence["changed_mm"] = changed_mm->value();
            evidence["fixed_mm"] = fixed_mm->value();
        } else {
            const QVariant uid = reference->currentData();
            if (!uid.isValid())
                throw UserError("请明确选择可信参考视图。");
            // Asked for in every reference repair, including those where a shared axis makes the
            // relative scale unnecessary.
            if (!scale_confirm->isChecked())
                throw UserError("请确认参考视图可靠、当前尺度及对应结构可比较。");
            const model::View& ref = *by_id.at(uid.toString().toStdString());
            const double* ref_factor = factors.find(ref.uid);
            const double* own_factor = factors.find(view.uid);
            // Lengths match when target pixels times the own factor equal reference pixels times
            // the reference factor, so target over reference is the inverse ratio of the factors.
            // With 0.5 for the reference and 0.25 for the target it is 2: 100 reference pixels
            // correspond to 200 target pixels.
            const double relative = *ref_factor / *own_factor;
            // A missing reference direction becomes -1, which factor_from_reference refuses; the
            // plain dereference further down is reached only with a real choice.
            factor = factor_from_reference(view, ref, sizes, *changing, direction_of(reference_direction).value_or(-1),
                                           relative, swapped_ids());
            evidence["mode"] = "trusted_reference";
            evidence["reference_uid"] = ref.uid;
            evidence["reference_name"] = ref.name;
            evidence["reference_direction"] = *direction_of(reference_direction);
            evidence["relative_scale"] = relative;
            evidence["reference_swapped"] = reference_swapped->isChecked();
            evidence["user_confirmed"] = true;
        }
        // commit_repair reads this entry to store the orientation with the view.
        evidence["target_swapped"] = target_swapped->isChecked();
        RepairPreview result = preview_repair(view, *changing, factor, evidence);
        show_preview(result.before_image, result.current, sizes, view.uid, factors);
        // Kept, and the button enabled, only after show_preview has returned, so a failure while
        // rendering leaves nothing to apply.
        result_preview = std::move(result);
        apply_button->setEnabled(true);
        // The percentage is that of this repair alone, 125.000% for 1.25, not the total of a
        // continued chain.
        status->setText(QString("仅调整图像%1，倍率 %2%；另一方向保持不变。确认后才应用；原图保留，可撤销及恢复。")
                            .arg(*changing == 0 ? "宽度" : "高度")
                            .arg(QString::number(factor * 100, 'f', 3)));
    });
}

// Fills both thumbnails and the table. Without the optional arguments both columns use the same
// factors and the tick boxes' orientations, which suits a repair; a restore passes its own, since
// it changes those as well.
void ProportionRepairDialog::show_preview(const cv::Mat& before, const cv::Mat& after_pixels,
                                          const model::Sizes& sizes, const std::string& uid,
                                          const model::Factors& factors,
                                          const std::optional<model::Factors>& after_factors,
                                          const std::optional<model::Swaps>& before_swapped,
                                          const std::optional<model::Swaps>& after_swapped)
{
    const cv::Mat after = model::display_pixels(after_pixels, *by_id.at(uid));
    // One scale serves both images, so the change in proportion stays visible, and the cap of 1
    // prevents enlarging. For 1000 × 500 before and 1250 × 500 after it is min(400 / 1250, 220 /
    // 500, 1) = 0.32, giving 320 × 160 and 400 × 160.
    const double s = std::min({double(THUMB_WIDTH) / std::max(before.cols, after.cols),
                               double(THUMB_HEIGHT) / std::max(before.rows, after.rows), 1.0});
    for (const auto& [label, image] : {std::pair{before_image, &before}, std::pair{after_image, &after}}) {
        // A very thin image could round to zero pixels on one side; each side keeps at least one.
        const cv::Size thumb(std::max(1, int(std::nearbyint(image->cols * s))),
                             std::max(1, int(std::nearbyint(image->rows * s))));
        label->setPixmap(shell::pixmap(model::resample(*image, thumb, model::Filter::lanczos)));
        label->setToolTip(QString("%1 × %2 像素；两侧采用相同显示比例").arg(image->cols).arg(image->rows));
    }
    const cv::Rect box = model::content_bbox(after);
    // The second diagnosis differs in the size of this one view; the others stay as measured.
    model::Sizes changed = sizes;
    changed[uid] = {double(box.width), double(box.height)};
    const model::ViewList list = pointers(views);
    const model::ScaleDiagnosis was =
        model::diagnose(list, sizes, factors, uid, before_swapped ? *before_swapped : swapped_ids());
    const model::ScaleDiagnosis will = model::diagnose(list, changed, after_factors ? *after_factors : factors, uid,
                                                       after_swapped ? *after_swapped : swapped_ids());
    // The table has one row per product axis. setItem takes ownership and deletes the cell's
    // previous item, so repeated previews do not pile up.
    for (int axis = 0; axis < 3; ++axis) {
        constraints->setItem(axis, 0, new QTableWidgetItem(text(model::LABELS[std::size_t(axis)])));
        constraints->setItem(axis, 1, new QTableWidgetItem(spread_text(was, axis)));
        constraints->setItem(axis, 2, new QTableWidgetItem(spread_text(will, axis)));
    }
    constraints->setToolTip("全部相关视图的对应方向范围；差异变小不证明真实形状正确。来源风险保留。");
}

// Plays restore_repair through on a copy: the state before the first repair, with the steps ahead
// of it. The form's direction and evidence play no part.
void ProportionRepairDialog::preview_restore()
{
    clear_result();
    guarded([&] {
        const model::View& view = target_view();
        const std::optional<std::size_t> index = first_repair(view);
        if (!index)
            throw UserError("此图没有比例修复记录。");
        const model::Json& all = model::steps(view);
        model::View restored = view;
        restore_state(restored, all[*index].at("details").at("before"));
        restored.meta["edit_steps"] = model::Json(all.begin(), all.begin() + std::ptrdiff_t(*index));
        // Factors and orientations are worked out again from a full list with the restored view in
        // its place, so the second column shows the whole set as it would stand afterwards.
        std::vector<model::View> after_views = views;
        std::replace_if(after_views.begin(), after_views.end(),
                        [&](const model::View& v) { return v.uid == view.uid; }, restored);
        // Both sides take the stored orientations instead of the tick boxes, because a restore
        // brings back the flag recorded before the repair.
        show_preview(model::processed(view), model::processed(restored), measurements(), view.uid,
                     model::initial_factors(pointers(views)), model::initial_factors(pointers(after_views)),
                     stored_swaps(views), stored_swaps(after_views));
        result_preview = RestorePreview{view};
        // Set after clear_result, which resets it; it marks the pending result as a restore. A
        // later change in the form clears both again.
        restore_requested = true;
        apply_button->setEnabled(true);
        status->setText("将恢复首次比例修复前的图像及比例状态，保留更早编辑，并移除该次修复之后的编辑和比例校准。"
                        "此恢复可撤销，不改原文件。");
    });
}

}  // namespace korvex::corrections
