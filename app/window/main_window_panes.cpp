// The main window's rows and panes, built top to bottom as the user reads them.
#include "app/window/main_window.h"

#include "app/entry/identity/identity.h"
#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/view.h"
#include "app/raster/brush_ui.h"
#include "app/raster/image_palette.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/dialog_style.h"
#include "app/shell/presentation.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/look/ui_style.h"
#include "app/window/raster_canvas.h"
#include "app/output/canvas_panel.h"
#include "app/output/export_naming_panel.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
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
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvex::window {

// Builds the top row: logo and titles on the left, command buttons and the offline label on the
// right, pushed apart by a stretch. root_layout must exist first, because the finished row is
// added to it at the end. The buttons, menus and theme actions are kept in members, so calling
// this twice would append to header_actions and theme_actions and overwrite the other pointers.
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
    // This stretch takes the spare width, which keeps the title block left and the actions right
    // as the window grows.
    row->addStretch();

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    row->addLayout(actions);
    // Each entry pairs a button with the member function it runs. The object name doubles as the
    // key stored in header_actions.
    struct HeaderAction { const char* text; const char* glyph; void (MainWindow::*command)(); const char* name; };
    for (const HeaderAction& a : {HeaderAction{"打开项目", "folder-open", &MainWindow::open_project, "headerOpenProject"},
                                  HeaderAction{"保存项目", "save", &MainWindow::save_project, "headerSaveProject"}}) {
        auto* b = new QToolButton;
        b->setText(a.text);
        // The member pointer is copied into the lambda. The table is a temporary that ends with
        // the loop, so capturing the entry by reference would leave a dangling reference at the
        // first click.
        connect(b, &QToolButton::clicked, this, [this, command = a.command] { (this->*command)(); });
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        shell::decorate(b, a.glyph, "blue", "headerAction");
        b->setObjectName(a.name);
        b->setAccessibleName(a.text);
        // Order matters here: index 0 is the open button and index 1 the save button, and the
        // sizing loop further down reads them by position.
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
    // A tool button does not take ownership of a menu given to setMenu, so the parent passed here
    // is what destroys the menu with its button. The theme submenu hangs on this menu in the same
    // way.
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
    // The exclusive group leaves at most one theme ticked, since ticking one action clears the one
    // ticked before.
    theme_group = new QActionGroup(this);
    theme_group->setExclusive(true);
    for (const auto& entry : shell::THEME_LABELS) {
        // The id is turned into a QString held by value, because it serves three uses that outlast
        // this pass: the action's data, the key in theme_actions and the capture in the lambda.
        const QString id = QString::fromUtf8(entry.id);
        QAction* action = theme_menu->addAction(QString::fromUtf8(entry.text));
        action->setObjectName("theme_" + id);
        action->setCheckable(true);
        action->setData(id);
        theme_group->addAction(action);
        theme_actions.emplace_back(id, action);
        // triggered fires when the user picks the entry, not when code calls setChecked. Ticking
        // an action from code therefore does not set the theme a second time.
        connect(action, &QAction::triggered, this, [id] { shell::theme_manager()->set_theme(id, true); });
    }
    shell::ThemeManager* themes = shell::theme_manager();
    // The signal reports only later changes, so the call after it brings the ticks in line with
    // the theme already in use. While the manager has no current theme, DEFAULT_THEME is passed
    // instead.
    connect(themes, &shell::ThemeManager::changed, this, &MainWindow::sync_theme_menu);
    sync_theme_menu(themes->current.value_or(shell::DEFAULT_THEME));

    struct MenuEntry { const char* text; const char* glyph; void (MainWindow::*command)(); const char* name; };
    for (const MenuEntry& m : {MenuEntry{"检查更新", "update", &MainWindow::check_updates, "helpUpdates"},
                               MenuEntry{"联系反馈", "message-square", &MainWindow::feedback, "helpFeedback"},
                               MenuEntry{"关于我们", "circle-info", &MainWindow::about, "helpAbout"}}) {
        // The name also selects the icon source. "helpUpdates" takes its glyph "update" from the
        // presentation icons, while "helpAbout" gets "circle-info" from the ordinary blue set.
        const QString name = m.name;
        const QIcon entry_icon = name == "helpUpdates" ? shell::presentation::dimensional_icon(m.glyph) : shell::icon(m.glyph, "blue");
        QAction* action = help_menu->addAction(entry_icon, m.text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, command = m.command] { (this->*command)(); });
    }
    help_button->setMenu(help_menu);
    // InstantPopup opens the menu on a plain press, so the button needs no clicked handler of its
    // own.
    help_button->setPopupMode(QToolButton::InstantPopup);
    actions->addWidget(help_button);
    // Fixed policies hold the four buttons at their preferred size, leaving the row's stretch to
    // absorb width changes. NoFocus takes them out of the Tab order and stops a click from moving
    // the focus out of a field being edited.
    for (QToolButton* b : {header_actions[0].second, header_actions[1].second, search_button, help_button}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setFocusPolicy(Qt::NoFocus);
    }
    // Must come after the loop, which has just set NoFocus on this button too. With the two
    // swapped, the help menu could not be reached by Tab.
    help_button->setFocusPolicy(Qt::StrongFocus);

    QLabel* offline = label(R"(<span style="color:#1B7A45">●</span> 本地离线)", true);
    offline->setTextFormat(Qt::RichText);
    offline->setWordWrap(false);
    offline->setToolTip("所有处理在本机完成，源文件不覆盖。");
    row->addWidget(offline);
    root_layout->addLayout(row);
}

// Adds two rows below the header: the import cards and the design bar. It must run before
// build_view_list_pane, which takes the design bar's title and list into the left pane.
void MainWindow::build_import_row()
{
    struct CardRow { const char* kind; const char* title; const char* subtitle; const char* glyph; };
    // The order here is the order on screen, left to right. The first field is the key handed to
    // choose() and stored in import_cards, so it is not display text and must match what choose()
    // accepts.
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
        // kind is captured by value, since the loop variable is gone by the time a card is
        // clicked. Only the "pdf" card is red; the other three are blue.
        auto* card = new shell::ImportCard(c.title, c.subtitle, c.glyph, [this, kind] { choose(kind); },
                                           kind == "pdf" ? "red" : "blue");
        card->setProperty("fullTitle", QString(c.title));
        import_cards.emplace_back(kind, card);
        // An equal stretch of 1 shares the spare width evenly among the four cards.
        row->addWidget(card, 1);
    }
    root_layout->addLayout(row);
    // The bar reaches the window only through these callbacks. The project is looked up through
    // the member on each call, so the bar follows a project that has been replaced; project must
    // not be null when the callback runs, because it is dereferenced unchecked. All of them
    // capture this, so the bar must not call them after the window is gone.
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

// Builds the left pane from top to bottom: counts, design list, group heading, view list and
// action buttons. It needs design_bar and split to exist already. The pane goes into a vertical
// scroll area, and that area, not left_panel, is what the splitter holds.
void MainWindow::build_view_list_pane()
{
    left_panel = new QWidget;
    left_panel->setProperty("role", "surface");
    auto* column = new QVBoxLayout(left_panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);
    column->addWidget(new shell::IconText("视图列表", "images", "blue", "listTitle", true));
    count = label("0 张视图 · 导出 0", true);
    column->addWidget(count);
    column->addWidget(design_bar->title);
    column->addWidget(design_bar->list);
    group_heading = new shell::IconText("", "box", "blue", "cardTitle");
    group_heading->hide();  // an empty heading would show a lone icon until the first refresh names the group
    column->addWidget(group_heading);
    column->addWidget(shell::divider());
    list = new output::ViewList;
    list->setObjectName("viewList");
    list->setIconSize(QSize(72, 50));
    // Items can be dragged within this list only. The drop moves rows in the model, which is why
    // reorder() is attached to the model's rowsMoved below and not to a signal of the widget.
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setToolTip("点击图片切换当前视图；每张名称右侧的铅笔可重命名。复选框决定导出范围，按主、后、左、右、俯、仰、立体、参考排序；同类图片可拖动调整。");
    // The list takes what height is left, down to its own minimum: its preferred height would otherwise push the
    // buttons below out of a low pane (the pane's wrapping labels make the scroll area size it by preference).
    list->setSizePolicy(list->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    // The Ignored policy drops the preferred height from the layout's reckoning, so this explicit
    // minimum is what keeps the list from being squeezed away in a low pane.
    list->setMinimumHeight(list->minimumSizeHint().height());
    connect(list, &output::ViewList::renameRequested, this, &MainWindow::prompt_rename);
    // The current item is the highlighted row, and is separate from the check boxes. selection()
    // follows the highlight, while ticking a box arrives through itemChanged.
    connect(list, &QListWidget::currentItemChanged, this, &MainWindow::selection);
    // itemChanged fires for any change to an item's data, including those made by code. Code that
    // fills or ticks the list reaches item_changed too, unless it blocks the signals first.
    connect(list, &QListWidget::itemChanged, this, &MainWindow::item_changed);
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, [this] { reorder(); });
    // The list is the only entry in this column with a stretch, so extra height goes to it and the
    // buttons stay together at the bottom.
    column->addWidget(list, 1);
    column->addWidget(shell::divider());
    left_actions = new QGridLayout;
    left_actions->setHorizontalSpacing(6);
    left_actions->setVerticalSpacing(5);
    // Placed in the grid by the compact layout, which knows the window's width.
    select_all_button = shell::decorate(button("全选", [this] { select_all(true); }), "copy-check", "blue");
    select_none_button = shell::decorate(button("全不选", [this] { select_all(false); }), "copy-minus", "blue");
    // Works on the highlighted view, as the duplicate button does. The delete button further down
    // works on the ticked views, so the two can remove different items.
    delete_current_button = shell::decorate(button("删除当前", [this] { delete_current(); }), "x", "red", "danger");
    delete_current_button->setToolTip("删除当前高亮的视图，支持撤销。");
    duplicate_button = shell::decorate(button("复制视图", [this] { duplicate(); }), "images", "blue");
    duplicate_button->setToolTip("复制当前高亮的视图，继续单独调整。");
    delete_selected_button = shell::decorate(button("删除勾选", [this] { delete_selected(); }), "trash-2", "red", "danger");
    delete_selected_button->setToolTip("删除打勾的视图；点“全选”可批量清空，删除后可撤销。源文件保留。");
    column->addLayout(left_actions);

    left_scroll = shell::vertical_scroll(left_panel);
    left_scroll->setObjectName("viewListScroll");
    // The minimum belongs on the scroll area because that is the splitter's child. Set on
    // left_panel, it would not stop the splitter handle from making the pane narrower.
    left_scroll->setMinimumWidth(198);
    // The order of addWidget calls fixes the splitter indexes: this pane comes before the editor
    // pane, which build_editor_pane adds.
    split->addWidget(left_scroll);
}

// Returns a row with no parent yet. The caller must add it to a layout, which then takes over the
// row and gives its buttons a parent widget.
QHBoxLayout* MainWindow::build_editor_toolbar()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* segment = new QWidget;
    segment->setObjectName("previewSegment");
    auto* segment_row = new QHBoxLayout(segment);
    segment_row->setContentsMargins(2, 2, 2, 2);
    segment_row->setSpacing(2);
    preview_group = new QButtonGroup(this);
    preview_group->setExclusive(true);
    // true comes first so that the original image's button stands on the left. The same flag is
    // passed to set_display and picks the slot in preview_buttons: 1 for the original, 0 for the
    // result.
    for (const bool original : {true, false}) {
        QPushButton* b = button(original ? "原图" : "处理结果", [this, original] { set_display(original); });
        b->setProperty("role", "segment");
        b->setCheckable(true);
        preview_group->addButton(b);
        preview_buttons[original] = b;
        segment_row->addWidget(b);
    }
    row->addWidget(segment);
    row->addStretch();
    // canvas is read through this at the moment of the click. It does not exist yet at this point,
    // as build_editor_pane creates it after the toolbar, so capturing the pointer itself would
    // store a value from before its creation.
    fit_button = shell::decorate(button("适应窗口", [this] { canvas->fit_image(); }), "maximize", "normal", "quiet");
    undo_button = shell::decorate(button("撤销", [this] { undo(); }), "undo-2", "normal", "quiet");
    redo_button = shell::decorate(button("重做", [this] { redo(); }), "redo-2", "normal", "quiet");
    // The narrow layout shows these two as icons only; the names keep them known to assistive tools.
    for (QPushButton* b : {undo_button, redo_button}) {
        // The accessible name and tooltip are copied from the text while the button still has it,
        // so they stay when the text is later removed.
        b->setAccessibleName(b->text());
        b->setToolTip(b->text());
    }
    for (QPushButton* b : {fit_button, undo_button, redo_button})
        row->addWidget(b);
    return row;
}

// Builds the page shown in place of the canvas when there is no picture to show. It is returned
// without a parent, and the stacked widget it is added to becomes its owner.
QWidget* MainWindow::build_empty_page()
{
    empty_canvas = new QWidget;
    empty_canvas->setObjectName("emptyCanvas");
    auto* column = new QVBoxLayout(empty_canvas);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    empty_mark = new QLabel;
    shell::set_label_icon(empty_mark, "folder-open", "blue", 48);
    empty_mark->setAlignment(Qt::AlignCenter);
    empty_title = label("拖入文件开始制作");
    empty_title->setObjectName("emptyTitle");
    empty_title->setAlignment(Qt::AlignCenter);
    empty_hint = label("支持 CAD、三维模型、PDF 和照片", true);
    empty_hint->setWordWrap(false);
    empty_hint->setAlignment(Qt::AlignCenter);
    empty_choose = shell::decorate(button("选择文件", [this] { choose_any(); }, true), "folder-open", "white");
    // Runs the same undo() as the toolbar button, so a deletion that emptied the list can be taken
    // back from this page.
    empty_undo = shell::decorate(button("撤销删除，恢复视图", [this] { undo(); }), "undo-2", "blue");
    column->addWidget(empty_mark);
    column->addWidget(empty_title);
    column->addWidget(empty_hint);
    column->addWidget(empty_choose, 0, Qt::AlignHCenter);
    column->addWidget(empty_undo, 0, Qt::AlignHCenter);
    // Sends this page's events through MainWindow::eventFilter first. editor_panel is registered
    // in the same way, so the filter has to tell the two apart by the watched object.
    empty_canvas->installEventFilter(this);
    return empty_canvas;
}

// Builds the middle pane: toolbar, tool strip, three bars that start hidden, the canvas stack and
// the caption. The bars sit in the column from the start and are only shown or hidden later; a
// hidden widget takes no room in a box layout, so the canvas gets that height back.
void MainWindow::build_editor_pane()
{
    editor_panel = new QWidget;
    editor_panel->setMinimumWidth(352);
    editor_panel->installEventFilter(this);
    auto* column = new QVBoxLayout(editor_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addLayout(build_editor_toolbar());

    toolstrip = new QWidget;
    toolstrip->setObjectName("editToolStrip");
    // Makes this plain widget paint the background that the style sheet gives it.
    toolstrip->setAttribute(Qt::WA_StyledBackground);
    tool_layout = new QGridLayout(toolstrip);
    tool_layout->setContentsMargins(3, 3, 3, 3);
    tool_layout->setSpacing(3);
    tool_group = new QButtonGroup(this);
    tool_group->setExclusive(true);
    struct Tool { const char* name; const char* mode; const char* glyph; };
    for (const Tool& t : {Tool{"平移", "pan", "hand"}, Tool{"裁剪", "crop", "crop"}, Tool{"框选提取", "region", "scan"},
                          Tool{"画笔去除", "erase", "eraser"}, Tool{"恢复画笔", "restore", "paintbrush"}}) {
        // The mode string ties things together: it is the argument to set_tool, the key into
        // TOOL_HINTS and the key in tool_buttons and tool_names. A mode that TOOL_HINTS does not
        // list gets no tooltip here.
        const QString mode = t.mode;
        QPushButton* b = shell::decorate(button(t.name, [this, mode] { set_tool(mode); }), t.glyph, "normal");
        b->setCheckable(true);
        b->setProperty("role", "editTool");
        for (const auto& [key, hint] : TOOL_HINTS())
            if (key == mode)
                b->setToolTip(hint);
        b->setAccessibleName(t.name);
        tool_group->addButton(b);
        // Must come before the button is placed, since the column is the new size minus one: "pan"
        // makes the size 1 and lands in column 0, "restore" makes it 5 and lands in column 4. This
        // relies on tool_buttons being empty when the loop starts.
        tool_buttons.emplace_back(mode, b);
        tool_names.emplace_back(mode, t.name);
        tool_layout->addWidget(b, 0, int(tool_buttons.size()) - 1);
    }
    // Checkable like the tools but left out of tool_group, so the group neither unticks it nor
    // lets it untick a tool. Its checked state has to be kept right by other code.
    repair_button = shell::decorate(button("局部修补", [this] { guarded([&] { repair_view(); }); }), "wand-sparkles",
                                    "normal", "editTool");
    repair_button->setCheckable(true);
    repair_button->setToolTip("框选或涂选LOGO后自动修补，或取样覆盖；预览确认后应用，可撤销。");
    repair_button->setAccessibleName("局部修补");
    // The five tools fill columns 0 to 4, so this button takes column 5. Adding a tool to the
    // table above means moving this number as well.
    tool_layout->addWidget(repair_button, 0, 5);
    toolscroll = new QScrollArea;
    // The strip widens with the pane, and scrolls sideways once the pane is narrower than the
    // strip's minimum. The fixed height and the switched-off vertical bar keep it to one line.
    toolscroll->setWidgetResizable(true);
    toolscroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolscroll->setWidget(toolstrip);
    toolscroll->setFixedHeight(36);
    column->addWidget(toolscroll);

    extraction_notice = new QFrame;
    extraction_notice->setObjectName("extractionScaleNotice");
    extraction_notice->setAccessibleName("提取视图比例提醒");
    auto* notice_row = new QHBoxLayout(extraction_notice);
    notice_row->setContentsMargins(9, 4, 5, 4);
    notice_row->setSpacing(7);
    extraction_notice_text = label("已提取视图，建议核对各视图比例。");
    extraction_notice_text->setObjectName("extractionScaleNoticeText");
    notice_row->addWidget(extraction_notice_text, 1);
    extraction_review_button = shell::decorate(button("核对比例", [this] { review_extraction_scale(); }), "ruler",
                                               "normal", "supportLink");
    extraction_review_button->setObjectName("extractionReviewScale");
    extraction_review_button->setAccessibleName("核对当前分组比例");
    notice_row->addWidget(extraction_review_button);
    extraction_dismiss_button = new QToolButton;
    extraction_dismiss_button->setObjectName("extractionDismissNotice");
    extraction_dismiss_button->setIcon(shell::icon("x", "blue"));
    extraction_dismiss_button->setIconSize(QSize(16, 16));
    extraction_dismiss_button->setAccessibleName("关闭比例提醒");
    extraction_dismiss_button->setToolTip("关闭此提醒，提取结果保留");
    // Closing the notice goes through a method of the window instead of a direct hide(), so the
    // window can keep track of the dismissal.
    connect(extraction_dismiss_button, &QToolButton::clicked, this, &MainWindow::dismiss_extraction_notice);
    notice_row->addWidget(extraction_dismiss_button);
    column->addWidget(extraction_notice);
    extraction_notice->hide();

    selection_bar = new QWidget;
    selection_bar->setObjectName("selectionActionBar");
    selection_bar->setAttribute(Qt::WA_StyledBackground);
    selection_layout = new QGridLayout(selection_bar);
    selection_layout->setContentsMargins(8, 6, 8, 6);
    selection_layout->setHorizontalSpacing(5);
    selection_layout->setVerticalSpacing(4);
    selection_note = label("框选范围后，可拖动边线或角点微调。");
    selection_note->setProperty("role", "supportNote");
    selection_layout->addWidget(selection_note, 0, 0);
    // Only empties the selection on the canvas, leaving the current tool active for a new box.
    // Cancelling and confirming go through methods of the window instead.
    selection_redraw = button("重新框选", [this] { canvas->clear_selection(); });
    selection_redraw->setObjectName("selectionRedraw");
    selection_cancel = button("取消", [this] { cancel_selection(); });
    selection_cancel->setObjectName("selectionCancel");
    selection_confirm = button("确认裁剪", [this] { confirm_selection(); }, true);
    selection_confirm->setObjectName("selectionConfirm");
    // Column 0 holds the note, so the buttons start at 1: redraw in column 1, cancel in 2, confirm
    // in 3.
    int column_index = 1;
    for (QPushButton* b : {selection_redraw, selection_cancel, selection_confirm}) {
        selection_layout->addWidget(b, 0, column_index++);
        b->setAccessibleName(b->text());
    }
    // Only the note's column stretches, which pushes the three buttons to the right edge.
    selection_layout->setColumnStretch(0, 1);
    selection_redraw->setToolTip("清空选框，重新画一个范围；当前图片不变。");
    selection_cancel->setToolTip("取消选框并返回平移；当前图片不变。");
    column->addWidget(selection_bar);
    selection_bar->hide();

    brush_controls = new raster::BrushControls(22);
    column->addWidget(brush_controls);
    brush_controls->hide();
    tool_hint = label("当前工具：平移", true);
    tool_hint->setParent(this);  // carries the tool's name for the status texts; never on screen
    tool_hint->hide();

    canvas = new Canvas;
    canvas->setFrameShape(QFrame::NoFrame);
    // The brush controls are created earlier because they sit above the canvas in the column, but
    // this connection has to wait until the canvas exists.
    connect(brush_controls, &raster::BrushControls::changed, canvas, &Canvas::set_brush);
    brush_controls->install_shortcuts(this);
    canvas_stack = new QStackedWidget;
    // The canvas is page 0 and the empty page is page 1. The first page added becomes the current
    // one, so the stack starts on the canvas until something switches it.
    canvas_stack->addWidget(canvas);
    canvas_stack->addWidget(build_empty_page());
    column->addWidget(canvas_stack, 1);
    connect(canvas, &Canvas::region, this, &MainWindow::region);
    connect(canvas, &Canvas::mask_changed, this, &MainWindow::mask_save);
    // The canvas reports tool changes itself, so the controls also follow a change that did not
    // come from the tool strip. The mode in the signal is dropped and sync_controls() takes no
    // argument.
    connect(canvas, &Canvas::tool_changed, this, [this](const QString&) { sync_controls(); });
    connect(canvas, &Canvas::selection_changed, this,
            [this](const std::optional<canvas::ImageBox>&) { sync_selection_controls(); });
    caption = label("从上方导入文件开始，也可将文件拖入窗口。", true);
    // Plain text stops Qt from reading a caption with angle brackets, for instance from a file
    // name, as markup.
    caption->setTextFormat(Qt::PlainText);
    column->addWidget(caption);
    split->addWidget(editor_panel);
}

namespace {

// Icons of the inspector's sections by title; titles not listed show "file-text".
QString section_icon(const QString& title)
{
    // Titles are compared exactly, so rewording a section's title without changing it here drops
    // it to the fallback icon with no error. "图片底色" is not in the table and therefore gets
    // "file-text".
    static const std::pair<const char*, const char*> ICONS[] = {
        {"当前视图", "image"}, {"外观设计简要说明", "file-text"}, {"出图设置", "sliders"},
        {"三维模型", "box"},   {"整理操作", "sliders"},           {"背景颜色 · 仅三维模型视图", "paintbrush"},
    };
    for (const auto& [known, name] : ICONS)
        if (title == QString::fromUtf8(known))
            return name;
    return "file-text";
}

}  // namespace

// Creates one inspector tab and returns the column its content goes into. The page is wrapped in a
// vertical scroll area, so a tall page scrolls instead of forcing the window higher. inspector
// must already exist.
QVBoxLayout* MainWindow::inspector_page(const QString& title)
{
    static const std::pair<const char*, const char*> TAB_ICONS[] = {
        {"视图设置", "sliders"}, {"简要说明", "file-text"}, {"导出设置", "download"}};
    QString tab_icon;
    for (const auto& [known, name] : TAB_ICONS)
        if (title == QString::fromUtf8(known))
            tab_icon = name;
    // Unlike section_icon, an unlisted title is treated as a programming mistake and throws. The
    // check runs before any widget is created, so nothing is left behind without an owner.
    if (tab_icon.isEmpty())
        throw ProgrammingError("inspector_page: no tab titled " + title.toStdString());
    auto* page = new QWidget;
    page->setObjectName("inspectorPage");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(10, 6, 10, 8);
    column->setSpacing(6);
    inspector->addTab(shell::vertical_scroll(page), shell::icon(tab_icon, "blue"), title);
    inspector->setIconSize(QSize(16, 16));
    return column;
}

// Adds the section to the end of the given column, so the order of calls is the order on screen.
// It comes back without a content layout; callers install one by passing the section as the
// layout's parent.
shell::InspectorSection* MainWindow::inspector_section(const QString& title, QVBoxLayout* parent)
{
    auto* section = new shell::InspectorSection(title, section_icon(title));
    parent->addWidget(section);
    return section;
}

void MainWindow::build_inspector()
{
    inspector = new QTabWidget;
    inspector->setObjectName("inspector");
    inspector->setMinimumWidth(338);
    inspector->setDocumentMode(true);
    inspector->tabBar()->setExpanding(true);  // after the document mode, which turns expanding off
    inspector->setUsesScrollButtons(false);
    // All three pages are made before any is filled, which fixes the tab order and gives
    // build_brief_page both columns it needs.
    QVBoxLayout* view_layout = inspector_page("视图设置");
    QVBoxLayout* brief_layout = inspector_page("简要说明");
    QVBoxLayout* export_layout = inspector_page("导出设置");
    build_view_settings_page(view_layout);
    // Must follow build_view_settings_page: it appends the source details and the closing stretch
    // to the view page, and these belong below the sections built there.
    build_brief_page(brief_layout, view_layout);
    build_export_page(export_layout);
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
    // Appends to row 0 and so assumes the unwrapped state. All buttons should be added before the
    // row is first resized, because resizeEvent treats the last one added as the one that moves.
    void add(QPushButton* b)
    {
        m_buttons.push_back(b);
        m_grid->addWidget(b, 0, int(m_buttons.size()) - 1);
    }
    // Reports the width of the wrapped form. The grid's own minimum while unwrapped would be the
    // full one-row width, so the parent layout would never make the row narrow enough to wrap.
    // With buttons of 80, 80 and 90 and a spacing of 5, the first two need 80 + 5 + 80 = 165,
    // which beats the widest at 90, so the minimum is 165.
    QSize minimumSizeHint() const override
    {
        int first_two = 0;
        int widest = 0;
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            const int w = m_buttons[i]->minimumSizeHint().width();
            widest = std::max(widest, w);
            // Adds up every button except the last, with a gap before each one but the first. The
            // last counts only through widest, as it has the second row to itself.
            if (i + 1 < m_buttons.size())
                first_two += w + (i > 0 ? m_grid->horizontalSpacing() : 0);
        }
        return {std::max(first_two, widest), QWidget::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The test uses the one-row width whatever the present state, so moving the button does
        // not change the answer and the row cannot flip back and forth at a given width. With
        // buttons of 80, 80 and 90 the limit is 10 + 250 = 260: 259 wraps, 260 does not.
        const bool wrapped = width() < one_row_width();
        // Most resizes do not cross the limit, and returning here spares the grid a needless
        // rebuild.
        if (m_buttons.empty() || wrapped == m_wrapped)
            return;
        m_wrapped = wrapped;
        QPushButton* last = m_buttons.back();
        // Takes the button out of the grid only; it stays a child of this widget. It must leave
        // its old cell before being added at the new one, where it spans the columns of the other
        // buttons.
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
    // Starts false to match add(), which places every button in row 0.
    bool m_wrapped = false;
};

}  // namespace

// Fills the view tab with a placeholder and then the sections for the current view, the 3D model,
// the organising commands and the two background settings. The placeholder and the sections share
// one column, so which of them the user sees depends only on their visibility. No stretch is added
// at the end, since build_brief_page still appends to this column.
void MainWindow::build_view_settings_page(QVBoxLayout* column)
{
    inspector_empty = new QWidget;
    auto* empty_column = new QVBoxLayout(inspector_empty);
    empty_column->setContentsMargins(8, 30, 8, 30);
    empty_column->setSpacing(12);
    QLabel* empty_heading = label("选择一张视图");
    empty_heading->setProperty("role", "sectionTitle");
    empty_heading->setAlignment(Qt::AlignCenter);
    empty_column->addWidget(empty_heading);
    QLabel* empty_note = label("导入资料后，点击左侧视图进行设置。", true);
    empty_note->setAlignment(Qt::AlignCenter);
    empty_column->addWidget(empty_note);
    column->addWidget(inspector_empty);

    view_settings = inspector_section("当前视图", column);
    view_form = new QFormLayout(view_settings);
    view_form->setContentsMargins(0, 4, 0, 4);
    view_form->setSpacing(5);
    view_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Full-width rows: beside a caption column the name grid would be wider than a narrow inspector.
    view_form->addRow(label("视图名称"));
    auto* names_grid = new QGridLayout;
    names_grid->setSpacing(4);
    name_group = new QButtonGroup(this);
    name_group->setExclusive(true);
    int index = 0;
    for (std::string_view type : model::VIEW_TYPES) {
        const QString text = qs(type);
        QPushButton* b = button(text, [this, text] { rename_view(text); });
        b->setCheckable(true);
        b->setProperty("role", "viewName");  // the theme's narrow padding keeps four in a row within the pane
        b->setToolTip("将当前这一张视图命名为“" + text + "”，可撤销。");
        // The object name comes from the position in VIEW_TYPES, so inserting a type in the middle
        // renames the buttons after it. The key in name_buttons is the text and does not shift.
        b->setObjectName("viewName" + QString::number(index));
        name_group->addButton(b);
        name_buttons.emplace_back(text, b);
        // Four buttons to a row: index 5 goes to row 5 / 4 = 1, column 5 % 4 = 1.
        names_grid->addWidget(b, index / 4, index % 4);
        ++index;
    }
    view_form->addRow(names_grid);
    current_name_label = label("当前名称：未选择视图", true);
    current_name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long name never widens
    current_name_label->setTextFormat(Qt::PlainText);
    view_form->addRow(current_name_label);
    group = new QLineEdit("产品1");
    view_form->addRow(shell::icon_label("产品分组", "tag", group, "blue"), group);
    member_combo = new QComboBox;
    view_form->addRow(shell::icon_label("所属分组", "layers", member_combo, "blue"), member_combo);
    // currentIndexChanged also fires when code fills the box or moves its index. Such code has to
    // block the signal if it must not assign the current view to a group.
    connect(member_combo, &QComboBox::currentIndexChanged, this, [this](int) { assign_current_member(); });
    line = new shell::Switch("线条颜色改为黑色");
    line->setToolTip("仅用于二维CAD，同组DXF/DWG视图同步。转为黑灰色，不生成新线条。");
    line_row = new QWidget;
    auto* line_layout = new QHBoxLayout(line_row);
    line_layout->setContentsMargins(0, 0, 0, 0);
    line_layout->addWidget(shell::icon_label("线条颜色改为黑色", "pencil", line, "blue"));
    line_layout->addStretch();
    line_layout->addWidget(line);
    view_form->addRow(line_row);  // no row label, so hiding the row leaves no orphan caption
    cad_line_width = cad_width_combo();
    view_form->addRow(shell::icon_label("CAD线宽", "pencil", cad_line_width, "blue"), cad_line_width);
    // Extends the tooltip that cad_width_combo() has already set instead of replacing it.
    cad_line_width->setToolTip(cad_line_width->toolTip() + "\n选择后自动同步同组的全部CAD视图。");
    connect(cad_line_width, &QComboBox::currentIndexChanged, this, [this] { change_cad_line_width(); });
    // activated also fires when the user picks the entry that is already current, which
    // currentIndexChanged does not report, so picking the same width again applies it again.
    // Picking a different width fires both signals, so change_cad_line_width() runs twice and has
    // to bear a repeat with the same value.
    connect(cad_line_width, &QComboBox::activated, this, [this] { change_cad_line_width(); });
    view_form->addRow(new shell::IconText("快捷旋转", "rotate-ccw", "blue"));
    auto* rotations = new QuickRotationRow;
    // delta is the angle added in degrees: +90 turns left, -90 turns right. An empty optional
    // means reset, which a number could not express without giving up one angle.
    struct Rotation { const char* text; const char* glyph; std::optional<double> delta; };
    for (const Rotation& r : {Rotation{"左转90°", "rotate-ccw", 90.0}, Rotation{"右转90°", "rotate-cw", -90.0},
                              Rotation{"重置旋转", "rotation-reset", std::nullopt}}) {
        const std::optional<double> delta = r.delta;
        QPushButton* b = shell::decorate(button(r.text, [this, delta] { rotate_view(delta); }), r.glyph, "blue");
        b->setProperty("role", "quickRotate");
        // This tests whether delta holds a value, not whether the value is non-zero.
        b->setToolTip(delta ? "旋转当前视图，画布自动适配；可撤销。" : "仅恢复旋转角度，保留裁剪、背景分离与透视校正。");
        rotations->add(b);
        rotation_buttons.emplace_back(r.text, b);
    }
    view_form->addRow(rotations);
    // editingFinished fires on Enter or when the field loses focus, so a half-typed group name is
    // not applied on each keystroke.
    connect(group, &QLineEdit::editingFinished, this, &MainWindow::apply);
    connect(line, &shell::Switch::toggled, this, [this](bool) { line_changed(); });

    model_settings = inspector_section("三维模型", column);
    auto* model_column = new QVBoxLayout(model_settings);
    model_column->setContentsMargins(0, 6, 0, 6);
    model_column->setSpacing(6);
    return_model_button = shell::decorate(button("返回三维编辑", [this] { guarded([&] { return_to_model(); }); }),
                                          "box", "blue", "action");
    return_model_button->setToolTip("恢复这批视图出图时的零件、配色与方向，继续生成到所选分组。");
    model_column->addWidget(return_model_button);

    organize_settings = inspector_section("整理操作", column);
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
    // The counter is used again from zero for this grid, having last counted the name buttons.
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
        // The member pointer is copied out because the table is a temporary that ends with the
        // loop, while the lambda lives as long as the button.
        const auto run = o.run;
        QPushButton* b = shell::decorate(button(o.text, [this, run] { guarded([&] { (this->*run)(); }); }), o.icon,
                                         "blue", "action");
        if (o.tip != nullptr)
            b->setToolTip(o.tip);
        // The key is the displayed text, as in rotation_buttons and name_buttons. Rewording a
        // label changes the key that lookups have to use.
        organize_buttons.emplace_back(o.text, b);
        // Two buttons to a row: index 3 goes to row 1, column 1, so the six commands fill three
        // rows.
        organize_grid->addWidget(b, index / 2, index % 2);
        ++index;
    }

    image_background_settings = inspector_section("图片底色", column);
    auto* export_color_form = new QFormLayout(image_background_settings);
    // Transparency is not offered because the result is exported as JPEG, which has no alpha
    // channel.
    export_color = new raster::ColorSelector({.user_activation = true, .allow_transparent = false, .pixel_sampling = true});
    export_color_form->addRow("导出背景", export_color);
    export_color_form->addRow(label("同步本项目全部二维视图；仅合成透明区域和新增留白，不替换原图已有底色。", true));
    connect(export_color, &raster::ColorSelector::changed, this, &MainWindow::image_export_color_changed);
    connect(export_color, &raster::ColorSelector::sample_requested, this, &MainWindow::sample_image_background);
    export_color->setToolTip("保留原配色与自定义颜色，吸管从当前图真实像素取色；全部二维统一，新图继承。只导出JPEG。");

    background_settings = inspector_section("背景颜色 · 仅三维模型视图", column);
    auto* background_column = new QVBoxLayout(background_settings);
    background_column->setContentsMargins(0, 8, 0, 8);
    step_background = new QComboBox;
    // Entries without a colour are skipped, so a row in this box need not have the same index as
    // in BACKGROUNDS. The key is stored as item data for that reason; read it instead of the
    // index.
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS)
        if (entry.color)
            step_background->addItem(qs(entry.label), qs(entry.key));
    step_background->setToolTip("用于项目中全部三维模型生成视图，预览与JPEG导出使用同一非透明背景颜色。");
    background_column->addWidget(step_background);
    background_column->addWidget(label("三维模型视图保存为 JPEG。", true));
    // Connected after the box is filled. Adding the first item to an empty combo box moves its
    // index from -1 to 0 and emits this signal, which would run background_changed() while the
    // page is still being built.
    connect(step_background, &QComboBox::currentIndexChanged, this, [this] { background_changed(); });
}

// Fills the brief tab, then finishes the view tab through view_column with the source details and
// the closing stretch. One editor is made for each model field, and load_brief() runs once they
// all exist.
void MainWindow::build_brief_page(QVBoxLayout* column, QVBoxLayout* view_column)
{
    auto* section = inspector_section("外观设计简要说明", column);
    auto* form = new QFormLayout(section);
    form->setContentsMargins(0, 8, 0, 8);
    form->setSpacing(8);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    struct Row { const char* key; const char* label; const char* icon; };
    // Only supplies captions and icons. The order on screen comes from model::FIELDS, and a field
    // whose key is missing here still gets an editor in brief_fields but no row in the form.
    static constexpr Row ROWS[] = {{"product_name", "产品名称", "tag"},
                                   {"design_points", "设计要点", "box"},
                                   {"use", "主要用途", "briefcase"},
                                   {"representative", "代表视图", "image"}};
    brief_fields.clear();
    for (const model::BriefField& field : model::FIELDS) {
        const QString key = qs(field.key);
        QWidget* editor = nullptr;
        // These two fields hold longer text and get a multi-line editor. QTextEdit has no maximum
        // length setting, unlike the QLineEdit used for the other fields.
        if (key == "design_points" || key == "use") {
            auto* text = new QTextEdit;
            text->setAcceptRichText(false);
            text->setFixedHeight(100);  // their limits are kept by brief_changed
            connect(text, &QTextEdit::textChanged, this, [this, key] { brief_changed(key); });
            editor = text;
        } else {
            auto* line_edit = new QLineEdit;
            line_edit->setMaxLength(int(field.max_length));
            line_edit->setPlaceholderText("选填");
            // textChanged also fires when code sets the text, not only on typing, so loading
            // values into the editors can reach brief_changed() as well.
            connect(line_edit, &QLineEdit::textChanged, this, [this, key] { brief_changed(key); });
            editor = line_edit;
        }
        brief_fields.emplace_back(key, editor);
        for (const Row& row : ROWS)
            if (key == row.key)
                form->addRow(shell::icon_label(row.label, row.icon, editor), editor);
    }
    // Resolves the four typed pointers from the generic list. They are used below without a null
    // check, so model::FIELDS must contain all four keys, and each must get the editor kind it is
    // cast to: moving "use" out of the multi-line branch above would make its cast return null.
    for (const auto& [key, editor] : brief_fields) {
        if (key == "product_name")
            product_name = qobject_cast<QLineEdit*>(editor);
        else if (key == "design_points")
            design_points = qobject_cast<QTextEdit*>(editor);
        else if (key == "use")
            use = qobject_cast<QTextEdit*>(editor);
        else if (key == "representative")
            representative = qobject_cast<QLineEdit*>(editor);
    }
    // Replaces the general "选填" placeholder that the loop gave to single-line fields.
    product_name->setPlaceholderText("默认使用产品分组名称");
    product_name->setToolTip("默认随产品分组更新；手动修改或清空后保留你的输入。");
    product_name_note = label("", true);
    product_name_note->setObjectName("productNameNote");
    product_name_note->hide();
    // Row 1 is directly under the product name, provided that field comes first in model::FIELDS.
    // A change of order there would put the note beneath another field.
    form->insertRow(1, product_name_note);
    design_points->setPlaceholderText("默认形状，可修改");
    use->setPlaceholderText("由客户填写，可留空");
    representative->setToolTip("默认立体图；请按实际导出的视图名称填写，也可清空。");
    // Comes after the editors, the four pointers and the note are in place, so that everything it
    // may touch already exists.
    load_brief();
    full_brief_button = shell::decorate(button("填写完整说明 / 生成预览", [this] { edit_full_brief(); }, true),
                                        "file-text", "white");
    column->addWidget(full_brief_button);
    column->addWidget(label("基本设计、省略视图、套件、组件、变化状态、参考图及图形用户界面说明，请在完整填写窗口设置。"
                            "Word自动按条目编号，附图逐页排列。",
                            true));
    column->addStretch();

    source_details = new QToolButton;
    source_details->setText("来源与检查信息");
    source_details->setCheckable(true);
    source_details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    source_details->setArrowType(Qt::RightArrow);
    source_details->setProperty("role", "quiet");
    view_column->addWidget(source_details);
    info = new QTextEdit;
    info->setReadOnly(true);
    info->setMinimumHeight(140);
    info->setMaximumHeight(180);
    info->hide();
    view_column->addWidget(info);
    // One handler changes the text box and the arrow together so they cannot disagree. The
    // starting state matches it: unchecked, box hidden, arrow to the right.
    connect(source_details, &QToolButton::toggled, this, [this](bool shown) {
        info->setVisible(shown);
        source_details->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    });
    // Ends the view page and keeps its content at the top. Anything added to that column later
    // would land below the empty space.
    view_column->addStretch();
}

// Fills the export tab with margin and size limits, then the canvas and file naming panels.
// Starting values are set before the signals are connected, so the handlers do not run on
// half-built controls; where they are needed once, they are called directly.
void MainWindow::build_export_page(QVBoxLayout* column)
{
    auto* section = inspector_section("出图设置", column);
    auto* form = new QFormLayout(section);
    form->setContentsMargins(0, 8, 0, 8);
    form->setSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    margin = new QSpinBox;
    margin->setRange(0, 30);
    margin->setValue(4);
    margin->setSuffix(" px");
    margin->setToolTip("每边添加0～30像素背景边距，默认4像素。");
    form->addRow(shell::icon_label("四边留白", "crop", margin), margin);
    form->addRow(label("范围 0–30 px，默认 4 px；0 不额外加边。", true));
    maxw = new QSpinBox;
    // The width limit stops at 1500 but the height limit goes to 2000. With the lock on at a ratio
    // of 1.0, a height of 1800 would need a width of 1800, which this box cannot hold, so a taller
    // limit requires unlocking first.
    maxw->setRange(100, 1500);
    maxw->setValue(1500);
    maxw->setSuffix(" px");
    // Without this, typing 1200 would report 120 on the way, which is already in range, and the
    // linked height would be rescaled from that passing value. Now the value is reported on Enter,
    // on leaving the field or on a step.
    maxw->setKeyboardTracking(false);
    form->addRow(shell::icon_label("最大宽", "width", maxw), maxw);
    maxh = new QSpinBox;
    maxh->setRange(100, 2000);
    maxh->setValue(1500);
    maxh->setSuffix(" px");
    maxh->setKeyboardTracking(false);
    maxh->setToolTip("默认1500 px，最高2000 px；若要独立调高，请先取消锁定宽高比例。");
    form->addRow(shell::icon_label("最大高", "height", maxh), maxh);
    lock_dimensions = new QCheckBox("锁定宽高比例");
    lock_dimensions->setChecked(true);
    lock_dimensions->setIcon(shell::icon("link"));
    lock_dimensions->setIconSize(QSize(18, 18));
    // Matches the starting limits, 1500 / 1500 = 1.0. It is set by hand because the check box was
    // ticked before its toggled signal was connected, so dimension_lock_changed() has not run.
    _size_ratio = 1.0;
    lock_dimensions->setToolTip("锁定宽高上限的比例；修改任一尺寸后按回车或移开焦点，另一尺寸自动联动。产品始终等比例缩放。");
    form->addRow(lock_dimensions);
    size_hint = label("", true);
    form->addRow(size_hint);
    // The linked update runs before the caption request, so the caption reads the linked pair.
    connect(maxw, &QSpinBox::valueChanged, this, [this](int value) { dimension_changed("width", value); });
    connect(maxh, &QSpinBox::valueChanged, this, [this](int value) { dimension_changed("height", value); });
    // The margin takes no part in the linked sizes but does affect the output caption, so it is
    // connected here only.
    for (QSpinBox* spin : {maxw, maxh, margin})
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { request_output_caption(); });
    connect(lock_dimensions, &QCheckBox::toggled, this, &MainWindow::dimension_lock_changed);
    // Called directly because the values were set before any handler was connected.
    show_size_hint();
    form->addRow(label("JPEG · 300 dpi\n二维申请图按所选导出背景，每图保持已核实的共同尺度。", true));
    column->addWidget(label("导出范围由左侧复选框决定。导出前可再次选择图片、Word 和 ZIP。", true));
    canvas_options = new output::CanvasPanel(this);
    column->addWidget(canvas_options);
    connect(canvas_options, &output::CanvasPanel::changed, this, &MainWindow::canvas_settings_changed);
    // Applies the panel's starting settings once, since the connection above only covers later
    // changes.
    canvas_settings_changed();
    // The panel gets a function instead of a pointer, so it sees the project that is current when
    // it asks. The result is read-only and is null while the window holds no project.
    export_naming = new output::ExportNamingPanel(this, nullptr, [this] { return static_cast<const model::Project*>(project.get()); });
    column->addWidget(export_naming);
    column->addStretch();
}

}  // namespace korvex::window
