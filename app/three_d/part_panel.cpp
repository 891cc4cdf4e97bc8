/*
 * Builds the part list and keeps check marks, batch buttons, search and status line in step. A
 * check mark set by hand arrives in changed(), a button click in batch(); both finish through
 * update_status() and refuse to leave no row checked. Check marks set from code change under a
 * signal blocker, so they do not come back in as user edits. Searching hides rows but leaves their
 * checks alone. Row order must match m_folded, which populate() refills together with the list.
 */
#include "app/three_d/part_panel.h"

#include "app/model/text.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QAction>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace korvex::three_d {

namespace {

const QString AT_LEAST_ONE = QStringLiteral("至少保留一个零件显示。");

// Sorts the ids and drops duplicates, so two sets compare equal whatever order the ids came in;
// set_difference in batch() also needs that order.
std::set<int> as_set(const std::vector<int>& ids)
{
    return {ids.begin(), ids.end()};
}

// The id is the part's index into mesh.parts, not the row number; the two differ as soon as a part
// is left out of the list.
int row_id(const QListWidgetItem* item)
{
    return item->data(Qt::UserRole).toInt();
}

}  // namespace

// The returned pointer refers to a string constant, so callers may keep it. An unknown key falls
// through to the "custom" label, which populate() uses to detect such keys.
const char* visibility_label(const std::string& action)
{
    for (const VisibilityAction& entry : VISIBILITY_ACTIONS)
        if (action == entry.key)
            return entry.label;
    return "自定义显示";
}

PartsPanel::PartsPanel(const ModelMesh& mesh, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("partsPanel"));
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumWidth(240);
    setMaximumWidth(310);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 8);
    layout->setSpacing(8);
    layout->addWidget(new shell::IconText(QStringLiteral("三维零件"), QStringLiteral("layers"), QStringLiteral("blue"),
                                          QStringLiteral("sectionTitle")));

    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("搜索零件名称"));
    search->addAction(shell::icon(QStringLiteral("search"), QStringLiteral("normal")), QLineEdit::LeadingPosition);
    layout->addWidget(search);

    list = new QListWidget;
    list->setObjectName(QStringLiteral("partsList"));
    list->setToolTip(QStringLiteral("勾选控制显示及出图。点击蓝色高亮，导出仍用模型颜色。按住Ctrl可多选。"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows all have one height; Qt then skips measuring each of thousands of rows on every layout.
    list->setUniformItemSizes(true);
    layout->addWidget(list, 1);

    auto* row = new QHBoxLayout;
    only_button = new QPushButton(QStringLiteral("仅显示所选"));
    hide_button = new QPushButton(QStringLiteral("隐藏所选"));
    row->addWidget(only_button);
    row->addWidget(hide_button);
    layout->addLayout(row);
    all_button = new QPushButton(QStringLiteral("显示全部"));
    layout->addWidget(all_button);

    preview_overrides.clear();
    appearance_style = "shaded";
    // These controls and the status label below must exist before populate() runs, because it ends
    // by writing to both.
    build_appearance_controls(layout);

    status = new QLabel;
    status->setWordWrap(true);
    status->setProperty("muted", true);
    layout->addWidget(status);
    visibility_action = "all";

    const std::pair<QPushButton*, const char*> glyphs[] = {
        {only_button, "eye"}, {hide_button, "eye-off"}, {all_button, "layers"}};
    for (const auto& [button, glyph] : glyphs) {
        shell::decorate(button, QString::fromLatin1(glyph), QStringLiteral("blue"));
        button->setCheckable(true);
    }
    only_button->setToolTip(QStringLiteral("只保留当前选中的零件显示，其他零件隐藏。"));
    hide_button->setToolTip(QStringLiteral("将当前选中的零件隐藏，保留其他可见零件。"));
    all_button->setToolTip(QStringLiteral("恢复全部零件显示。"));

    // Held as a replaceable function so that choose_color() can run without opening a modal
    // dialog.
    color_picker = [](const QColor& start, QWidget* owner, const QString& title) {
        return QColorDialog::getColor(start, owner, title);
    };

    // Filled before the connections, so no handler runs for the first rows.
    populate(mesh);

    connect(list, &QListWidget::itemChanged, this, &PartsPanel::changed);
    connect(list, &QListWidget::itemSelectionChanged, this, &PartsPanel::selection_changed);
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { sync_appearance_controls(); });
    connect(search, &QLineEdit::textChanged, this, [this] { filter(); });
    connect(only_button, &QPushButton::clicked, this, [this] { batch("only"); });
    connect(hide_button, &QPushButton::clicked, this, [this] { batch("hide"); });
    connect(all_button, &QPushButton::clicked, this, [this] { batch("all"); });
}

std::vector<QListWidgetItem*> PartsPanel::rows() const
{
    std::vector<QListWidgetItem*> items;
    items.reserve(std::size_t(list->count()));
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->item(i));
    return items;
}

// Ids in `visible` or `selected` that the mesh does not list are ignored, as only ids from
// available_ids() get a row. No signal is emitted, so a caller that needs a refresh has to trigger
// it itself.
void PartsPanel::populate(const ModelMesh& mesh, const std::optional<std::vector<int>>& visible,
                          const std::vector<int>& selected, const std::string& action)
{
    const std::vector<int> valid = available_ids(mesh);
    const std::set<int> shown = as_set(visible.value_or(valid));
    const std::set<int> picked = as_set(selected);
    const QIcon box = shell::icon(QStringLiteral("box"), QStringLiteral("blue"));
    {
        // Blocks itemChanged and itemSelectionChanged while rows are rebuilt; otherwise changed()
        // would run on a half-filled list. The appearance controls miss the selection change for
        // the same reason, hence the explicit sync at the end.
        const QSignalBlocker block(list);
        list->clear();
        m_folded.clear();
        m_folded.reserve(valid.size());
        for (const int id : valid) {
            const QString name = QString::fromStdString(mesh.parts.at(std::size_t(id)));
            // The label counts from one: id 0 reads "1  name".
            auto* item = new QListWidgetItem(box, QString::number(id + 1) + QStringLiteral("  ") + name);
            item->setData(Qt::UserRole, id);
            item->setToolTip(name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(shown.contains(id) ? Qt::Checked : Qt::Unchecked);
            list->addItem(item);
            // Selection belongs to the view, so it can only be set after addItem().
            if (picked.contains(id))
                item->setSelected(true);
            // The whole label is folded, so a search matches the part number as well as the name.
            m_folded.push_back(model::fold_case(item->text().toStdString()));
        }
        if (!action.empty())
            visibility_action = visibility_label(action) == std::string("自定义显示") ? "custom" : action;
        else
            visibility_action = shown == as_set(valid) ? "all" : "custom";
    }
    filter();
    update_status();
    sync_appearance_controls();
}

std::vector<int> PartsPanel::visible_ids() const
{
    std::vector<int> ids;
    for (const QListWidgetItem* item : rows())
        if (item->checkState() == Qt::Checked)
            ids.push_back(row_id(item));
    return ids;
}

std::vector<int> PartsPanel::selected_ids() const
{
    std::vector<int> ids;
    for (const QListWidgetItem* item : list->selectedItems())
        ids.push_back(row_id(item));
    return ids;
}

// A non-empty text replaces only the status line; the action and the buttons are brought up to
// date either way.
void PartsPanel::update_status(const QString& text)
{
    const int count = int(visible_ids().size());
    const int total = list->count();
    // Full visibility wins over the stored action: "only" with every row selected ends as "all".
    if (count == total)
        visibility_action = "all";
    const std::pair<const char*, QPushButton*> buttons[] = {
        {"only", only_button}, {"hide", hide_button}, {"all", all_button}};
    // The buttons are checkable, so Qt has already toggled the clicked one. Setting all three from
    // visibility_action undoes that when batch() refused, and setChecked() does not emit
    // clicked(), so batch() is not called again.
    for (const auto& [key, button] : buttons)
        button->setChecked(visibility_action == key);
    if (!text.isEmpty())
        status->setText(text);
    else
        status->setText(QString::fromUtf8(visibility_label(visibility_action)) + QStringLiteral(" · 显示 ") +
                        QString::number(count) + QStringLiteral(" / ") + QString::number(total) +
                        QStringLiteral(" 个零件"));
}

void PartsPanel::changed(QListWidgetItem* item)
{
    // The list already holds the new state here. If the last checked row was just unchecked, it is
    // checked again under a blocker, and visibility_action stays as it was with nothing emitted.
    if (visible_ids().empty()) {
        {
            const QSignalBlocker block(list);
            item->setCheckState(Qt::Checked);
        }
        update_status(AT_LEAST_ONE);
        return;
    }
    // Provisional: update_status() turns it into "all" when this check completed the list.
    visibility_action = "custom";
    update_status();
    emit visibility_changed();
}

void PartsPanel::batch(const std::string& action)
{
    const std::set<int> chosen = as_set(selected_ids());
    const std::set<int> visible = as_set(visible_ids());
    std::set<int> all_ids;
    for (const QListWidgetItem* item : rows())
        all_ids.insert(row_id(item));
    // Only "all" works without a selection. The update also resets the button that the click
    // toggled.
    if (action != "all" && chosen.empty()) {
        update_status(QStringLiteral("请先点击选择零件；按住Ctrl可多选。"));
        return;
    }
    std::set<int> target;
    if (action == "all")
        target = all_ids;
    else if (action == "only")
        target = chosen;
    else
        std::set_difference(visible.begin(), visible.end(), chosen.begin(), chosen.end(),
                            std::inserter(target, target.end()));
    // Hiding every visible part would land here, and the list is left untouched.
    if (target.empty()) {
        update_status(AT_LEAST_ONE);
        return;
    }
    {
        const QSignalBlocker block(list);
        for (QListWidgetItem* item : rows()) {
            const Qt::CheckState state = target.contains(row_id(item)) ? Qt::Checked : Qt::Unchecked;
            if (item->checkState() != state)
                item->setCheckState(state);
        }
    }
    visibility_action = action;
    update_status();
    // The action and label may change while the shown set does not, such as "only" on exactly the
    // visible parts; receivers are then spared a needless redraw.
    if (target != visible)
        emit visibility_changed();
}

void PartsPanel::filter()
{
    // The query goes through the same fold_case() as the stored row texts, so both sides compare
    // alike. A query of blanks trims to empty and shows every row.
    const std::string query = model::fold_case(model::trim_text(search->text().toStdString()));
    // Only rows whose state changes are touched: a keystroke then costs a scan, not a relayout of every row.
    for (int i = 0; i < list->count(); ++i) {
        const bool hidden = !query.empty() && m_folded[std::size_t(i)].find(query) == std::string::npos;
        if (list->isRowHidden(i) != hidden)
            list->setRowHidden(i, hidden);
    }
}

}  // namespace korvex::three_d
