// app/scale/scale_dialog_review.cpp
// The scale dialog's group comparison, its stretch repair on the dialog's copies, and the commit of an accepted
// review into the project.
#include "app/scale/scale_dialog.h"

#include "app/model/scale_records.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_workbench.h"
#include "app/scale/view_grid.h"
#include "app/sources/pdf_source.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cmath>

namespace korvex::scale {

namespace {

using model::Json;

// Decides from the stored value's shape alone: an absent key, null, false and an empty object or
// array count as missing, while any non-empty record counts as present whatever it says. So {} is
// missing, but a record that reports a problem is not, and a view with one is left out of the
// unchecked count.
bool placement_missing(const model::View& view)
{
    const auto it = view.meta.find("pdf_placement");
    return it == view.meta.end() || it->is_null() || (it->is_boolean() && !it->get<bool>()) ||
           ((it->is_object() || it->is_array() || it->is_string()) && it->empty());
}

// The comparison record as item data: one map per compared direction.
QVariant record_data(const model::ViewComparison& record)
{
    QVariantList details;
    for (const model::ComparisonDetail& detail : record.details)
        details.push_back(QVariantMap{{"product_dimension", QString::fromStdString(detail.product_dimension)},
                                      {"anchor_name", QString::fromStdString(detail.anchor_name)},
                                      {"signed_error", detail.signed_error},
                                      {"observed_pixels", detail.observed_pixels},
                                      {"expected_pixels", detail.expected_pixels}});
    return QVariantMap{{"details", details}, {"worst", int(record.worst)}};
}

}  // namespace

// Recomputes the group diagnosis, the card warnings, the deviation column and the note under them,
// for one set of factors. The argument wins, even when it is empty; without it a running animation
// supplies the factors it currently shows, and the dialog's own factors() step in when there are
// none. Row r means the same view in views, grid->cards, checks and the table, so the four must
// keep one order and length.
void ScaleDialog::update_deviations(const std::optional<model::Factors>& display_factors)
{
    model::Factors shown;
    if (display_factors)
        shown = *display_factors;
    else if (grid->animating)
        shown = grid->current_factors();
    if (!display_factors && shown.empty())
        shown = factors();
    const std::optional<int> axis = mode_axis(compare_axis->currentData().toString().toStdString());
    const model::ViewList list = model::view_list(views);
    const std::optional<std::string> ref = reference_uid();
    // The diagnosis gets no axis while the records below do. Focusing one direction therefore
    // narrows the table cells but leaves the card warnings and the group note based on every
    // direction.
    _diagnostic = model::diagnose(list, sizes, shown, ref, _axis_swaps);
    const model::UidMap<model::ViewComparison> records =
        model::reference_deviations(list, sizes, shown, ref, _axis_swaps, axis);
    grid->set_context(ref, _axis_swaps);

    int unchecked_pdf = 0;
    for (std::size_t row = 0; row < views.size(); ++row) {
        const model::View& view = views[row];
        ViewCard* card = grid->cards[row];
        // Taken from the full diagnosis, not from the focused records, so a card keeps its
        // geometry warning when the user focuses a direction in which that view fits. The sign is
        // dropped: a view too small by more than the tolerance warns like one too large.
        const model::ViewComparison* full = _diagnostic->records.find(view.uid);
        card->geometry_warning = full != nullptr && !full->details.empty() &&
                                 std::abs(full->worst_detail().signed_error) > GEOMETRY_TOLERANCE;
        card->source_warning = _diagnostic->source_risks.contains(view.uid);
        card->warning = card->geometry_warning || card->source_warning || card->suggestion_warning;
        card->update();

        std::optional<std::string> evidence;
        if (view.kind == "pdf") {
            const auto it = view.meta.find("pdf_placement");
            evidence = sources::evidence_text(it != view.meta.end() ? *it : Json());
            // Only PDF views that have a factor in this round are counted; an unchecked page the
            // user left out doesn't show up in the note.
            if (shown.contains(view.uid) && placement_missing(view))
                ++unchecked_pdf;
        }
        const model::ViewComparison* record = records.find(view.uid);
        const bool participates = checks[row]->isChecked();
        const DeviationCell cell = deviation_cell(view, participates, record, evidence);
        // Column 5 must already hold an item in every row; the text is replaced in place here and
        // no item is created.
        QTableWidgetItem* item = table->item(int(row), 5);
        item->setText(cell.text);
        item->setToolTip(cell.tooltip);
        // These conditions mirror the early returns of deviation_cell, so a cell carries a record
        // exactly when its text shows a deviation. Otherwise an empty QVariant overwrites whatever
        // an earlier pass stored, and readers of the item data can't pick up an outdated
        // comparison.
        const bool compared = participates && !manual_view(view) && record != nullptr && !record->details.empty();
        item->setData(Qt::UserRole, compared ? record_data(*record) : QVariant());
    }
    QString note = diagnosis_text(*_diagnostic, unchecked_pdf);
    if (const std::optional<QString> hint = naming_hint(views))
        note += "\n" + *hint;
    diagnosis_note->setText(note);
    diagnosis_note->setToolTip("按全部参与视图的对应方向计算最大/最小差异；不受聚焦方向限制。\n"
                               "来源风险与轮廓偏差分别保留。2% 是对应尺寸的核对容差，不是产品真实尺寸合格标准。");
}

// Runs one stretch round on the dialog's copies. All work that can fail with a user message
// happens in prepare_stretch_round, before any member changes, so a UserError leaves views, spins,
// swaps and the previous restore snapshot as they were; other exceptions pass through to the
// caller.
void ScaleDialog::repair_selected()
{
    if (!_ready || grid->animating)
        return;
    if (stretch_unchanged()) {
        show_notice("整组已按当前设置拉伸，无需重复拉伸。");
        return;
    }
    // Captured before the round starts, because it serves both as input to the round and as the
    // state kept for restoring it.
    const Json before = capture_state();
    StretchRound round;
    try {
        // Every file the round writes is removed again on any failure inside it, whatever its kind.
        round = prepare_stretch_round(*draft(), views, factors(), reference_uid(), _axis_swaps, before,
                                      stretch_context());
    } catch (const UserError& error) {
        show_notice(QString::fromUtf8(error.what()));
        return;
    }
    const RepairResult& result = round.repair;
    _round_snapshot = before;
    restore_round->setEnabled(true);
    // setValue emits valueChanged, and midway through the loop some rows are new and others old.
    // The flag stays up until views, swaps and stamp all belong to the same round.
    _loading = true;
    for (std::size_t row = 0; row < views.size(); ++row) {
        model::View& view = views[row];
        // Factors are plain ratios and the spins show percent: 1.25 becomes 125. A view without a
        // factor in the result keeps its spin value.
        if (const double* factor = result.factors.find(view.uid))
            spins[row]->setValue(*factor * 100);
        const auto updated = std::find_if(result.views.begin(), result.views.end(),
                                          [&](const model::View& v) { return v.uid == view.uid; });
        if (updated != result.views.end()) {
            view = *updated;
            grid->cards[row]->view = view;
            // The measured size and the cached entry belong to the replaced view, so both go, and
            // the card is marked unloaded. request_dimensions() at the end asks for new ones;
            // keeping the old size would compare the new view by its former dimensions.
            sizes.erase(view.uid);
            cache.erase(view.uid);
            grid->cards[row]->loaded = false;
        }
    }
    _axis_swaps = result.axis_swaps;
    _stretch_stamp = Json(round.stamp);
    _loading = false;
    note = "主视图宽高与" + result.depth_name + "深度基准的强制分轴拉伸；未验证真实几何";
    // The grid gets the new swaps before the factors, and both only after the spins are set, since
    // factors() is read again here.
    grid->set_context(reference_uid(), _axis_swaps);
    grid->set_factors(factors());
    sync_fine_controls(_selected_row);
    show_notice(QString::fromStdString(result.message));
    update_deviations();
    request_dimensions();
}

void ScaleDialog::accept()
{
    // Text still being typed isn't part of a spin box's value yet. Interpreting it first makes the
    // checks below, and the result, use what the user sees in the fields.
    fine_spin->interpretText();
    for (QDoubleSpinBox* spin : spins)
        spin->interpretText();
    // One factor has no partner to be compared with, so it is refused with a message. Zero factors
    // pass: that is the way to save just names and output size.
    if (factors().size() == 1) {
        QMessageBox::information(this, "自动比例校正",
                                 "请勾选至少两张视图核对比例，或取消勾选，仅保存名称与出图大小。");
        return;
    }
    if (!_ready || grid->animating)
        return;
    note += "；用户确认应用";
    done(QDialog::Accepted);
}

// Commits the accepted draft to the target, matching views by uid. Target views the dialog never
// held stay untouched, and a dialog view that the draft lacks throws before the target has
// changed.
void ScaleDialog::apply_to_project(model::Project& target) const
{
    const OutputDraft out = output_draft();
    // Everything is computed on copies first, so the commit below cannot stop half-way.
    std::vector<model::View> updated = target.views;
    for (model::View& view : updated) {
        const bool ours = std::any_of(views.begin(), views.end(), [&](const model::View& v) { return v.uid == view.uid; });
        if (!ours)
            continue;
        const auto it = std::find_if(out.project->views.begin(), out.project->views.end(),
                                     [&](const model::View& v) { return v.uid == view.uid; });
        if (it == out.project->views.end())
            throw ProgrammingError("apply_to_project: no draft view for " + view.uid);
        view.name = it->name;
        view.px_per_unit = it->px_per_unit;
        view.scale_key = it->scale_key;
        view.scale_basis = it->scale_basis;
        view.meta = it->meta;
        view.angle = it->angle;
        view.confirmed = it->confirmed;
        view.warnings = it->warnings;
    }
    Json output_sizes = out.project->output_sizes;
    // The checkpoint comes after the last step that can throw a missing-view error and before the
    // first swap, so it is taken of the project in its old state. The swaps then exchange finished
    // values without copying them.
    target.checkpoint();
    target.views.swap(updated);
    target.output_sizes.swap(output_sizes);
}

}  // namespace korvex::scale
