/*
 * Builds the main window, fits its layout to the space available, and handles dropped files and
 * closing. The constructor creates the timers, then the panes, then the job runner, and last
 * restores the window geometry and records the content that counts as saved. Window resizes,
 * splitter moves and editor panel resizes all lead to update_compact_layout. It compares the new
 * layout state with the last one and calls apply_workspace or apply_editor when something changed,
 * so most resizes move no widgets.
 */
#include "app/window/main_window.h"

#include "app/entry/identity/identity.h"
#include "app/model/design_state.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/help_ui.h"
#include "app/shell/look/box_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/window_state.h"
#include "app/window/raster_canvas.h"
#include "app/output/canvas_panel.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/window/path_texts.h"
#include "app/window/widget_helpers.h"
#include "platform/close_requests.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvex::window {

const Ordered<QString>& MainWindow::TOOL_HINTS()
{
    static const Ordered<QString> hints{
        {"pan", "滚轮缩放；按住鼠标中键拖动，可自由移动画面。"},
        {"crop", "框选后拖动边线或角点微调，框内拖动移动；点击“确认裁剪”或按Enter执行。"},
        {"region", "框选后拖动边线或角点微调，框内拖动移动；点击“确认提取”或按Enter执行。"},
        {"erase", "按住鼠标涂抹去除背景，不生成或补绘产品结构。"},
        {"restore", "按住鼠标涂抹恢复被去除的原始像素。"},
    };
    return hints;
}

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    shell::apply_ui_font();
    shell::theme_manager();

    project = std::make_unique<model::Project>();
    _edit_timer = new QTimer(this);
    // Starting a running QTimer restarts it, so a burst of starts less than 160 ms apart ends in
    // one apply(). The caption timer below works the same way with 180 ms.
    _edit_timer->setSingleShot(true);
    _edit_timer->setInterval(160);
    connect(_edit_timer, &QTimer::timeout, this, &MainWindow::apply);
    _output_caption_timer = new QTimer(this);
    _output_caption_timer->setSingleShot(true);
    _output_caption_timer->setInterval(180);
    connect(_output_caption_timer, &QTimer::timeout, this, &MainWindow::update_output_caption);
    _main_preview = new three_d::MainPreviewController(this, this);
    _compact_timer = new QTimer(this);
    _compact_timer->setSingleShot(true);
    connect(_compact_timer, &QTimer::timeout, this, &MainWindow::update_compact_layout);
    _extraction_notices = std::make_unique<ExtractionNotices>();

    setWindowTitle(QString::fromStdString(entry::window_title()));
    resize(1488, 980);
    setMinimumSize(1100, 650);
    setAcceptDrops(true);

    root = new QWidget(this);
    root->setObjectName("mainRoot");
    setCentralWidget(root);
    root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(12, 8, 12, 8);
    root_layout->setSpacing(6);

    build_header();
    build_import_row();
    split = new QSplitter(root);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(6);
    root_layout->addWidget(split, 1);
    build_view_list_pane();
    build_editor_pane();
    build_inspector();
    split->addWidget(inspector);
    connect(split, &QSplitter::splitterMoved, this, [this](int, int) { update_compact_layout(); });
    split->setSizes({DEFAULT_SPLIT_SIZES[0], DEFAULT_SPLIT_SIZES[1], DEFAULT_SPLIT_SIZES[2]});
    split->setStretchFactor(0, 0);
    // Extra window width goes to the middle pane; the outer two have stretch 0 and keep their
    // widths.
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    build_footer();

    // The runner is handed root and status by pointer, so it comes after build_footer, which
    // creates the status label. busy() dereferences jobs, so it must not be called before this
    // line.
    jobs = new JobRunner(this, root, status, [this] { sync_controls(); });

    sync_controls();
    canvas->setFocus();
    // A splitter move during construction may already have stored a state. Clearing it makes the
    // next pass apply the editor layout even if the state comes out the same.
    _compact.reset();
    _compact_exists = true;
    update_compact_layout();
    _window_state = std::make_unique<shell::WindowStateController>(this);
    _window_state->restore();
    // The restored geometry may have another width than the one the first pass was made for.
    update_compact_layout();
    // A small restored geometry lowers the minimum size; below what the layout needs the panes would overlap.
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    _close_requests = std::make_unique<platform::BlockedCloseFilter>(this);
    // Taken last, so that values filled in during construction belong to the baseline and do not
    // count as unsaved changes.
    _saved = saved_content();
}

// Defined here because the header merely forward-declares some of the classes held by unique_ptr,
// and deleting them needs the complete types.
MainWindow::~MainWindow() = default;

void MainWindow::run_job(const QString& title, JobFunction fn, JobDone done, bool cancellable)
{
    jobs->run_job(title, std::move(fn), std::move(done), cancellable);
}

void MainWindow::build_footer()
{
    auto* row = new QHBoxLayout;
    const QString domain = QString::fromUtf8(entry::DOMAIN);
    website_label = label(domain, true);
    website_label->setObjectName("websiteLabel");
    website_label->setWordWrap(false);
    website_label->setTextFormat(Qt::PlainText);
    website_label->setAccessibleName("官网 " + domain);
    row->addWidget(website_label);
    status = label("就绪。全部处理均在本机完成，源文件保持不变。", true);
    status->setTextFormat(Qt::PlainText);  // statuses carry paths and view names
    row->addWidget(status, 1);
    export_button = button("导出图片 / Word / ZIP", [this] { export_command(); }, true);
    shell::decorate(export_button, "export-package", "normal");
    export_button->setProperty("role", "exportPrimary");
    export_button->setIconSize(QSize(20, 20));
    row->addWidget(export_button);
    root_layout->addLayout(row);
}

// ---- drag and drop, closing -------------------------------------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Refusing the enter is what keeps files from being dropped during a job; dropEvent does not
    // test busy() itself.
    if (event->mimeData()->hasUrls() && !busy())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // URLs that are not local files are skipped: a web link dropped together with one file imports
    // the file, and a link alone does nothing.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << dropped_path(url);
    if (!paths.isEmpty())
        import_files(paths);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Read before any box opens, so the state saved below is the one the window had when closing
    // was requested.
    const Qt::WindowStates state = windowState();
    // A second request while our box asks is answered by that box.
    if (_close_answering) {
        event->ignore();
        return;
    }
    // Resets the flag on every way out of this function, the early returns included; a flag left
    // set would block all later closing.
    const QScopedValueRollback answering(_close_answering, true);
    // A modal dialog (a job's progress, the model or background dialog) holds a command in a loop of its own:
    // closing under it is refused as during a job, never a quit out of that loop.
    if (busy() || platform::modal_window_up()) {
        QMessageBox::information(this, "任务进行中", "请先取消任务或等待完成。");
        event->ignore();
        return;
    }
    // The question appears only when there is something to lose. Any answer but Yes, including
    // dismissing the box, keeps the window open.
    if (unsaved_changes() &&
        QMessageBox::question(this, "退出", "未保存的调整会丢失。确认退出？", QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes) {
        event->ignore();
        return;
    }
    _window_state->save(state);
    _output_caption_timer->stop();
    _main_preview->stop();
    if (_help_dialog != nullptr)
        _help_dialog->close();
    event->accept();
    // Quitting waits for the next turn of the event loop, so this handler and the close itself
    // complete first.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// ---- responsive layout -------------------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject* obj, QEvent* event)
{
    // The zero-length timer lets the running layout pass finish first and merges several resizes
    // of one turn into a single update. The null tests cover events that arrive before the panes
    // are built.
    if (editor_panel != nullptr && obj == editor_panel && event->type() == QEvent::Resize)
        _compact_timer->start(0);
    if (empty_canvas != nullptr && obj == empty_canvas && event->type() == QEvent::Resize) {
        const int height = static_cast<QResizeEvent*>(event)->size().height();
        // The parts of the empty page disappear one by one as it gets lower: at a height of 200
        // the mark is hidden but hint and title stay, at 150 the title alone is left, and below
        // 125 none of the three.
        empty_mark->setVisible(height >= 240);
        empty_hint->setVisible(height >= 170);
        empty_title->setVisible(height >= 125);
    }
    return QMainWindow::eventFilter(obj, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (_compact_exists)
        update_compact_layout();
}

QLabel* card_heading(QWidget* card)
{
    for (QLabel* candidate : card->findChildren<QLabel*>())
        if (candidate->property("role").toString() == "cardTitle")
            return candidate;
    return nullptr;
}

// Works on two levels: the window's width decides the workspace, and the editor panel's own width,
// together with that, decides the toolbar layout.
void MainWindow::update_compact_layout()
{
    const bool narrow = is_narrow(width());
    const std::optional<bool> previous = _small_workspace;
    // Remembers the pane widths on each visible pass that stays wide, so the last ones are at hand
    // when the window comes back from narrow. On the first pass `previous` is empty, which does
    // not equal false, and nothing is recorded.
    if (!narrow && previous == false && isVisible()) {
        const QList<int> sizes = split->sizes();
        _normal_split_sizes = std::array<int, 3>{sizes.value(0), sizes.value(1), sizes.value(2)};
    }
    // An empty `previous` differs from both values, so the first pass always applies the
    // workspace.
    if (previous != narrow)
        apply_workspace(narrow, previous);
    // Measured after apply_workspace, which may have changed the minimum widths. The early return
    // below also ends the cycle in which apply_editor resizes the panel and the event filter calls
    // back here.
    const EditorState state = editor_state(editor_panel->width(), narrow);
    if (_compact == state)
        return;
    _compact = state;
    apply_editor(state);
}

void MainWindow::apply_workspace(bool narrow, std::optional<bool> previous)
{
    _small_workspace = narrow;
    const bool grouped = project->design_state.value("mode", std::string("single")) != "single";
    const WorkspaceSizes sizes = workspace_sizes(narrow, grouped);
    left_scroll->setMinimumWidth(sizes.left_scroll_min);
    left_panel->setMinimumWidth(sizes.left_panel_min);
    list->setIconSize(QSize(sizes.icon_w, sizes.icon_h));
    editor_panel->setMinimumWidth(sizes.editor_min);
    inspector->setMinimumWidth(sizes.inspector_min);
    design_bar->mode->setFixedWidth(sizes.mode_width);
    design_bar->current->setFixedWidth(sizes.current_width);

    const std::array<QPushButton*, 5> buttons{select_all_button, select_none_button, delete_current_button,
                                              duplicate_button, delete_selected_button};
    // All five buttons leave the grid before the first is placed again. QGridLayout does not evict
    // a widget from an occupied cell, so a button still in its old place could share a cell with a
    // new one.
    for (QPushButton* b : buttons)
        left_actions->removeWidget(b);
    for (int i = 0; i < 5; ++i) {
        const GridCell cell = list_button_cell(i, narrow);
        left_actions->addWidget(buttons[i], cell.row, cell.column, 1, cell.column_span);
    }

    std::vector<QToolButton*> header;
    for (const auto& [name, b] : header_actions)
        header.push_back(b);
    header.push_back(search_button);
    header.push_back(help_button);
    for (QToolButton* b : header) {
        // In icon-only style the text is not visible, so a button without a tooltip takes its text
        // as one. Existing tooltips are kept.
        if (b->toolTip().isEmpty())
            b->setToolTip(b->text());
        b->setToolButtonStyle(narrow ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    for (const auto& [kind, card] : import_cards) {
        if (QLabel* heading = card_heading(card)) {
            const std::string_view short_title = short_card_title(kind.toStdString());
            // The full title is read from the card's `fullTitle` property, since the label's own
            // text is overwritten in narrow mode. A card without that property would get an empty
            // heading on the way back to wide.
            heading->setText(narrow ? QString::fromUtf8(short_title.data(), int(short_title.size()))
                                    : card->property("fullTitle").toString());
        }
        card->set_compact(narrow);
    }
    canvas_options->hint->setWordWrap(false);
    if (narrow) {
        // Deferred so that the new minimum widths can take effect before the splitter is measured
        // and divided.
        QTimer::singleShot(0, this, &MainWindow::fit_narrow_split);
    } else if (previous == true) {
        // Runs on the change from narrow to wide but not on the first pass, where `previous` is
        // empty. The defaults serve when no wide sizes were ever recorded, as in a window that has
        // been narrow since it was shown.
        const std::array<int, 3> sizes_px = _normal_split_sizes.value_or(DEFAULT_SPLIT_SIZES);
        split->setSizes({sizes_px[0], sizes_px[1], sizes_px[2]});
    }
}

void MainWindow::fit_narrow_split()
{
    // The window may have become wide again between the posting of this call and its arrival.
    if (_small_workspace != true)
        return;
    const std::array<int, 3> sizes = narrow_split_sizes(split->width(), split->handleWidth());
    split->setSizes({sizes[0], sizes[1], sizes[2]});
}

void MainWindow::apply_editor(const EditorState& state)
{
    fit_button->setText(state.compact ? QString() : "适应窗口");
    fit_button->setToolTip("适应窗口");
    fit_button->setAccessibleName("适应窗口");
    undo_button->setText(state.narrow ? QString() : "撤销");
    redo_button->setText(state.narrow ? QString() : "重做");

    std::vector<std::pair<QPushButton*, QString>> tools;
    // tool_names is read by the index of tool_buttons, so both must hold the same tools in the
    // same order.
    for (std::size_t i = 0; i < tool_buttons.size(); ++i)
        tools.emplace_back(tool_buttons[i].second, tool_names[i].second);
    tools.emplace_back(repair_button, "局部修补");
    for (int i = 0; i < int(tools.size()); ++i) {
        QPushButton* b = tools[i].first;
        b->setText(state.narrow ? QString() : tools[i].second);
        b->setProperty("compact", state.compact);
        b->setIconSize(QSize(18, 18));
        // A style sheet rule that depends on a dynamic property is not evaluated again when the
        // property changes; unpolish and polish force it to be.
        b->style()->unpolish(b);
        b->style()->polish(b);
        b->updateGeometry();
        tool_layout->removeWidget(b);
        // Fills the grid row by row: with 3 columns, the button at index 4 goes to row 1, column
        // 1. `columns` must not be zero.
        tool_layout->addWidget(b, i / state.columns, i % state.columns);
    }
    // All six columns are set, not just those in use: going from 6 to 3, columns 3 to 5 would
    // otherwise keep their stretch and hold empty space.
    for (int c = 0; c < 6; ++c)
        tool_layout->setColumnStretch(c, c < state.columns ? 1 : 0);
    toolstrip->setMinimumWidth(0);
    toolscroll->setFixedHeight(state.columns == 3 ? 66 : 36);

    for (QWidget* w : std::initializer_list<QWidget*>{selection_note, selection_redraw, selection_cancel,
                                                      selection_confirm})
        selection_layout->removeWidget(w);
    // With three tool columns the note gets a row of its own above the three buttons; otherwise
    // all four share one row.
    if (state.columns == 3) {
        selection_layout->addWidget(selection_note, 0, 0, 1, 3);
        selection_layout->addWidget(selection_redraw, 1, 0);
        selection_layout->addWidget(selection_cancel, 1, 1);
        selection_layout->addWidget(selection_confirm, 1, 2);
    } else {
        selection_layout->addWidget(selection_note, 0, 0);
        selection_layout->addWidget(selection_redraw, 0, 1);
        selection_layout->addWidget(selection_cancel, 0, 2);
        selection_layout->addWidget(selection_confirm, 0, 3);
    }
    // Column 0 takes the spare width, so the note can grow while the buttons to its right stay
    // compact.
    for (int c = 0; c < 4; ++c)
        selection_layout->setColumnStretch(c, c == 0 ? 1 : 0);
}

// Rewrites the menu texts from THEME_LABELS and checks the entry whose id equals `theme_id`. An
// action whose id has no label keeps its text, and if no labelled action matches, the tooltip
// names no theme.
void MainWindow::sync_theme_menu(const QString& theme_id)
{
    QString current_label;
    for (const auto& [id, action] : theme_actions) {
        for (const auto& entry : shell::THEME_LABELS) {
            if (id == QString::fromUtf8(entry.id)) {
                action->setText(QString::fromUtf8(entry.text));
                if (id == theme_id)
                    current_label = action->text();
            }
        }
        action->setChecked(id == theme_id);
    }
    theme_action->setToolTip("当前：" + current_label + "；切换后自动记住。");
}

}  // namespace korvex::window
