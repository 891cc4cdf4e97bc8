/*
 * Builds the dialog from the project and keeps its widgets in step with each other. The
 * constructor fills the pages through tab and field, which also registers each editor in `fields`;
 * the handlers and the draft later find the editors there by brief key. While `loading` is set,
 * change_points and update_preview do nothing, so that half-built pages are neither rewritten nor
 * read. Nothing here writes to the project: the entries stay in the widgets until they are saved.
 */
#include "app/output/brief_dialog.h"

#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/output/design_ui.h"
#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace korvex::output {
namespace {

// Pairs a page title with its icon name; tab looks the icon up by title.
struct TabIcon {
    const char* title;
    const char* glyph;
};
// The titles must equal the texts the constructor passes to tab, character for character; a page
// whose title is not found here gets an empty icon name.
constexpr std::array<TabIcon, 7> TAB_ICONS{{
    {"名称与用途", "file-text"},
    {"设计要点", "pencil"},
    {"代表与基本设计", "design-similar"},
    {"省略视图", "image"},
    {"图形用户界面", "gui-panel"},
    {"其他说明", "ellipsis"},
    {"生成预览", "preview-text"},
}};

// The order is that of the `points` boxes and so of the words in the text they produce.
constexpr std::array<const char*, 3> POINT_WORDS{"形状", "图案", "色彩"};
// Only a text made of these words is shown as ticks; anything else the user wrote stays theirs.
constexpr std::array<const char*, 8> POINT_PRESETS{
    "", "形状", "图案", "色彩", "形状、图案", "形状、色彩", "图案、色彩", "形状、图案、色彩"};

// Brief keys of the editors that gui_changed switches on and off.
constexpr std::array<const char*, 4> GUI_KEYS{"gui_use", "gui_region", "gui_interaction", "gui_states"};

// Looks through the main clauses first, then the extra ones. An unknown key throws, so a mistyped
// key in the constructor shows as soon as the dialog is opened.
std::size_t limit_of(std::string_view key)
{
    for (const model::BriefField& row : model::FIELDS)
        if (row.key == key)
            return row.max_length;
    for (const model::BriefField& row : model::EXTRA_FIELDS)
        if (row.key == key)
            return row.max_length;
    throw ProgrammingError("BriefDialog: no brief clause " + std::string(key));
}

}  // namespace

// Members without a label are skipped, and the separator is added only once there is text. Three
// members labelled 茶壶, nothing and 茶杯 therefore give two parts with a single "；" between them.
std::string group_info(const model::Project& project)
{
    std::string text;
    for (const model::Json* m : model::effective_members(project)) {
        const std::string label = text_of(model::record_entry(*m, "label"));
        if (label.empty())
            continue;
        if (!text.empty())
            text += "；";
        text += model::member_name(project, m) + "为" + label;
    }
    return text;
}

// The order of building matters: an editor must be registered by field before a handler that looks
// it up can run, and stored values are set before the signals are connected, so that opening the
// dialog does not count as an edit.
BriefDialog::BriefDialog(model::Project& project, QWidget* parent) : QDialog(parent), project(project)
{
    loading = true;
    setWindowTitle(QStringLiteral("外观设计简要说明 · 填写与预览"));
    resize(960, 740);
    setMinimumSize(760, 570);
    auto* column = new QVBoxLayout(this);
    column->addWidget(note(QStringLiteral(
        "填写内容与当前项目一起保存；分组编号、代表视图和省略说明与图片关联。可在“生成预览”中核对导出文字。")));
    tabs = new QTabWidget;
    column->addWidget(tabs, 1);
    tabs->setIconSize(QSize(16, 16));
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { min-width:0; padding:12px 10px; }"));
    const model::Json& state = project.design_state;
    const std::string mode = text_of(model::record_entry(state, "mode"));

    QFormLayout* names = tab(QStringLiteral("名称与用途"));
    field(names, "product_name", QStringLiteral("产品名称"), false);
    field(names, "use", QStringLiteral("产品用途"));

    QFormLayout* design = tab(QStringLiteral("设计要点"));
    const std::string stored_points = text_of(model::record_entry(project.brief, "design_points"));
    // The whole text must match a preset before single words are searched in it. "形状、图案" ticks the
    // first two boxes; "形状及图案" holds the same words but ticks none, as the boxes could not
    // reproduce it.
    const bool simple = std::find(POINT_PRESETS.begin(), POINT_PRESETS.end(), stored_points) != POINT_PRESETS.end();
    auto* point_row = new QHBoxLayout;
    for (std::size_t i = 0; i < POINT_WORDS.size(); ++i) {
        points[i] = new QCheckBox(QString::fromUtf8(POINT_WORDS[i]));
        points[i]->setChecked(simple && stored_points.find(POINT_WORDS[i]) != std::string::npos);
        point_row->addWidget(points[i]);
    }
    point_row->addStretch();
    design->addRow(QStringLiteral("常用选项"), point_row);
    field(design, "design_points", QStringLiteral("设计要点文字"));
    // Ticked before being connected, so opening never rewrites the stored text.
    for (QCheckBox* box : points)
        connect(box, &QCheckBox::toggled, this, [this] { change_points(); });
    design->addRow(note(QStringLiteral("可勾选常用选项，也可直接修改下面的文字；以文字框中的内容导出。")));

    QFormLayout* representative = tab(QStringLiteral("代表与基本设计"));
    rep = new QComboBox;
    rep->addItem(QStringLiteral("沿用下方文字 / 自动匹配"), QString());
    for (const model::View& view : project.views) {
        // Views marked source_only are not offered as representative, while views outside the
        // export are offered with a remark.
        if (model::is_true(model::record_entry(view.meta, "source_only")))
            continue;
        QString text = qs(model::view_name(project, view));
        if (!model::included(project, view))
            text += QStringLiteral("（未参与导出）");
        rep->addItem(text, qs(view.uid));
    }
    // findData gives -1 for a uid that is no longer in the list, and max turns that into entry 0,
    // the one with empty data that leaves the name to the text field.
    rep->setCurrentIndex(std::max(0, rep->findData(qs(text_of(model::record_entry(state, "representative_uid"))))));
    representative->addRow(QStringLiteral("选择代表视图"), rep);
    field(representative, "representative", QStringLiteral("代表视图名称"), false);
    // Connected after the stored choice is set and after the name editor exists, since rep_changed
    // uses that editor without a null check. The first call is made at the end of the constructor.
    connect(rep, &QComboBox::currentIndexChanged, this, [this] { rep_changed(); });
    basic = new QComboBox;
    basic->addItem(QStringLiteral("请选择基本设计"), QString());
    // Each entry carries the member's id as its data. The draft stores this id and not the label
    // shown, so the choice does not depend on the wording.
    if (const model::Json& members = model::record_entry(state, "members"); members.is_array())
        for (const model::Json& m : members)
            basic->addItem(group_icon(project), qs(model::member_name(project, &m, true)),
                           qs(text_of(model::record_entry(m, "id"))));
    basic->setCurrentIndex(std::max(0, basic->findData(qs(text_of(model::record_entry(state, "basic"))))));
    // Outside "similar" mode the box is only disabled; the draft still reads its current choice.
    basic->setEnabled(mode == "similar");
    representative->addRow(QStringLiteral("指定基本设计"), basic);
    representative->addRow(
        note(QStringLiteral("“基本设计”仅用于多个相似设计。选定的代表图片改名或调整归属后，生成的名称同步更新。")));

    QFormLayout* omitted = tab(QStringLiteral("省略视图"));
    omissions = new QTableWidget(0, 3);
    omissions->setHorizontalHeaderLabels({QStringLiteral("所属分组"), QStringLiteral("省略视图"), QStringLiteral("省略原因")});
    omissions->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    omissions->setColumnWidth(0, 175);
    omissions->setColumnWidth(1, 115);
    omissions->setMinimumHeight(280);
    omitted->addRow(omissions);
    auto* omission_row = new QHBoxLayout;
    auto* add_button = shell::decorate(new QPushButton(QStringLiteral("新增省略说明")), "plus", "blue");
    auto* remove_button = shell::decorate(new QPushButton(QStringLiteral("删除选中说明")), "trash-2");
    omission_row->addWidget(add_button);
    omission_row->addWidget(remove_button);
    omission_row->addStretch();
    omitted->addRow(omission_row);
    connect(add_button, &QPushButton::clicked, this, [this] { add_omission(); });
    connect(remove_button, &QPushButton::clicked, this, [this] {
        // currentRow is -1 when no row is current, as in an empty table. Removing a row also
        // removes the boxes placed in its cells.
        if (omissions->currentRow() >= 0)
            omissions->removeRow(omissions->currentRow());
    });
    // Rows are appended in stored order, and the draft reads them back from top to bottom, so the
    // order is kept. The table must exist by now, because add_omission inserts into it.
    if (const model::Json& stored = model::record_entry(state, "omissions"); stored.is_array())
        for (const model::Json& o : stored)
            add_omission(o);
    omitted->addRow(note(QStringLiteral("填写了省略说明的视图不能同时导出；软件将在导出前检查。请按实际情况填写原因。")));

    QFormLayout* interface = tab(QStringLiteral("图形用户界面"));
    gui = new QCheckBox(QStringLiteral("本申请包含图形用户界面"));
    gui->setChecked(model::is_true(model::record_entry(state, "gui_enabled")));
    interface->addRow(gui);
    field(interface, "gui_use", QStringLiteral("界面用途"));
    field(interface, "gui_region", QStringLiteral("所在区域"));
    field(interface, "gui_interaction", QStringLiteral("交互方式"));
    field(interface, "gui_states", QStringLiteral("状态变化"));
    connect(gui, &QCheckBox::toggled, this, [this] { gui_changed(); });
    // Called by hand because the box got its stored state before the connection was made; without
    // this the four editors would stay enabled with the box unticked.
    gui_changed();

    QFormLayout* other = tab(QStringLiteral("其他说明"));
    const QString prefix = qs(model::member_prefix(project));
    // Only these two modes list the member names here; the other modes get a hint on where such
    // names are filled in.
    if (mode == "set" || mode == "component") {
        const std::string links = group_info(project);
        other->addRow(note(prefix + QStringLiteral("名称关联：") +
                           (links.empty() ? QStringLiteral("请在“管理 / 批量归组”中填写各") + prefix + QStringLiteral("名称。")
                                          : qs(links))));
    } else {
        other->addRow(note(QStringLiteral("套件、组件的名称可在对应模式下通过“管理 / 批量归组”填写。")));
    }
    field(other, "set_description", QStringLiteral("套件补充说明"));
    field(other, "components", QStringLiteral("组件"));
    field(other, "change_state", QStringLiteral("变化状态"));
    field(other, "reference_note", QStringLiteral("参考图说明"));
    field(other, "other", QStringLiteral("其他"));
    // Disabled outside "set" mode, but a stored text stays visible and still goes into the draft.
    editor("set_description")->setEnabled(mode == "set");

    QFormLayout* preview_page = tab(QStringLiteral("生成预览"));
    preview = new QTextEdit;
    preview->setReadOnly(true);
    preview->setMinimumHeight(370);
    preview_page->addRow(preview);
    checks = note(QString());
    preview_page->addRow(checks);

    // Connected only now: adding the pages moves the current tab, and that must not build a preview.
    connect(tabs, &QTabWidget::currentChanged, this, [this] { update_preview(); });
    buttons(this, column);
    // Must be cleared before the calls below, or update_preview would return at once. rep_changed
    // goes first, as it may put the view's current name into the editor the preview then reads.
    loading = false;
    rep_changed();
    update_preview();
}

// Each page sits in a resizable scroll area, so a long form scrolls instead of forcing the window
// taller. The tab widget takes over the scroll area and with it the page, so the returned form is
// not for the caller to delete.
QFormLayout* BriefDialog::tab(const QString& name)
{
    const char* glyph = "";
    for (const TabIcon& entry : TAB_ICONS)
        if (name == QString::fromUtf8(entry.title))
            glyph = entry.glyph;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(20, 18, 20, 18);
    form->setSpacing(16);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    scroll->setWidget(page);
    tabs->addTab(scroll, shell::icon(QString::fromUtf8(glyph), QStringLiteral("blue")), name);
    return form;
}

// Creates the editor for one brief key, fills it with the stored text and registers it. The line
// edit enforces the limit itself; a QTextEdit has no such setting, so there the limit appears only
// as the placeholder.
void BriefDialog::field(QFormLayout* form, std::string_view key, const QString& title, bool multi)
{
    const std::size_t limit = limit_of(key);
    const QString stored = qs(text_of(model::record_entry(project.brief, key)));
    QWidget* widget = nullptr;
    if (multi) {
        auto* edit = new QTextEdit;
        // Pasted text loses its formatting at once, which matches the draft, where only the plain
        // text is read.
        edit->setAcceptRichText(false);
        edit->setFixedHeight(105);
        // Not expanding either: the form would hand its spare height to the row and spread a page of a few fields
        // over a tall window.
        edit->setSizePolicy(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        edit->setPlainText(stored);
        edit->setPlaceholderText(QStringLiteral("最多%1字").arg(limit));
        widget = edit;
    } else {
        auto* edit = new QLineEdit;
        // Before the text, so a stored text over the limit opens cut to it.
        edit->setMaxLength(int(limit));
        edit->setText(stored);
        edit->setPlaceholderText(QStringLiteral("最多%1字").arg(limit));
        widget = edit;
    }
    // draft tells the editors apart by trying QLineEdit and otherwise takes QTextEdit for granted.
    // A third kind of widget registered here would need a branch there.
    fields.emplace_back(std::string(key), widget);
    form->addRow(title, widget);
}

// Callers that cast the result without a test rely on the key having been registered with the
// matching kind of editor.
QWidget* BriefDialog::editor(std::string_view key) const
{
    for (const auto& [name, widget] : fields)
        if (name == key)
            return widget;
    return nullptr;
}

// Replaces the text as a whole: ticking 形状 and 色彩 gives "形状、色彩", and unticking the last box
// empties the field, including words typed by hand. It works in one direction only, as typing in
// the text field does not move the ticks.
void BriefDialog::change_points()
{
    if (loading)
        return;
    QStringList words;
    for (QCheckBox* box : points)
        if (box->isChecked())
            words << box->text();
    static_cast<QTextEdit*>(editor("design_points"))->setPlainText(words.join(QStringLiteral("、")));
}

// Only enables or disables; the texts are kept, so unticking and ticking the box again loses
// nothing.
void BriefDialog::gui_changed()
{
    for (const char* key : GUI_KEYS)
        if (QWidget* widget = editor(key))
            widget->setEnabled(gui->isChecked());
}

void BriefDialog::rep_changed()
{
    const QString uid = rep->currentData().toString();
    auto* name = static_cast<QLineEdit*>(editor("representative"));
    // Read-only rather than disabled, so the name can still be selected and copied. With the first
    // entry chosen the uid is empty, and the editor opens for typing with its last text left in
    // place.
    name->setReadOnly(!uid.isEmpty());
    for (const model::View& view : project.views)
        if (qs(view.uid) == uid) {
            // The editor's maximum length applies to this text as well, so a longer view name is
            // cut to the limit.
            name->setText(qs(model::view_name(project, view)));
            return;
        }
}

}  // namespace korvex::output
