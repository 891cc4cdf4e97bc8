/*
 * Edits a project's members on a working copy and writes the result back in one go. populate()
 * draws the table and the target list from the draft, and collect() reads the widgets back into
 * it. Adding and removing run collect, change, populate in that order. Ticks that differ from the
 * project are kept beside the draft in selection_changes. accept() applies the draft, those
 * changes and the batch move to a second copy and touches the project only once all of that has
 * succeeded.
 */
#include "app/output/groups_dialog.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/output/design_ui.h"
#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace korvex::output {
namespace {

// An id that is not text becomes an empty string, so callers can compare ids without a type check.
std::string id_of(const model::Json& member)
{
    const model::Json& id = model::record_entry(member, "id");
    return id.is_string() ? id.get<std::string>() : std::string();
}

// Repairs the entry in place: a missing key is created, and anything but an array is replaced by
// an empty array. The returned reference points into the project's design state, so it must not be
// kept once that state is replaced.
model::Json& members_of(model::Project& project)
{
    model::Json& members = project.design_state["members"];
    if (!members.is_array())
        members = model::Json::array();
    return members;
}

}  // namespace

GroupsDialog::GroupsDialog(model::Project& project, QWidget* parent)
    : QDialog(parent), project(project), draft(working_copy(project))
{
    const QString prefix = qs(model::member_prefix(project));
    setWindowTitle(prefix + QStringLiteral("分组管理"));
    resize(780, 690);
    auto* column = new QVBoxLayout(this);
    column->addWidget(note(QStringLiteral("可继续新增") + prefix + QStringLiteral("3、") + prefix +
                           QStringLiteral("4……。勾选控制导出；备注用于辨认，图片名称使用") + prefix +
                           QStringLiteral("编号。")));

    // The column numbers are relied on elsewhere: collect() and populate() use 0 for the tick, 1
    // for the name and 2 for the remark editor.
    table = new QTableWidget(0, 3);
    table->setHorizontalHeaderLabels({QStringLiteral("导出"), QStringLiteral("编号"), QStringLiteral("名称 / 备注")});
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table->setColumnWidth(0, 65);
    table->setColumnWidth(1, 110);
    column->addWidget(table, 1);

    auto* member_row = new QHBoxLayout;
    auto* add_button = shell::decorate(new QPushButton(QStringLiteral("新增")), "plus", "blue");
    auto* remove_button = shell::decorate(new QPushButton(QStringLiteral("删除空分组")), "trash-2");
    member_row->addWidget(add_button);
    member_row->addWidget(remove_button);
    member_row->addStretch();
    column->addLayout(member_row);
    connect(add_button, &QPushButton::clicked, this, [this] { add(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove(); });

    column->addWidget(note(QStringLiteral("批量归组：勾选下面需要移动的图片，再选择目标分组。只修改归属，保留图片和处理结果。")));
    views = new QListWidget;
    views->setMaximumHeight(200);
    // The image list is filled once, here. populate() leaves it alone, so image ticks survive
    // adding and removing members.
    for (const model::View& view : project.views) {
        auto* item = new QListWidgetItem(qs(model::view_name(project, view)) + QStringLiteral(" · ") + qs(view.group));
        // accept() finds the ticked images by this uid, not by the text shown.
        item->setData(Qt::UserRole, qs(view.uid));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        views->addItem(item);
    }
    column->addWidget(views);

    auto* move_row = new QHBoxLayout;
    auto* all_button = shell::decorate(new QPushButton(QStringLiteral("勾选全部图片")), "check", "blue");
    auto* none_button = shell::decorate(new QPushButton(QStringLiteral("清空图片勾选")), "clear-check");
    connect(all_button, &QPushButton::clicked, this, [this] { check_views(true); });
    connect(none_button, &QPushButton::clicked, this, [this] { check_views(false); });
    move_row->addWidget(all_button);
    move_row->addWidget(none_button);
    move_row->addWidget(new QLabel(QStringLiteral("移动到")));
    target = new QComboBox;
    move_row->addWidget(target, 1);
    column->addLayout(move_row);

    buttons(this, column);
    // Needs both the table and the target list, so it runs after they exist.
    populate();
}

void GroupsDialog::check_views(bool value)
{
    for (int r = 0; r < views->count(); ++r)
        views->item(r)->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

// Keeps at most one pending entry per id, in the order the ids were first recorded. No value means
// the tick matches the project again, so the entry is dropped. Unticking a fully ticked member
// records (id, false); ticking it again erases that entry.
void GroupsDialog::set_change(const std::string& id, std::optional<bool> value)
{
    auto found = std::find_if(selection_changes.begin(), selection_changes.end(),
                              [&id](const auto& entry) { return entry.first == id; });
    if (!value) {
        if (found != selection_changes.end())
            selection_changes.erase(found);
    } else if (found != selection_changes.end()) {
        found->second = *value;
    } else {
        selection_changes.emplace_back(id, *value);
    }
}

// Relies on table row r showing members[r]. That holds because populate() builds the rows in array
// order and runs again after the array has grown or shrunk.
void GroupsDialog::collect()
{
    model::Json& members = members_of(draft);
    for (int r = 0; r < int(members.size()) && r < table->rowCount(); ++r) {
        model::Json& m = members[std::size_t(r)];
        const std::string id = id_of(m);
        const Qt::CheckState value = table->item(r, 0)->checkState();
        // A member the project does not know yet counts as unticked there.
        const int saved = model::member_selection(project, model::Json(id));
        // Qt's check states are 0 for unticked, 1 for partial and 2 for ticked, and the saved
        // selection is compared on the same scale. A member saved as 1 and left alone gives 1
        // against 1 and records nothing; once ticked it gives 2 against 1 and records true.
        set_change(id, int(value) != saved ? std::optional<bool>(value != Qt::Unchecked) : std::nullopt);
        // A partial tick counts as enabled; only a fully unticked member is switched off.
        m["enabled"] = value != Qt::Unchecked;
        const auto* edit = qobject_cast<QLineEdit*>(table->cellWidget(r, 2));
        m["label"] = edit->text().trimmed().toStdString();
    }
}

void GroupsDialog::populate()
{
    // Dropping the rows also destroys the remark editors, so text typed since the last collect()
    // is lost here.
    table->setRowCount(0);
    // The chosen target is remembered by id before the list is cleared, because its position can
    // shift when members are removed.
    const QVariant old = target->count() > 0 ? target->currentData() : QVariant();
    target->clear();
    const model::Json& members = members_of(draft);
    for (int r = 0; r < int(members.size()); ++r) {
        const model::Json& m = members[std::size_t(r)];
        const std::string id = id_of(m);
        table->insertRow(r);
        // A member that exists only in the draft starts fully ticked (2).
        int state = model::member(project, model::Json(id)) != nullptr
                        ? model::member_selection(project, model::Json(id))
                        : 2;
        // A pending change outranks the project's state: a member saved as partial with a recorded
        // false is shown unticked.
        for (const auto& [changed, value] : selection_changes)
            if (changed == id)
                state = value ? 2 : 0;
        auto* tick = new QTableWidgetItem;
        // Without the tristate flag a click only switches between ticked and unticked, so a
        // partial tick can be left by hand but not restored.
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        tick->setCheckState(state == 2 ? Qt::Checked : state == 1 ? Qt::PartiallyChecked : Qt::Unchecked);
        table->setItem(r, 0, tick);
        auto* name = new QTableWidgetItem(group_icon(draft), qs(model::member_name(draft, &m)));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(r, 1, name);
        const model::Json& label = model::record_entry(m, "label");
        auto* edit = new QLineEdit(label.is_string() ? qs(label.get_ref<const std::string&>()) : QString());
        edit->setMaxLength(100);
        table->setCellWidget(r, 2, edit);
        target->addItem(group_icon(draft), qs(model::member_name(draft, &m, true)), qs(id));
    }
    const model::Json& stored_current = model::record_entry(draft.design_state, "current");
    // The target chosen before the rebuild wins, then the draft's current member. If that id is no
    // longer listed, findData gives -1 and the first entry is selected.
    const QString current = old.isValid() && !old.toString().isEmpty()
                                ? old.toString()
                                : (stored_current.is_string() ? qs(stored_current.get_ref<const std::string&>()) : QString());
    if (target->count() > 0)
        target->setCurrentIndex(std::max(0, target->findData(current)));
}

void GroupsDialog::add()
{
    // Must come before populate(), which redraws every row from the draft and would otherwise
    // discard unsaved ticks and remarks.
    collect();
    model::add_member(draft);
    populate();
}

void GroupsDialog::remove()
{
    // The row is -1 when no cell is current, and then nothing happens.
    const int r = table->currentRow();
    if (r < 0)
        return;
    collect();
    model::Json& members = members_of(draft);
    if (r >= int(members.size()))
        return;
    // Taken as a copy because it is compared again after the element itself has been erased.
    const model::Json id = model::record_entry(members[std::size_t(r)], "id");
    // The saved assignment decides, not the images ticked for a move in this dialog.
    if (!model::member_views(std::as_const(project), id).empty()) {
        QMessageBox::information(this, QStringLiteral("分组仍有图片"),
                                 QStringLiteral("请先将该组图片移到其他分组并保存，再删除空分组。"));
        return;
    }
    // An omission note naming this member blocks the removal, since it would otherwise point to an
    // id that no longer exists.
    const model::Json& omissions = model::record_entry(draft.design_state, "omissions");
    if (omissions.is_array())
        for (const model::Json& o : omissions)
            if (model::record_entry(o, "member_id") == id) {
                QMessageBox::information(this, QStringLiteral("分组仍有说明"),
                                         QStringLiteral("请先删除该组的省略视图说明，再删除空分组。"));
                return;
            }
    // The last member stays, which also guarantees that front() below has an element.
    if (members.size() == 1)
        return;
    members.erase(members.begin() + r);
    // References to the removed member pass to the first one left. With members A and B and
    // "current" at B, removing B sets "current" to A.
    for (const char* key : {"current", "basic"})
        if (model::record_entry(draft.design_state, key) == id)
            draft.design_state[key] = members.front()["id"];
    populate();
}

void GroupsDialog::accept()
{
    collect();
    std::set<std::string> ticked;
    for (int r = 0; r < views->count(); ++r)
        if (views->item(r)->checkState() == Qt::Checked)
            ticked.insert(views->item(r)->data(Qt::UserRole).toString().toStdString());
    // Everything runs on a copy first: a refusal half-way must leave neither a half-saved project nor an
    // empty undo step.
    model::Project next = working_copy(project);
    try {
        // The design state goes in first, because the calls below work on this copy and have to
        // find members added in the dialog.
        next.design_state = model::clean_state(draft.design_state);
        for (const auto& [id, value] : selection_changes)
            model::set_member_selected(next, model::Json(id), value);
        if (!ticked.empty()) {
            // These pointers lead into next.views, which must not grow or shrink until assign() is
            // done.
            std::vector<model::View*> moved;
            for (model::View& view : next.views)
                if (ticked.contains(view.uid))
                    moved.push_back(&view);
            model::assign(next, moved, model::Json(target->currentData().toString().toStdString()));
        }
        model::sync_member_enabled(next);
    } catch (const UserError& error) {
        // The dialog stays open with the draft and the pending changes intact, so the user can
        // correct the entry and save again.
        QMessageBox::warning(this, QStringLiteral("填写内容"), QString::fromUtf8(error.what()));
        return;
    }
    // Runs after the last step that can refuse and before the first assignment, so the undo step
    // holds the old state.
    project.checkpoint();
    project.design_state = std::move(next.design_state);
    project.views = std::move(next.views);
    QDialog::accept();
}

}  // namespace korvex::output
