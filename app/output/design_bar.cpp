/*
 * Shows the design groups of the project and writes the user's choices back to it. sync() rebuilds
 * the controls from design_state, and the handlers change the project through the model functions
 * and then let the host window refresh, which leads back to sync(). The `loading` flag breaks that
 * circle: while it is set, signals caused by the rebuild are ignored. The project is fetched
 * through the host on each access and no reference to it is kept between calls.
 */
#include "app/output/design_bar.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/output/design_ui.h"
#include "app/output/groups_dialog.h"
#include "app/shell/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace korvex::output {
namespace {

// A selection of 2 means all views are chosen and gives a tick, 1 means some and gives the dash;
// anything else leaves the box empty. check() relies on the same 2 and 0.
Qt::CheckState check_state(int selection)
{
    return selection == 2 ? Qt::Checked : selection == 1 ? Qt::PartiallyChecked : Qt::Unchecked;
}

// Rows carry the member id as text in UserRole; the model functions take ids as JSON, so it is
// wrapped again here.
model::Json item_id(const QListWidgetItem* item)
{
    return model::Json(item->data(Qt::UserRole).toString().toStdString());
}

}  // namespace

// The constructor ends with sync(), so the host's project callback must already work when the bar
// is created. `list` and `title` get no parent here and belong to whoever places them.
DesignBar::DesignBar(DesignBarHost host) : QWidget(nullptr), m_host(std::move(host))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("分组方式")));

    mode = new QComboBox;
    auto* popup = new QListView;
    mode->setView(popup);
    mode->setFixedWidth(166);
    mode->setIconSize(QSize(18, 18));
    popup->setProperty("role", "compactComboPopup");
    for (const model::ModeEntry& entry : model::MODES) {
        mode->addItem(shell::icon(mode_glyph(entry.key), QStringLiteral("blue")), qs(entry.label), qs(entry.key));
        mode->setItemData(mode->count() - 1, QSize(146, 36), Qt::SizeHintRole);
    }
    row->addWidget(mode);

    row->addWidget(new QLabel(QStringLiteral("本次导入归属")));
    current = new QComboBox;
    current->setFixedWidth(240);
    current->setIconSize(QSize(18, 18));
    current->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    current->setMinimumContentsLength(8);
    current->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The narrow combo cuts long member names; the tooltip always shows the whole one.
    connect(current, &QComboBox::currentTextChanged, current, &QWidget::setToolTip);
    row->addWidget(current);

    add_button = shell::decorate(new QPushButton(QStringLiteral("新增分组")), "plus", "blue");
    row->addWidget(add_button);
    manage_button = shell::decorate(new QPushButton(QStringLiteral("管理 / 批量归组")), "group-manage", "blue");
    row->addWidget(manage_button);
    row->addStretch(1);

    list = new QListWidget;
    list->setObjectName("designMemberList");
    list->setUniformItemSizes(true);
    list->setIconSize(QSize(18, 18));
    list->setToolTip(
        QStringLiteral("勾选或取消分组，同步勾选或取消该组全部视图；横线表示部分选中。点击分组可设为下次导入归属。"));
    title = note(QStringLiteral("勾选参与导出的分组"));

    connect(mode, &QComboBox::currentIndexChanged, this, [this] { change_mode(); });
    connect(current, &QComboBox::currentIndexChanged, this, [this] { change_current(); });
    connect(add_button, &QPushButton::clicked, this, [this] { add(); });
    connect(manage_button, &QPushButton::clicked, this, [this] { manage(); });
    connect(list, &QListWidget::itemChanged, this, &DesignBar::check);
    connect(list, &QListWidget::itemClicked, this, &DesignBar::pick);
    sync();
}

void DesignBar::sync()
{
    // clear(), addItem() and setCurrentIndex() below all emit index changes. Unguarded, they would
    // run change_mode() and change_current() and write half-built control state into the project.
    loading = true;
    const model::Project& p = project();
    const model::Json& state = p.design_state;
    const std::string mode_key = text_of(model::record_entry(state, "mode"));
    const bool grouped = mode_key != "single";

    mode->setCurrentIndex(mode->findData(qs(mode_key)));
    current->clear();
    list->clear();
    title->setText(QStringLiteral("勾选参与导出的") + qs(model::member_prefix(p)));
    // Without grouping this becomes the first entry, and so the current one of the emptied combo
    // box. Its data is an empty string, and the combo box is disabled further down.
    if (!grouped)
        current->addItem(group_icon(p), QStringLiteral("不添加分组前缀"), QString());

    // The pointers refer into design_state, so nothing in this method may change the members while
    // they are in use.
    std::vector<const model::Json*> members;
    if (const model::Json& stored = model::record_entry(state, "members"); stored.is_array())
        for (const model::Json& m : stored)
            members.push_back(&m);
    // Members are shown by number. One without a number counts as 0 and comes first, and the
    // stable sort keeps equal numbers in stored order.
    std::stable_sort(members.begin(), members.end(), [](const model::Json* a, const model::Json* b) {
        return a->value("number", 0) < b->value("number", 0);
    });
    // Rows follow the font but never fall below 22 px: a font height of 20 gives 24, one of 16
    // gives 22. With rows of 24 and a frame of 1, the list below becomes 4 * 24 + 2 = 98 px high.
    const int row_px = std::max(22, list->fontMetrics().height() + 4);
    for (const model::Json* m : members) {
        const QString text = qs(model::member_name(p, m, true));
        const model::Json& id = model::record_entry(*m, "id");
        current->addItem(group_icon(p), text, qs(text_of(id)));
        const auto count = model::member_views(p, id).size();
        const QString row_text = text + QStringLiteral(" · ") + QString::number(count) + QStringLiteral("张");
        auto* item = new QListWidgetItem(group_icon(p), row_text);
        item->setData(Qt::UserRole, qs(text_of(id)));
        item->setToolTip(row_text);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(check_state(model::member_selection(p, id)));
        item->setSizeHint(QSize(120, row_px));
        list->addItem(item);
    }
    // Four rows whatever the number of members, so the pane never grows with them; the rest scrolls.
    list->setFixedHeight(4 * row_px + 2 * list->frameWidth());

    if (grouped)
        current->setCurrentIndex(current->findData(qs(text_of(model::record_entry(state, "current")))));
    current->setEnabled(grouped);
    add_button->setEnabled(grouped);
    manage_button->setEnabled(grouped);
    list->setVisible(grouped);
    title->setVisible(grouped);
    loading = false;
}

// Updates the marks in place and keeps the row items, unlike sync(), which deletes them. That
// makes it usable from within the itemChanged handling of check().
void DesignBar::sync_checks()
{
    loading = true;
    // The destructor clears `loading` on each way out, an exception included; a flag left set
    // would make the bar ignore later edits. While it is set, the itemChanged signals from
    // setCheckState() do nothing.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{loading};
    const model::Project& p = project();
    for (int r = 0; r < list->count(); ++r)
        list->item(r)->setCheckState(check_state(model::member_selection(p, item_id(list->item(r)))));
}

void DesignBar::change_mode()
{
    if (loading)
        return;
    // The order matters: pending inspector edits are written first as a step of their own, then
    // the checkpoint captures the state before the new mode, so one undo takes back just the mode
    // change.
    m_host.commit_view();
    project().checkpoint();
    model::set_mode(project(), mode->currentData().toString().toStdString());
    m_host.refresh();
}

// Writes the id straight into the design state and takes no checkpoint, so choosing the import
// target adds no undo step here.
void DesignBar::change_current()
{
    if (loading)
        return;
    project().design_state["current"] = current->currentData().toString().toStdString();
}

// Compares addresses only and never reads through `item`, which is what makes it usable with a
// pointer to a deleted row.
bool DesignBar::holds(const QListWidgetItem* item) const
{
    // Every sync deletes the rows, so a notification may carry one that is gone.
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r) == item)
            return true;
    return false;
}

// Only moves the combo box; its index signal then runs change_current(), which does the writing.
// Clicking the member that is already current changes no index and so writes nothing.
void DesignBar::pick(QListWidgetItem* item)
{
    if (item == nullptr || !holds(item))
        return;
    const int index = current->findData(item->data(Qt::UserRole));
    if (index >= 0)
        current->setCurrentIndex(index);
}

void DesignBar::check(QListWidgetItem* item)
{
    if (loading || item == nullptr || !holds(item))
        return;
    model::Project& p = project();
    const model::Json* m = model::member(p, item_id(item));
    if (m == nullptr)
        return;
    // A copy, because `m` points into the project that the checkpoint and the selection change
    // below work on.
    const model::Json id = model::record_entry(*m, "id");
    const bool enabled = item->checkState() == Qt::Checked;
    // A click that changes nothing takes no undo step.
    if (model::member_selection(p, id) == (enabled ? 2 : 0))
        return;
    p.checkpoint();
    model::set_member_selected(p, id, enabled);
    m_host.sync_export_checks();
}

void DesignBar::add()
{
    m_host.commit_view();
    project().checkpoint();
    // The new member is held by value, so its name can still be looked up after refresh() has
    // rebuilt the window.
    const model::Json m = model::add_member(project());
    m_host.refresh();
    m_host.show_status(QStringLiteral("已新增") + qs(model::member_name(project(), &m)) +
                       QStringLiteral("；接下来导入的图片自动归入此分组。"));
}

void DesignBar::manage()
{
    m_host.commit_view();
    // exec() blocks until the dialog closes. The result is taken before deleteLater(), and a
    // cancelled dialog causes no refresh.
    auto* dialog = new GroupsDialog(project(), m_host.dialog_parent);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    dialog->deleteLater();
    if (accepted)
        m_host.refresh();
}

}  // namespace korvex::output
