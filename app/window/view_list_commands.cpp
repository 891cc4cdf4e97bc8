// The view list: rebuilding it from the project, the current view, list operations and renaming.
#include "app/window/main_window.h"

#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/ids.h"
#include "app/model/text.h"
#include "app/model/working_pair.h"
#include "app/shell/theme_widgets.h"
#include "app/window/raster_canvas.h"
#include "app/output/export_naming_panel.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/window/widget_helpers.h"

#include <QGraphicsScene>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>

#include <set>
#include <map>

namespace korvex::window {
namespace {

constexpr std::string_view DUPLICATE_WARNING = "复制已有视图，仅用于不同处理版本，不能替代缺失方向";

// The uid stored under Qt::UserRole is the only tie between a row and its view; refresh() sets it
// when it creates the row.
QString uid_of(const QListWidgetItem* item)
{
    return item->data(Qt::UserRole).toString();
}

// A mode that is not a string counts as single.
bool single_mode(const model::Project& project)
{
    const model::Json& mode = model::record_entry(project.design_state, "mode");
    return !mode.is_string() || mode.get<std::string>() == "single";
}

// The one product group all views share, or none (also for an empty project).
std::optional<QString> sole_group(const model::Project& project)
{
    // Groups "A", "A" give "A"; "A", "B" give none, and so does an empty project, whose set has
    // size 0.
    std::set<std::string> groups;
    for (const model::View& view : project.views)
        groups.insert(view.group);
    if (groups.size() != 1)
        return std::nullopt;
    return qs(*groups.begin());
}

// An entry's text and tooltip: the group goes on a second line once the views span several groups.
void write_entry_texts(QListWidgetItem* item, const model::Project& project, const model::View& view, bool one_group)
{
    const QString name = qs(model::view_name(project, view));
    item->setText(one_group ? name : name + "\n" + qs(view.group));
    item->setToolTip(name + " · " + qs(view.group));
}

void show_group_heading(shell::IconText* heading, const std::optional<QString>& group)
{
    heading->setText(group.value_or(QString()));
    heading->setVisible(group.has_value());
}

// The pointer goes into project.views, so it must not be used after views are added, removed or
// replaced; look the uid up again instead.
model::View* find_view(model::Project& project, const QString& uid)
{
    for (model::View& view : project.views)
        if (qs(view.uid) == uid)
            return &view;
    return nullptr;
}

QString pan_hint()
{
    for (const auto& [mode, hint] : MainWindow::TOOL_HINTS())
        if (mode == "pan")
            return hint;
    return {};
}

}  // namespace

// Brings the list in line with project->views while reusing the rows that still have a view, then
// shows the current view or the empty state. Call it after views were added, removed or replaced.
void MainWindow::refresh()
{
    if (export_naming != nullptr)
        export_naming->update_preview();
    _main_preview->ensure_project();
    model::normalize_member_checks(*project);
    try {
        {
            // `loading` ends with this block while `_syncing` lasts until the end of the function.
            // The selection() call further down therefore passes its `loading` check, yet commits
            // no inspector edits.
            const FlagScope filling(loading);
            _syncing = true;
            const QSignalBlocker block(list);
            design_bar->sync();

            const bool grouped = !single_mode(*project);
            const bool narrow = _small_workspace.value_or(false);
            // A narrow workspace wins over grouping: narrow gives 160 in either mode, otherwise
            // grouped gives 260 and single 198.
            const int left_min = narrow ? 160 : grouped ? 260 : 198;
            left_scroll->setMinimumWidth(left_min);
            left_panel->setMinimumWidth(narrow ? 0 : left_min);
            list->setIconSize(narrow ? QSize(16, 16) : grouped ? QSize(54, 40) : QSize(72, 50));

            const std::optional<QString> group = sole_group(*project);
            show_group_heading(group_heading, group);

            std::set<QString> uids;
            for (const model::View& view : project->views)
                uids.insert(qs(view.uid));
            // Runs from the last row up, because taking a row shifts those below it. takeItem()
            // hands over ownership, so the item must be deleted here.
            for (int row = list->count() - 1; row >= 0; --row)
                if (!uids.contains(uid_of(list->item(row))))
                    delete list->takeItem(row);
            std::map<QString, QListWidgetItem*> items;
            for (int row = 0; row < list->count(); ++row)
                items[uid_of(list->item(row))] = list->item(row);

            // After step i, rows 0 to i match views 0 to i. With rows A, B, C and views C, A, B,
            // step 0 moves C from row 2 to row 0, and the other two are then already in place.
            for (int i = 0; i < int(project->views.size()); ++i) {
                const model::View& view = project->views[std::size_t(i)];
                const QString uid = qs(view.uid);
                QListWidgetItem* item = nullptr;
                if (const auto found = items.find(uid); found != items.end()) {
                    item = found->second;
                    if (const int row = list->row(item); row != i)
                        list->insertItem(i, list->takeItem(row));
                } else {
                    item = new QListWidgetItem;
                    item->setData(Qt::UserRole, uid);
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    list->insertItem(i, item);
                    items[uid] = item;
                }
                write_entry_texts(item, *project, view, group.has_value());
                // Copies the view's state to the row; item_changed() carries a user's click the
                // other way.
                item->setCheckState(view.selected ? Qt::Checked : Qt::Unchecked);
                // Without a shared group the entry has a second text line for its group, so it
                // gets 66 pixels of height instead of 54.
                item->setSizeHint(QSize(190, group ? 54 : 66));
                update_thumbnail(view);
                if (current_uid == uid)
                    list->setCurrentItem(item);
            }
            count->setText(QString("%1 张视图 · 导出 %2")
                               .arg(project->views.size())
                               .arg(model::export_views(*project).size()));
        }

        // The list's signals were blocked during the rebuild, so the handler is called directly to
        // show the current row. `previous` is null because no user switched rows.
        if (QListWidgetItem* item = list->currentItem()) {
            selection(item, nullptr);
        } else if (!project->views.empty()) {
            list->setCurrentRow(0);
        } else {
            // No views are left: the pending caption and preview work is stopped and everything
            // shown for the last view is cleared.
            _output_caption_timer->stop();
            _output_caption_cache.clear();
            _output_caption_key.reset();
            _main_preview->stop();
            current_uid.reset();
            display_original = false;
            canvas->tool("pan");
            canvas->clear_image();
            info->clear();
            {
                // `group` is the inspector's field again here, as the local of that name ended
                // with the block above. Blocking keeps these defaults from being signalled as user
                // edits.
                const QSignalBlocker b1(group), b2(line);
                group->setText("产品1");
                line->setChecked(false);
            }
            caption->setText("从上方选择一种资料开始。照片可导入任意张数，缺少方向也可整理已有内容。");
            load_brief(QString());
        }
    } catch (...) {
        // Left set, the flags would make every later rename and commit refuse silently.
        _syncing = false;
        throw;
    }
    _syncing = false;
    sync_controls();
}

// Null when nothing is current, and also when current_uid names a view that is gone.
model::View* MainWindow::active()
{
    if (!current_uid)
        return nullptr;
    return find_view(*project, *current_uid);
}

const model::View* MainWindow::command_view()
{
    if (busy())
        return nullptr;
    // Committed before the lookup, since the commit may change the project and a pointer taken
    // earlier could be stale.
    commit_view();
    return active();
}

// Keeps the project's order and includes `current` itself unless it is a step or source-only view.
// The pointers hold only until project->views changes.
std::vector<const model::View*> MainWindow::group_2d_views(const model::View& current) const
{
    std::vector<const model::View*> group;
    for (const model::View& v : project->views)
        if (v.group == current.group && v.kind != "step" &&
            !model::is_true(model::record_entry(v.meta, "source_only")))
            group.push_back(&v);
    return group;
}

void MainWindow::selection(QListWidgetItem* item, QListWidgetItem* previous)
{
    if (item == nullptr || loading)
        return;
    // Pending inspector edits belong to the view that was current until now.
    if (previous != nullptr && !_syncing)
        commit_view(false);
    {
        // Marks the inspector as being filled by the program while the new view's values are
        // written; the earlier value returns at the end of the scope, also when refresh() had
        // already set it.
        const FlagScope syncing(_syncing);
        current_uid = uid_of(item);
        const model::View* view = active();
        if (view != nullptr) {
            const QSignalBlocker b1(group), b2(line);
            group->setText(qs(view->group));
            line->setChecked(model::line_color_enabled(view));
        }
        canvas->tool("pan");
        display_original = false;
        show_current();
        load_brief(view != nullptr ? qs(view->group) : QString());
    }
    status->setText(pan_hint());
}

void MainWindow::delete_current()
{
    const model::View* view = active();
    if (view == nullptr)
        return;
    // Copied because erasing moves the views, so reading the uid through `view` meanwhile would be
    // unsound.
    const std::string uid = view->uid;
    project->checkpoint();
    std::erase_if(project->views, [&](const model::View& v) { return v.uid == uid; });
    current_uid.reset();
    refresh();
}

void MainWindow::delete_selected()
{
    if (busy())
        return;
    // Collected before the checkpoint, so that a call with nothing ticked returns without an undo
    // step.
    std::set<std::string> doomed;
    for (const model::View& view : project->views)
        if (view.selected)
            doomed.insert(view.uid);
    if (doomed.empty()) {
        status->setText("请先勾选要删除的视图，或点击“全选”。");
        return;
    }
    project->checkpoint();
    std::erase_if(project->views, [&](const model::View& v) { return doomed.contains(v.uid); });
    // If the current view survives, its uid is kept and refresh() selects it again.
    if (current_uid && doomed.contains(current_uid->toStdString()))
        current_uid.reset();
    refresh();
    // Set after refresh(), which shows a remaining view through selection() and so writes the pan
    // hint to the status line.
    status->setText(QString("已删除 %1 张勾选视图，可点击“撤销”恢复。原文件和已导出文件保留。").arg(doomed.size()));
}

void MainWindow::duplicate()
{
    const model::View* view = active();
    if (view == nullptr)
        return;
    // Image files are shared by path: edits always write new files, so the copy and its source stay apart.
    model::View copy = *view;
    // Rows and lookups go by uid, so the copy needs its own; with a shared one, find_view() would
    // return whichever view comes first.
    copy.uid = model::token();
    copy.name += "-副本";
    copy.confirmed = false;
    copy.warnings.emplace_back(DUPLICATE_WARNING);
    std::vector<model::View> views;
    views.push_back(std::move(copy));
    add(std::move(views));
}

void MainWindow::reorder()
{
    if (loading)
        return;
    // Views are copied into `ordered` through these pointers, and project->views is replaced only
    // once the whole order has been checked.
    std::map<QString, const model::View*> by_uid;
    for (const model::View& view : project->views)
        by_uid[qs(view.uid)] = &view;
    std::vector<model::View> ordered;
    ordered.reserve(project->views.size());
    std::set<QString> seen;
    for (int row = 0; row < list->count(); ++row) {
        const QString uid = uid_of(list->item(row));
        const auto found = by_uid.find(uid);
        // Stops at an unknown or repeated uid. With views A, B, C, rows A, A, B stop at size 1,
        // which differs from 3; rows A, B, C, A reach size 3, but the row count of 4 gives them
        // away. Both lead to a rebuild.
        if (found == by_uid.end() || !seen.insert(uid).second)
            break;
        ordered.push_back(*found->second);
    }
    // A list that no longer holds exactly the project's views is rebuilt instead of losing views.
    if (ordered.size() != project->views.size() || int(ordered.size()) != list->count()) {
        refresh();
        return;
    }
    // A drag dropped where it started changes nothing and must not leave an empty undo step.
    if (ordered == project->views)
        return;
    project->checkpoint();
    project->views = std::move(ordered);
    sync_controls();
}

void MainWindow::item_changed(QListWidgetItem* item)
{
    // QListWidget reports text and other data changes through the same signal as check marks, so
    // the comparison below keeps a change that leaves the mark alone from taking a checkpoint.
    if (loading || item == nullptr)
        return;
    if (model::View* view = find_view(*project, uid_of(item))) {
        const bool checked = item->checkState() == Qt::Checked;
        if (view->selected == checked)
            return;
        project->checkpoint();
        view->selected = checked;
    }
    model::sync_member_enabled(*project);
    sync_export_checks();
}

void MainWindow::prompt_rename(const QString& uid)
{
    if (busy())
        return;
    const model::View* view = find_view(*project, uid);
    if (view == nullptr)
        return;
    bool accepted = false;
    const QString text =
        QInputDialog::getText(this, "重命名视图", "输入视图名称：", QLineEdit::Normal, qs(view->name), &accepted);
    // Passes the uid, not the pointer, since `view` was found before the dialog ran and
    // rename_view() looks it up afresh.
    if (accepted)
        rename_view(text, uid);
}

void MainWindow::rename_view(const QString& name, std::optional<QString> uid)
{
    if (busy() || loading || _syncing)
        return;
    const QString target = uid ? *uid : current_uid.value_or(QString());
    if (find_view(*project, target) == nullptr)
        return;
    // The emptiness check follows both cleaning steps, so input that only becomes empty through
    // them is refused as well.
    std::string cleaned = model::trim_text(name.toStdString());
    if (!single_mode(*project))
        cleaned = model::base_name(cleaned);
    if (cleaned.empty()) {
        status->setText("名称不能为空，已保留原名称。");
        return;
    }
    commit_view(false);
    // Looked up again: the commit may have changed the project.
    model::View* view = find_view(*project, target);
    // An unchanged name takes no checkpoint, but the controls are still synced because the commit
    // above may have changed something.
    if (view == nullptr || view->name == cleaned) {
        sync_controls();
        return;
    }
    project->checkpoint();
    view->name = cleaned;

    const std::optional<QString> group = sole_group(*project);
    show_group_heading(group_heading, group);
    {
        // Keeps item_changed() from reacting to the new texts. All rows are rewritten because
        // view_name() takes the whole project, so other entries' texts may depend on this name.
        const FlagScope writing(loading);
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            if (const model::View* v = find_view(*project, uid_of(item)))
                write_entry_texts(item, *project, *v, group.has_value());
        }
    }
    sync_controls();
    load_brief();
    status->setText("已命名为：" + qs(cleaned) + "。可点击“撤销”恢复。");
}

}  // namespace korvex::window
