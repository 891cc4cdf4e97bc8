// Keeping tools and inspector in step with the current view; committing inspector edits; design members;
// the reminder about extracted views.
#include "app/window/main_window.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/text.h"
#include "app/model/working_pair.h"
#include "app/output/design_ui.h"
#include "app/raster/brush_ui.h"
#include "app/raster/image_palette.h"
#include "app/shell/theme_widgets.h"
#include "app/window/raster_canvas.h"
#include "app/window/undoable.h"
#include "app/window/widget_helpers.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <string>

namespace korvex::window {

namespace {

// Group name stored by commit_view() when the field is empty or holds only blanks.
constexpr const char* DEFAULT_GROUP = "产品1";

// An unknown mode gives a null string, so callers can append the result without a check.
QString tool_entry(const Ordered<QString>& table, const QString& mode)
{
    for (const auto& [key, text] : table)
        if (key == mode)
            return text;
    return {};
}

// Anything but a string reads as empty text, so callers test for emptiness instead of checking the
// JSON type.
std::string text_entry(const model::Json& record, std::string_view key)
{
    const model::Json& value = model::record_entry(record, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// ---- control synchronisation ----------------------------------------------------------------------------------

void MainWindow::sync_controls()
{
    // All states below are derived afresh from the project, the active view and the canvas mode,
    // so the method can be called after any change. The active view may be null; each read through
    // it is guarded by has_current.
    const model::View* current = active();
    const bool has_current = current != nullptr;
    const bool cad_color = model::supports_line_color(current);
    const bool is_model = has_current && current->kind == "step";
    const bool has_views = !project->views.empty();
    // Tells an emptied project from a new one: with undo history but no views, the empty canvas
    // offers undo instead of only the import prompt.
    const bool deleted_all = !project->history.empty() && !has_views;
    const QString mode = canvas->mode;

    line_row->setVisible(cad_color);
    line->setEnabled(cad_color);

    // An exclusive group keeps its checked button; a free name must leave every naming button unchecked.
    name_group->setExclusive(false);
    for (const auto& [name, b] : name_buttons) {
        b->setChecked(has_current && qs(current->name) == name);
        b->setEnabled(has_current);
    }
    // Restored only after all checks are set, so that user clicks again leave exactly one name
    // checked.
    name_group->setExclusive(true);
    current_name_label->setText("当前名称：" +
                                (has_current ? qs(model::view_name(*project, *current)) : QString("未选择视图")));
    // Also true without a current view, because the predicate is then false for each button; the
    // label's visibility therefore tests has_current as well.
    const bool typed_name = std::none_of(name_buttons.begin(), name_buttons.end(), [&](const auto& entry) {
        return has_current && entry.first == qs(current->name);
    });
    current_name_label->setVisible(has_current && typed_name);

    for (const auto& [key, b] : tool_buttons)
        if (key == mode)
            b->setChecked(true);
    // The flag itself is the key: true picks the button for the original, false the one for the
    // edited picture.
    preview_buttons[display_original]->setChecked(true);
    tool_hint->setText(has_current ? "当前工具：" + tool_entry(tool_names, mode) : "导入资料后开始整理视图");
    for (const auto& [key, b] : tool_buttons)
        b->setEnabled(has_current);
    for (const auto& [original, b] : preview_buttons)
        b->setEnabled(has_current);
    fit_button->setEnabled(has_current);
    repair_button->setEnabled(has_current);
    brush_controls->setVisible(has_current && (mode == "erase" || mode == "restore"));

    for (QWidget* section : {static_cast<QWidget*>(view_settings), static_cast<QWidget*>(organize_settings)}) {
        section->setEnabled(has_current);
        section->setVisible(has_current);
    }
    inspector_empty->setVisible(!has_current);
    source_details->setVisible(has_current);
    info->setVisible(has_current && source_details->isChecked());
    canvas_stack->setCurrentWidget(has_current ? static_cast<QWidget*>(canvas) : empty_canvas);
    empty_title->setText(deleted_all ? "视图已清空" : "拖入文件开始制作");
    empty_undo->setVisible(deleted_all);
    for (const auto& [kind, card] : import_cards)
        card->set_compact(has_views);

    model_settings->setVisible(is_model);
    model_settings->setEnabled(is_model);
    background_settings->setVisible(is_model);
    image_background_settings->setVisible(has_current && !is_model);
    // Model views use background_settings instead. For other views a missing or non-text entry is
    // shown as "white"; the record itself is not filled in.
    if (has_current && !is_model) {
        const std::string key = text_entry(current->meta, "image_background");
        export_color->set_value(qs(key.empty() ? std::string("white") : key));
    }

    delete_current_button->setEnabled(has_current);
    duplicate_button->setEnabled(has_current);
    // Depends on the selected flags of the whole project, not on the current view.
    delete_selected_button->setEnabled(
        std::any_of(project->views.begin(), project->views.end(), [](const model::View& v) { return v.selected; }));
    undo_button->setEnabled(!project->history.empty());
    redo_button->setEnabled(!project->future.empty());
    export_button->setEnabled(!model::export_views(*project).empty());

    // These parts have methods of their own so they can be refreshed alone, as
    // dismiss_extraction_notice() does with the notice.
    sync_member_combo();
    sync_cad_line_width();
    sync_selection_controls();
    sync_extraction_notice();
}

void MainWindow::sync_selection_controls()
{
    const QString mode = canvas->mode;
    const bool selected = (mode == "crop" || mode == "region") && active() != nullptr;
    selection_bar->setVisible(selected);
    const bool box = canvas->selection_box().has_value();
    // A box still being dragged does not count: confirming needs a finished drag, a crop or region
    // mode, an active view and no running job.
    const bool ready = selected && box && canvas->_selection_drag.isEmpty() && !busy();
    const QString confirm_text = mode == "crop" ? "确认裁剪" : "确认提取";
    selection_confirm->setText(confirm_text);
    selection_confirm->setAccessibleName(confirm_text);
    selection_confirm->setEnabled(ready);
    selection_confirm->setToolTip("应用当前选框；也可在画布中按Enter确认。");
    selection_redraw->setEnabled(selected && canvas->rect != nullptr && !busy());
    selection_note->setText(box ? "拖动边线或角点微调，框内拖动移动。" : "先拖动鼠标，框出需要处理的范围。");
}

void MainWindow::set_tool(const QString& mode)
{
    if (active() == nullptr)
        return;
    // Cleared before show_current(), so the tool starts on the edited picture. The canvas mode
    // must also be set before sync_controls(), which reads it to check the button and show the
    // brush or selection controls.
    display_original = false;
    canvas->tool(mode);
    show_current();
    status->setText(tool_entry(TOOL_HINTS(), mode));
    sync_controls();
}

void MainWindow::confirm_selection()
{
    if (busy())
        return;
    canvas->confirm_selection();
}

void MainWindow::cancel_selection()
{
    if (busy())
        return;
    // Returning to "pan" leaves the selection mode without changing the project, so no undo step
    // is needed.
    canvas->tool("pan");
    status->setText("已取消选框。" + tool_entry(TOOL_HINTS(), "pan"));
}

void MainWindow::select_all(bool checked)
{
    if (busy())
        return;
    // Taken before the first flag changes, so one undo brings back the whole previous selection.
    project->checkpoint();
    for (model::View& view : project->views)
        view.selected = checked;
    // Runs once all flags are set and before sync_controls(), whose export button depends on
    // model::export_views().
    model::sync_member_enabled(*project);
    sync_export_checks();
    sync_controls();
}

// ---- committing inspector edits -------------------------------------------------------------------------------

void MainWindow::commit_view(bool rebuild, bool line_group)
{
    // While a view is loading, controls are syncing or a job is running, the widgets' contents are
    // not written to the project.
    if (loading || _syncing || busy())
        return;
    model::View* current = active();
    if (current == nullptr)
        return;
    const bool cad_color = model::supports_line_color(current);
    // A line change has no meaning for a view without line colour, so not even a pending group
    // edit is stored by this call.
    if (line_group && !cad_color)
        return;
    std::string new_group = model::trim_text(group->text().toStdString());
    if (new_group.empty())
        new_group = DEFAULT_GROUP;
    // Without line colour the checkbox is disabled and hidden, so its state says nothing about
    // this view and the stored value is kept.
    const bool new_line = cad_color ? line->isChecked() : current->lineart;

    // Matches the group as typed, not the one stored so far: when a view moves from A to B in the
    // same commit, the views of B follow its line setting and those of A stay. The pointers are
    // used after checkpoint(), which must therefore leave the elements of project->views in place.
    std::vector<model::View*> related;
    if (line_group)
        for (model::View& view : project->views)
            if (view.uid != current->uid && view.group == new_group && model::supports_line_color(&view))
                related.push_back(&view);
    // With no related views all_of is true, leaving just the current view's two fields to decide.
    // Returning here keeps a commit without changes from adding an undo step, which matters
    // because other commands commit first as a matter of routine.
    const bool unchanged = current->group == new_group && current->lineart == new_line &&
                           std::all_of(related.begin(), related.end(),
                                       [&](const model::View* v) { return v->lineart == new_line; });
    if (unchanged)
        return;

    // The old values must be recorded before the first assignment, or undo would restore the new
    // ones.
    project->checkpoint();
    current->group = new_group;
    current->lineart = new_line;
    for (model::View* view : related) {
        view->lineart = new_line;
        // The changed line setting alters pictures the user had confirmed, so they need confirming
        // again.
        view->confirmed = false;
    }
    display_original = false;
    if (rebuild)
        refresh();
}

void MainWindow::apply()
{
    commit_view();
}

void MainWindow::line_changed()
{
    // The first argument asks for a refresh, the second extends the line setting to the other
    // views of the group.
    commit_view(true, true);
}

void MainWindow::reset()
{
    model::View* current = active();
    if (current == nullptr || busy())
        return;
    // One checkpoint covers the fields and the metadata, so a single undo restores both. Name,
    // group, line setting and selection are left alone.
    project->checkpoint();
    current->crop.reset();
    current->angle = 0;
    current->mask.reset();
    current->repair.reset();
    current->confirmed = false;
    // Erasing by key throws on JSON that is not an object; on an object, an absent key is simply
    // ignored.
    if (current->meta.is_object())
        for (const char* key : {"edit_steps", "extraction", "extraction_source_uid", "perspective"})
            current->meta.erase(key);
    refresh();
    status->setText("已清除当前视图的裁剪、旋转及局部编辑；可撤销");
}

// ---- product-group members ------------------------------------------------------------------------------------

void MainWindow::sync_member_combo()
{
    if (member_combo == nullptr)
        return;
    // Clearing, filling and selecting would otherwise emit index changes as though the user had
    // picked a member.
    const QSignalBlocker blocker(member_combo);
    member_combo->clear();
    // Any mode other than "single", a missing one included, counts as grouped; the group name is
    // then generated and the field becomes read-only.
    const bool grouped = text_entry(project->design_state, "mode") != "single";
    group->setReadOnly(grouped);
    group->setToolTip(grouped ? "分组名称由所属" + qs(model::member_prefix(*project)) + "生成。" : "产品分组");
    const QIcon icon = output::group_icon(*project);
    // This entry carries no member id, and assign_current_member() ignores such a choice.
    if (!grouped)
        member_combo->addItem(icon, "单一设计", QString());
    const model::Json& members = model::record_entry(project->design_state, "members");
    if (members.is_array())
        for (const model::Json& m : members)
            member_combo->addItem(icon, qs(model::member_name(*project, &m, true)), qs(text_entry(m, "id")));
    const model::View* current = active();
    const QString wanted = grouped && current != nullptr ? qs(text_entry(current->meta, "member_id")) : QString();
    // findData() gives -1 for an id not in the list, which max() turns into the first entry. The
    // combo can thus show a member the view has not been assigned to.
    member_combo->setCurrentIndex(std::max(0, member_combo->findData(wanted)));
    member_combo->setEnabled(grouped && current != nullptr);
}

void MainWindow::assign_current_member()
{
    if (_syncing || loading || busy())
        return;
    const QString mid = member_combo->currentData().toString();
    model::View* current = active();
    // Choosing the member already assigned ends here, so it adds no undo step.
    if (current == nullptr || mid.isEmpty() || mid == qs(text_entry(current->meta, "member_id")))
        return;
    const model::Json id = mid.toStdString();
    // model::assign() takes a range of views; this one holds just the current view.
    model::View* views[] = {current};
    undoable(*project, [&] { model::assign(*project, views, id); });
    refresh();
}

// ---- extraction notices ---------------------------------------------------------------------------------------

void MainWindow::sync_extraction_notice()
{
    if (extraction_notice == nullptr)
        return;
    const model::View* current = active();
    // No value means nothing to report for this view; the notice is then hidden and its review
    // button disabled.
    const std::optional<ExtractionSignature> risk = _extraction_notices->risk(*project, current);
    extraction_notice->setVisible(risk.has_value());
    extraction_review_button->setEnabled(risk.has_value() && !busy());
    extraction_dismiss_button->setEnabled(!busy());
    const QString group_name = risk && current != nullptr ? qs(current->group) : QString();
    extraction_review_button->setToolTip("核对分组：" + group_name);
    extraction_notice->setToolTip("分组：" + group_name + "。提取结果已保留；是否校正由你决定。");
}

void MainWindow::dismiss_extraction_notice()
{
    if (busy())
        return;
    // The risk is evaluated for the view active now rather than remembered from the last sync; the
    // sync afterwards evaluates it once more to update the notice.
    _extraction_notices->dismiss(_extraction_notices->risk(*project, active()));
    sync_extraction_notice();
}

void MainWindow::review_extraction_scale()
{
    if (busy())
        return;
    // Pending inspector edits are stored first, since a changed group or line setting could alter
    // the result. The risk is then checked again, and if none remains the notice is updated
    // instead of opening the review.
    commit_view();
    if (!_extraction_notices->risk(*project, active())) {
        sync_extraction_notice();
        return;
    }
    review_scale();
}

}  // namespace korvex::window
