// The main window's rows and panes, built top to bottom as the user reads them.
#include "app/window/main_window.h"

#include "app/entry/identity/identity.h"
#include "app/model/design_state.h"
#include "app/model/view.h"
#include "app/raster/brush_ui.h"
#include "app/raster/image_palette.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/dialog_style.h"
#include "app/shell/presentation.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/ui_style.h"
#include "app/window/raster_canvas.h"
#include "app/output/canvas_panel.h"
#include "app/output/export_naming_panel.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/window/widget_helpers.h"
#include "platform/guard.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvex::window {

void MainWindow::build_header()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(entry::logo_label(36));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title_line = new QHBoxLayout;
    auto* title = new QLabel(entry::BRAND);
    title->setObjectName("applicationTitle");
    auto* badge = new QLabel("V" + QString::fromStdString(entry::display_version()));
    badge->setObjectName("versionBadge");
    title_line->addWidget(title);
    title_line->addWidget(badge);
    title_line->addStretch();
    titles->addLayout(title_line);
    auto* subtitle = new QLabel(entry::SUBTITLE);
    subtitle->setObjectName("applicationSubtitle");
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch();

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    row->addLayout(actions);
    struct HeaderAction { const char* text; const char* glyph; void (MainWindow::*command)(); const char* name; };
    for (const HeaderAction& a : {HeaderAction{"打开项目", "folder-open", &MainWindow::open_project, "headerOpenProject"},
                                  HeaderAction{"保存项目", "save", &MainWindow::save_project, "headerSaveProject"}}) {
        auto* b = new QToolButton;
        b->setText(a.text);
        connect(b, &QToolButton::clicked, this, [this, command = a.command] { (this->*command)(); });
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        shell::decorate(b, a.glyph, "blue", "headerAction");
        b->setObjectName(a.name);
        b->setAccessibleName(a.text);
        header_actions.emplace_back(a.name, b);
        actions->addWidget(b);
    }
    search_button = new QToolButton;
    search_button->setObjectName("headerDesignSearch");
    search_button->setText("外观检索");
    search_button->setAccessibleName("外观检索");
    search_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    shell::decorate(search_button, "search", "blue", "headerAction");
    search_button->setToolTip("在浏览器中打开国家知识产权局外观设计专利检索网站");
    connect(search_button, &QToolButton::clicked, this, &MainWindow::open_design_search);
    actions->addWidget(search_button);

    help_button = new QToolButton;
    help_button->setObjectName("helpMenuButton");
    help_button->setText("帮助");
    help_button->setAccessibleName("帮助菜单");
    help_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    shell::decorate(help_button, "book-open", "blue", "headerAction");
    help_menu = new QMenu(help_button);
    help_menu->setObjectName("helpMenu");
    QAction* guide = help_menu->addAction(shell::icon("book-open", "blue"), "使用说明");
    guide->setObjectName("helpGuide");
    connect(guide, &QAction::triggered, this, &MainWindow::help);
    QAction* cache = help_menu->addAction(shell::presentation::dimensional_icon("folder"), "缓存管理");
    cache->setObjectName("helpCache");
    connect(cache, &QAction::triggered, this, &MainWindow::manage_cache);

    theme_menu = new QMenu("界面风格", help_menu);
    theme_menu->setObjectName("themeMenu");
    theme_menu->setIcon(shell::icon("palette", "blue"));
    theme_action = help_menu->addMenu(theme_menu);
    theme_action->setObjectName("helpTheme");
    theme_group = new QActionGroup(this);
    theme_group->setExclusive(true);
    for (const auto& entry : shell::THEME_LABELS) {
        const QString id = QString::fromUtf8(entry.id);
        QAction* action = theme_menu->addAction(QString::fromUtf8(entry.text));
        action->setObjectName("theme_" + id);
        action->setCheckable(true);
        action->setData(id);
        theme_group->addAction(action);
        theme_actions.emplace_back(id, action);
        connect(action, &QAction::triggered, this, [id] { shell::theme_manager()->set_theme(id, true); });
    }
    shell::ThemeManager* themes = shell::theme_manager();
    connect(themes, &shell::ThemeManager::changed, this, &MainWindow::sync_theme_menu);
    sync_theme_menu(themes->current.value_or(shell::DEFAULT_THEME));

    struct MenuEntry { const char* text; const char* glyph; void (MainWindow::*command)(); const char* name; };
    for (const MenuEntry& m : {MenuEntry{"检查更新", "update", &MainWindow::check_updates, "helpUpdates"},
                               MenuEntry{"联系反馈", "message-square", &MainWindow::feedback, "helpFeedback"},
                               MenuEntry{"关于我们", "circle-info", &MainWindow::about, "helpAbout"}}) {
        const QString name = m.name;
        const QIcon entry_icon = name == "helpUpdates" ? shell::presentation::dimensional_icon(m.glyph) : shell::icon(m.glyph, "blue");
        QAction* action = help_menu->addAction(entry_icon, m.text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, command = m.command] { (this->*command)(); });
    }
    help_button->setMenu(help_menu);
    help_button->setPopupMode(QToolButton::InstantPopup);
    actions->addWidget(help_button);
    for (QToolButton* b : {header_actions[0].second, header_actions[1].second, search_button, help_button}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setFocusPolicy(Qt::NoFocus);
    }
    help_button->setFocusPolicy(Qt::StrongFocus);

    QLabel* offline = label(R"(<span style="color:#1B7A45">●</span> 本地离线)", true);
    offline->setTextFormat(Qt::RichText);
    offline->setWordWrap(false);
    offline->setToolTip("所有处理在本机完成，源文件不覆盖。");
    row->addWidget(offline);
    root_layout->addLayout(row);
}

void MainWindow::build_import_row()
{
    struct CardRow { const char* kind; const char* title; const char* subtitle; const char* glyph; };
    static constexpr CardRow CARDS[] = {
        {"dxf", "DXF / DWG 二维图纸", "导入二维工程图", "file-code"},
        {"step", "STP / IGS 三维模型", "导入三维模型", "box"},
        {"pdf", "PDF 图纸", "导入 PDF 图纸", "file-text"},
        {"photo", "照片 / 图片", "导入照片或扫描图", "images"},
    };
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const CardRow& c : CARDS) {
        const QString kind = c.kind;
        auto* card = new shell::ImportCard(c.title, c.subtitle, c.glyph, [this, kind] { choose(kind); },
                                           kind == "pdf" ? "red" : "blue");
        card->setProperty("fullTitle", QString(c.title));
        import_cards.emplace_back(kind, card);
        row->addWidget(card, 1);
    }
    root_layout->addLayout(row);
    design_bar = new output::DesignBar({
        .project = [this]() -> model::Project& { return *project; },
        .commit_view = [this] { commit_view(); },
        .refresh = [this] { refresh(); },
        .sync_export_checks = [this] { sync_export_checks(); },
        .show_status = [this](const QString& text) { status->setText(text); },
        .dialog_parent = this,
    });
    root_layout->addWidget(design_bar);
}

void MainWindow::build_view_list_pane()
{
    left_panel = new QWidget;
    left_panel->setProperty("role", "surface");
    auto* column = new QVBoxLayout(left_panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(new shell::IconText("视图列表", "layers", "blue", "paneHeading"));
    count = label("0 张视图 · 导出 0", true);
    column->addWidget(count);
    column->addWidget(design_bar->title);
    column->addWidget(design_bar->list);
    group_heading = new shell::IconText("", "folder", "blue");
    group_heading->hide();
    column->addWidget(group_heading);
    list = new output::ViewList;
    list->setObjectName("viewList");
    list->setViewMode(QListView::ListMode);
    list->setIconSize(QSize(72, 50));
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setToolTip("点击图片切换当前视图；每张名称右侧的铅笔可重命名。复选框决定导出范围，按主、后、左、右、俯、仰、立体、参考排序；同类图片可拖动调整。");
    // The list takes what height is left, down to its own minimum: its preferred height would otherwise push the
    // buttons below out of a low pane (the pane's wrapping labels make the scroll area size it by preference).
    list->setSizePolicy(list->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    list->setMinimumHeight(list->minimumSizeHint().height());
    column->addWidget(list, 1);
    connect(list, &output::ViewList::renameRequested, this, &MainWindow::prompt_rename);
    connect(list, &QListWidget::currentItemChanged, this, &MainWindow::selection);
    connect(list, &QListWidget::itemChanged, this, &MainWindow::item_changed);
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, [this] { reorder(); });
    left_actions = new QGridLayout;
    left_actions->setSpacing(4);
    select_all_button = button("全选", [this] { select_all(true); });
    select_none_button = button("全不选", [this] { select_all(false); });
    delete_current_button = button("删除当前", [this] { delete_current(); });
    delete_current_button->setProperty("role", "danger");
    delete_current_button->setToolTip("删除当前高亮的视图，支持撤销。");
    duplicate_button = button("复制视图", [this] { duplicate(); });
    duplicate_button->setToolTip("复制当前高亮的视图，继续单独调整。");
    delete_selected_button = button("删除勾选", [this] { delete_selected(); });
    delete_selected_button->setProperty("role", "danger");
    delete_selected_button->setToolTip("删除打勾的视图；点“全选”可批量清空，删除后可撤销。源文件保留。");
    shell::decorate(select_all_button, "check", "blue");
    shell::decorate(select_none_button, "square", "blue");
    shell::decorate(delete_current_button, "trash", "red");
    shell::decorate(duplicate_button, "copy", "blue");
    shell::decorate(delete_selected_button, "trash", "red");
    column->addLayout(left_actions);

    left_scroll = shell::vertical_scroll(left_panel);
    split->addWidget(left_scroll);
}

QWidget* MainWindow::build_editor_toolbar()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    auto* segment = new QWidget;
    segment->setObjectName("previewSegment");
    auto* segment_row = new QHBoxLayout(segment);
    segment_row->setContentsMargins(2, 2, 2, 2);
    segment_row->setSpacing(0);
    preview_group = new QButtonGroup(this);
    for (const bool original : {true, false}) {
        QPushButton* b = button(original ? "原图" : "处理结果");
        b->setCheckable(true);
        b->setProperty("role", "segment");
        preview_group->addButton(b);
        preview_buttons[original] = b;
        segment_row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, original] { set_display(original); });
    }
    preview_buttons[false]->setChecked(true);
    row->addWidget(segment);
    row->addStretch();
    fit_button = button("适应窗口", [this] { canvas->fit_image(); });
    shell::decorate(fit_button, "maximize", "blue", "quiet");
    undo_button = button("撤销", [this] { undo(); });
    shell::decorate(undo_button, "undo", "blue", "quiet");
    redo_button = button("重做", [this] { redo(); });
    shell::decorate(redo_button, "redo", "blue", "quiet");
    for (QPushButton* b : {fit_button, undo_button, redo_button})
        row->addWidget(b);
    return bar;
}

QWidget* MainWindow::build_empty_page()
{
    empty_canvas = new QWidget;
    empty_canvas->setObjectName("emptyCanvas");
    auto* column = new QVBoxLayout(empty_canvas);
    column->addStretch();
    empty_mark = new QLabel;
    empty_mark->setAlignment(Qt::AlignCenter);
    shell::set_label_icon(empty_mark, "images", "blue", 56);
    empty_title = new QLabel("导入资料开始整理");
    empty_title->setObjectName("emptyTitle");
    empty_title->setAlignment(Qt::AlignCenter);
    empty_hint = label("从上方选择资料类型，或把文件拖到窗口中。全部处理都在本机完成。", true);
    empty_hint->setAlignment(Qt::AlignCenter);
    empty_choose = button("选择文件", [this] { choose_any(); }, true);
    empty_undo = button("撤销删除，恢复视图", [this] { undo(); });
    for (QWidget* w : std::initializer_list<QWidget*>{empty_mark, empty_title, empty_hint})
        column->addWidget(w);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(empty_choose);
    buttons->addWidget(empty_undo);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    empty_canvas->installEventFilter(this);
    return empty_canvas;
}

void MainWindow::build_editor_pane()
{
    editor_panel = new QWidget;
    auto* column = new QVBoxLayout(editor_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(build_editor_toolbar());

    toolstrip = new QWidget;
    toolstrip->setObjectName("editToolStrip");
    tool_layout = new QGridLayout(toolstrip);
    tool_layout->setContentsMargins(2, 2, 2, 2);
    tool_layout->setSpacing(4);
    tool_group = new QButtonGroup(this);
    struct Tool { const char* mode; const char* name; const char* glyph; };
    for (const Tool& t : {Tool{"pan", "平移", "hand"}, Tool{"crop", "裁剪", "crop"}, Tool{"region", "框选提取", "scan"},
                          Tool{"erase", "画笔去除", "paintbrush"}, Tool{"restore", "恢复画笔", "image-reset"}}) {
        const QString mode = t.mode;
        QPushButton* b = button(t.name, [this, mode] { set_tool(mode); });
        b->setCheckable(true);
        shell::decorate(b, t.glyph, "blue", "editTool");
        for (const auto& [key, hint] : TOOL_HINTS())
            if (key == mode)
                b->setToolTip(hint);
        tool_group->addButton(b);
        tool_buttons.emplace_back(mode, b);
        tool_names.emplace_back(mode, t.name);
    }
    tool_buttons.front().second->setChecked(true);
    repair_button = shell::decorate(button("局部修补", [this] { guarded([&] { repair_view(); }); }), "wand-sparkles",
                                    "blue", "editTool");
    repair_button->setCheckable(true);
    repair_button->setToolTip("框选或涂选LOGO后自动修补，或取样覆盖；预览确认后应用，可撤销。");
    repair_button->setAccessibleName("局部修补");
    toolscroll = new QScrollArea;
    toolscroll->setWidgetResizable(true);
    toolscroll->setFrameShape(QFrame::NoFrame);
    toolscroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolscroll->setWidget(toolstrip);
    column->addWidget(toolscroll);

    extraction_notice = new QFrame;
    extraction_notice->setObjectName("extractionScaleNotice");
    auto* notice_row = new QHBoxLayout(extraction_notice);
    extraction_notice_text = new QLabel("已提取视图，建议核对各视图比例。");
    extraction_notice_text->setObjectName("extractionScaleNoticeText");
    extraction_notice_text->setTextFormat(Qt::PlainText);
    extraction_notice_text->setWordWrap(true);
    extraction_review_button = button("核对比例", [this] { review_extraction_scale(); });
    extraction_dismiss_button = new QToolButton;
    extraction_dismiss_button->setObjectName("extractionDismissNotice");
    extraction_dismiss_button->setText("×");
    extraction_dismiss_button->setToolTip("关闭此提醒，提取结果保留");
    connect(extraction_dismiss_button, &QToolButton::clicked, this, &MainWindow::dismiss_extraction_notice);
    notice_row->addWidget(extraction_notice_text, 1);
    notice_row->addWidget(extraction_review_button);
    notice_row->addWidget(extraction_dismiss_button);
    extraction_notice->hide();
    column->addWidget(extraction_notice);

    selection_bar = new QWidget;
    selection_bar->setObjectName("selectionActionBar");
    selection_layout = new QGridLayout(selection_bar);
    selection_layout->setContentsMargins(6, 4, 6, 4);
    selection_note = label("拖动边线或角点微调选框。", true);
    selection_redraw = button("重新框选", [this] { canvas->clear_selection(); });
    selection_cancel = button("取消", [this] { cancel_selection(); });
    selection_confirm = button("确认裁剪", [this] { confirm_selection(); }, true);
    selection_bar->hide();
    column->addWidget(selection_bar);

    brush_controls = new raster::BrushControls(22);
    brush_controls->hide();
    column->addWidget(brush_controls);
    tool_hint = new QLabel;
    tool_hint->hide();
    column->addWidget(tool_hint);

    canvas = new Canvas;
    canvas->setFrameShape(QFrame::NoFrame);
    brush_controls->install_shortcuts(this);
    connect(brush_controls, &raster::BrushControls::changed, canvas, &Canvas::set_brush);
    connect(canvas, &Canvas::region, this, &MainWindow::region);
    connect(canvas, &Canvas::mask_changed, this, &MainWindow::mask_save);
    connect(canvas, &Canvas::tool_changed, this, [this](const QString&) { sync_controls(); });
    connect(canvas, &Canvas::selection_changed, this,
            [this](const std::optional<canvas::ImageBox>&) { sync_selection_controls(); });
    canvas_stack = new QStackedWidget;
    canvas_stack->addWidget(canvas);
    canvas_stack->addWidget(build_empty_page());
    column->addWidget(canvas_stack, 1);
    caption = label("", true);
    caption->setTextFormat(Qt::PlainText);
    column->addWidget(caption);
    editor_panel->installEventFilter(this);
    split->addWidget(editor_panel);
}

void MainWindow::build_inspector()
{
    inspector = new QTabWidget;
    inspector->setObjectName("inspector");
    inspector->addTab(build_view_settings_page(), shell::icon("sliders-horizontal", "blue"), "视图设置");
    inspector->addTab(build_brief_page(), shell::icon("file-text", "blue"), "简要说明");
    inspector->addTab(build_export_page(), shell::icon("export-package", "blue"), "导出设置");
}

namespace {

// The quick-rotation row: its three buttons stand in one row while they fit; in a pane too narrow for that
// (the narrow layout with the inspector's scroll bar shown) the last one moves under the other two instead of
// the whole page being cut off on the right.
class QuickRotationRow : public QWidget {
public:
    QuickRotationRow()
    {
        setObjectName("quickRotation");
        m_grid = new QGridLayout(this);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(5);
    }
    void add(QPushButton* b)
    {
        m_buttons.push_back(b);
        m_grid->addWidget(b, 0, int(m_buttons.size()) - 1);
    }
    QSize minimumSizeHint() const override
    {
        int first_two = 0;
        int widest = 0;
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            const int w = m_buttons[i]->minimumSizeHint().width();
            widest = std::max(widest, w);
            if (i + 1 < m_buttons.size())
                first_two += w + (i > 0 ? m_grid->horizontalSpacing() : 0);
        }
        return {std::max(first_two, widest), QWidget::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const bool wrapped = width() < one_row_width();
        if (m_buttons.empty() || wrapped == m_wrapped)
            return;
        m_wrapped = wrapped;
        QPushButton* last = m_buttons.back();
        m_grid->removeWidget(last);
        if (wrapped)
            m_grid->addWidget(last, 1, 0, 1, int(m_buttons.size()) - 1);
        else
            m_grid->addWidget(last, 0, int(m_buttons.size()) - 1);
    }

private:
    int one_row_width() const
    {
        int width = m_grid->horizontalSpacing() * (int(m_buttons.size()) - 1);
        for (QPushButton* b : m_buttons)
            width += b->minimumSizeHint().width();
        return width;
    }

    QGridLayout* m_grid = nullptr;
    std::vector<QPushButton*> m_buttons;
    bool m_wrapped = false;
};

QScrollArea* scrolled(QWidget* page)
{
    page->setObjectName("inspectorPage");
    page->layout()->setContentsMargins(10, 6, 10, 8);
    page->layout()->setSpacing(6);
    return shell::vertical_scroll(page);
}

}  // namespace

QWidget* MainWindow::build_view_settings_page()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    inspector_empty = new QWidget;
    auto* empty_column = new QVBoxLayout(inspector_empty);
    empty_column->addWidget(label("导入或选择一张视图后，可在这里设置视图名称、分组和背景。", true));
    column->addWidget(inspector_empty);

    view_settings = new shell::InspectorSection("当前视图", "image");
    view_form = new QFormLayout(view_settings);
    auto* names = new QWidget;
    auto* names_grid = new QGridLayout(names);
    names_grid->setContentsMargins(0, 0, 0, 0);
    names_grid->setSpacing(4);
    name_group = new QButtonGroup(this);
    int index = 0;
    for (std::string_view type : model::VIEW_TYPES) {
        const QString text = QString::fromUtf8(type.data(), int(type.size()));
        QPushButton* b = button(text);
        b->setCheckable(true);
        b->setProperty("role", "viewName");  // the theme's narrow padding keeps four in a row within the pane
        b->setObjectName("viewName" + QString::number(index));
        b->setToolTip("将当前这一张视图命名为“" + text + "”，可撤销。");
        name_group->addButton(b);
        name_buttons.emplace_back(text, b);
        connect(b, &QPushButton::clicked, this, [this, text] { rename_view(text); });
        names_grid->addWidget(b, index / 4, index % 4);
        ++index;
    }
    // Full-width rows: beside a caption column the name grid would be wider than a narrow inspector.
    view_form->addRow(label("视图名称"));
    view_form->addRow(names);
    current_name_label = label("", true);
    current_name_label->setTextFormat(Qt::PlainText);
    current_name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long name never widens
    view_form->addRow(current_name_label);
    group = new QLineEdit;
    connect(group, &QLineEdit::editingFinished, this, &MainWindow::apply);
    view_form->addRow("产品分组", group);
    member_combo = new QComboBox;
    connect(member_combo, &QComboBox::currentIndexChanged, this, [this](int) { assign_current_member(); });
    view_form->addRow("所属分组", member_combo);
    line_row = new QWidget;
    auto* line_layout = new QHBoxLayout(line_row);
    line_layout->setContentsMargins(0, 0, 0, 0);
    line = new shell::Switch("线条颜色改为黑色");
    line->setToolTip("仅用于二维CAD，同组DXF/DWG视图同步。转为黑灰色，不生成新线条。");
    connect(line, &shell::Switch::toggled, this, [this](bool) { line_changed(); });
    line_layout->addWidget(line);
    auto* line_label = new QLabel("线条颜色改为黑色");
    line_label->setToolTip(line->toolTip());
    line_layout->addWidget(line_label);
    line_layout->addStretch();
    view_form->addRow(line_row);  // no row label, so hiding the row leaves no orphan caption
    cad_line_width = cad_width_combo();
    cad_line_width->setToolTip(cad_line_width->toolTip() + "\n选择后自动同步同组的全部CAD视图。");
    connect(cad_line_width, &QComboBox::currentIndexChanged, this, [this] { change_cad_line_width(); });
    connect(cad_line_width, &QComboBox::activated, this, [this] { change_cad_line_width(); });
    view_form->addRow(shell::icon_label("CAD线宽", "pencil", cad_line_width, "blue"), cad_line_width);
    view_form->addRow(new shell::IconText("快捷旋转", "rotate-ccw", "blue"));
    auto* rotations = new QuickRotationRow;
    struct Rotation { const char* text; const char* glyph; std::optional<double> delta; const char* tip; };
    const char* turn_tip = "旋转当前视图，画布自动适配；可撤销。";
    for (const Rotation& r : {Rotation{"左转90°", "rotate-ccw", 90.0, turn_tip},
                              Rotation{"右转90°", "rotate-cw", -90.0, turn_tip},
                              Rotation{"重置旋转", "rotation-reset", std::nullopt,
                                       "仅恢复旋转角度，保留裁剪、背景分离与透视校正。"}}) {
        const std::optional<double> delta = r.delta;
        QPushButton* b = button(r.text, [this, delta] { rotate_view(delta); });
        b->setProperty("role", "quickRotate");
        b->setToolTip(r.tip);
        shell::decorate(b, r.glyph, "blue");
        rotation_buttons.emplace_back(r.text, b);
        rotations->add(b);
    }
    view_form->addRow(rotations);
    column->addWidget(view_settings);

    model_settings = new shell::InspectorSection("三维模型", "box");
    auto* model_column = new QVBoxLayout(model_settings);
    return_model_button = button("返回三维编辑");
    return_model_button->setToolTip("恢复这批视图出图时的零件、配色与方向，继续生成到所选分组。");
    connect(return_model_button, &QPushButton::clicked, this, [this] { guarded([&] { return_to_model(); }); });
    model_column->addWidget(return_model_button);
    column->addWidget(model_settings);

    organize_settings = new shell::InspectorSection("整理操作", "sliders-horizontal");
    auto* organize_column = new QVBoxLayout(organize_settings);
    organize_column->setContentsMargins(0, 6, 0, 6);
    organize_column->setSpacing(6);
    auto* organize_grid = new QGridLayout;
    organize_grid->setSpacing(5);
    organize_column->addLayout(organize_grid);
    struct Organize {
        const char* text;
        const char* icon;
        const char* tip;
        void (MainWindow::*run)();
    };
    index = 0;
    for (const Organize& o : {
             Organize{"自动提取视图", "extract-views", nullptr, &MainWindow::split_regions},
             Organize{"自动比例校正", "ruler", "校正当前图片所属分组的二维视图。主界面的勾选仅控制导出，不影响校正范围。",
                      &MainWindow::review_scale},
             Organize{"去除背景", "scan-subject", "选择智能分离或钢笔抠图；打开窗口不会自动处理。", &MainWindow::background},
             Organize{"透视校正", "perspective", "拖动产品正面的四角校正拍摄透视；保留框外提手等内容，支持实际宽高比例。",
                      &MainWindow::perspective},
             Organize{"手动比例校正", "aspect-correct", "多图同画布：辅助线对比、鼠标拉伸旋转；中键拖动视图。",
                      &MainWindow::correct_aspect},
             Organize{"重置图像", "image-reset", "恢复导入图片，清除裁剪、旋转、抠图、透视和修补；可撤销。", &MainWindow::reset},
         }) {
        const auto run = o.run;
        QPushButton* b = shell::decorate(button(o.text, [this, run] { guarded([&] { (this->*run)(); }); }), o.icon,
                                         "blue", "action");
        if (o.tip != nullptr)
            b->setToolTip(o.tip);
        organize_buttons.emplace_back(o.text, b);
        organize_grid->addWidget(b, index / 2, index % 2);
        ++index;
    }
    column->addWidget(organize_settings);

    image_background_settings = new shell::InspectorSection("图片底色", "file-text");
    auto* image_background_column = new QVBoxLayout(image_background_settings);
    export_color = new raster::ColorSelector({.user_activation = true, .allow_transparent = false, .pixel_sampling = true});
    export_color->setToolTip("保留原配色与自定义颜色，吸管从当前图真实像素取色；全部二维统一，新图继承。只导出JPEG。");
    connect(export_color, &raster::ColorSelector::changed, this, &MainWindow::image_export_color_changed);
    connect(export_color, &raster::ColorSelector::sample_requested, this, &MainWindow::sample_image_background);
    auto* export_color_form = new QFormLayout;
    export_color_form->addRow("导出背景", export_color);
    image_background_column->addLayout(export_color_form);
    image_background_column->addWidget(label("同步本项目全部二维视图；仅合成透明区域和新增留白，不替换原图已有底色。", true));
    column->addWidget(image_background_settings);

    background_settings = new shell::InspectorSection("背景颜色 · 仅三维模型视图", "paintbrush");
    auto* background_column = new QVBoxLayout(background_settings);
    step_background = new QComboBox;
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS)
        if (entry.color)
            step_background->addItem(QString::fromUtf8(entry.label.data(), int(entry.label.size())),
                                     QString::fromUtf8(entry.key.data(), int(entry.key.size())));
    step_background->setToolTip("用于项目中全部三维模型生成视图，预览与JPEG导出使用同一非透明背景颜色。");
    connect(step_background, &QComboBox::currentIndexChanged, this, [this] { background_changed(); });
    background_column->addWidget(step_background);
    background_column->addWidget(label("三维模型视图保存为 JPEG。", true));
    column->addWidget(background_settings);
    source_details = new QToolButton;
    source_details->setText("来源与检查信息");
    source_details->setCheckable(true);
    info = new QTextEdit;
    info->setReadOnly(true);
    info->setMinimumHeight(140);
    info->setMaximumHeight(180);
    info->hide();
    connect(source_details, &QToolButton::toggled, info, &QWidget::setVisible);
    column->addWidget(source_details);
    column->addWidget(info);
    column->addStretch();
    return scrolled(page);
}

QWidget* MainWindow::build_brief_page()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* section = new shell::InspectorSection("外观设计简要说明", "file-text");
    auto* form = new QFormLayout(section);
    product_name = new QLineEdit;
    product_name->setMaxLength(80);
    product_name->setPlaceholderText("默认使用产品分组名称");
    product_name->setToolTip("默认随产品分组更新；手动修改或清空后保留你的输入。");
    form->addRow(shell::icon_label("产品名称", "tag", product_name), product_name);
    design_points = new QTextEdit;
    design_points->setAcceptRichText(false);
    design_points->setFixedHeight(100);
    design_points->setPlaceholderText("默认形状，可修改");
    form->addRow(shell::icon_label("设计要点", "box", design_points), design_points);
    use = new QTextEdit;
    use->setAcceptRichText(false);
    use->setFixedHeight(100);
    use->setPlaceholderText("由客户填写，可留空");
    form->addRow(shell::icon_label("主要用途", "document", use), use);
    representative = new QLineEdit;
    representative->setMaxLength(80);
    representative->setPlaceholderText("选填");
    representative->setToolTip("默认立体图；请按实际导出的视图名称填写，也可清空。");
    form->addRow(shell::icon_label("代表视图", "image", representative), representative);
    column->addWidget(section);
    brief_fields = {{"product_name", product_name}, {"design_points", design_points}, {"use", use},
                    {"representative", representative}};
    connect(product_name, &QLineEdit::textChanged, this, [this] { brief_changed("product_name"); });
    connect(design_points, &QTextEdit::textChanged, this, [this] { brief_changed("design_points"); });
    connect(use, &QTextEdit::textChanged, this, [this] { brief_changed("use"); });
    connect(representative, &QLineEdit::textChanged, this, [this] { brief_changed("representative"); });
    full_brief_button = button("填写完整说明 / 生成预览", [this] { edit_full_brief(); });
    column->addWidget(full_brief_button);
    column->addWidget(label("基本设计、省略视图、套件、组件、变化状态、参考图及图形用户界面说明，请在完整填写窗口设置。"
                            "Word自动按条目编号，附图逐页排列。",
                            true));
    load_brief();
    column->addStretch();
    return scrolled(page);
}

QWidget* MainWindow::build_export_page()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* section = new shell::InspectorSection("出图设置", "sliders-horizontal");
    auto* form = new QFormLayout(section);
    margin = new QSpinBox;
    margin->setRange(0, 30);
    margin->setValue(4);
    margin->setSuffix(" px");
    margin->setToolTip("每边添加0～30像素背景边距，默认4像素。");
    maxw = new QSpinBox;
    maxw->setRange(100, 1500);
    maxw->setValue(1500);
    maxw->setSuffix(" px");
    maxw->setKeyboardTracking(false);
    maxh = new QSpinBox;
    maxh->setRange(100, 2000);
    maxh->setValue(1500);
    maxh->setSuffix(" px");
    maxh->setKeyboardTracking(false);
    maxh->setToolTip("默认1500 px，最高2000 px；若要独立调高，请先取消锁定宽高比例。");
    lock_dimensions = new QCheckBox("锁定宽高比例");
    lock_dimensions->setChecked(true);
    lock_dimensions->setIcon(shell::icon("link"));
    lock_dimensions->setIconSize(QSize(18, 18));
    lock_dimensions->setToolTip("锁定宽高上限的比例；修改任一尺寸后按回车或移开焦点，另一尺寸自动联动。产品始终等比例缩放。");
    form->addRow("四边留白", margin);
    form->addRow("最大宽", maxw);
    form->addRow("最大高", maxh);
    form->addRow("", lock_dimensions);
    size_hint = label("", true);
    form->addRow(size_hint);
    // The linked update runs before the caption request, so the caption reads the linked pair.
    connect(maxw, &QSpinBox::valueChanged, this, [this](int value) { dimension_changed("width", value); });
    connect(maxh, &QSpinBox::valueChanged, this, [this](int value) { dimension_changed("height", value); });
    for (QSpinBox* spin : {maxw, maxh, margin})
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { request_output_caption(); });
    connect(lock_dimensions, &QCheckBox::toggled, this, &MainWindow::dimension_lock_changed);
    show_size_hint();
    form->addRow(label("JPEG · 300 dpi\n二维申请图按所选导出背景，每图保持已核实的共同尺度。", true));
    form->addRow(label("导出范围由左侧复选框决定。导出前可再次选择图片、Word 和 ZIP。", true));
    column->addWidget(section);
    canvas_options = new output::CanvasPanel(this);
    connect(canvas_options, &output::CanvasPanel::changed, this, &MainWindow::canvas_settings_changed);
    column->addWidget(canvas_options);
    canvas_settings_changed();
    export_naming = new output::ExportNamingPanel(this, nullptr, [this] { return static_cast<const model::Project*>(project.get()); });
    column->addWidget(export_naming);
    column->addStretch();
    return scrolled(page);
}

}  // namespace korvex::window
