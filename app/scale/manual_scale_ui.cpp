/*
 * Runs the correction dialog around one shared canvas. A worker thread loads the views; its result
 * fills the list and the canvas, and from then on the canvas holds the state while the widgets
 * mirror it. User input goes from a widget handler into the canvas, and sync() carries canvas
 * state back to the widgets, with `_syncing` stopping that return path from counting as new input.
 * Closing while the worker runs is postponed until it finishes or a timer expires. The dialog
 * itself changes no project; it hands out the canvas states.
 */
#include "app/scale/manual_scale_ui.h"

#include "app/canvas/raster_item.h"
#include "app/model/design_state.h"
#include "app/scale/manual_ruler.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace korvex::scale {

namespace {

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* muted(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setProperty("muted", true);
    return label;
}

const char* const MODE_TIP = "选中图纸后操作；旋转可直接拖动框外圆形手柄";

}  // namespace

LoadCanvasWorker::LoadCanvasWorker(const model::Project& project_, const std::vector<model::View>& views_,
                                   const model::Settings& settings_, QObject* requester)
    : RegisteredWorker(requester), project(model::Project::without_history(project_)), views(views_), settings(settings_)
{
    // The `loaded` signal crosses from the worker thread to the dialog's thread, and a queued
    // connection needs its argument type registered.
    qRegisterMetaType<LoadedCanvas>();
}

// Ends in one of three ways: `loaded` with data, `failed` with a message, or silence. Cancellation
// is the silent one, whether it shows as an empty list, as Interrupted or as the flag being set
// when an error arrives.
void LoadCanvasWorker::run()
{
    guarded(
        [&] {
            try {
                LoadedViews data =
                    load_canvas_views(project, views, settings, [this] { return is_cancelled(); });
                if (!data.empty() && !is_cancelled())
                    emit loaded(LoadedCanvas{std::move(data)});
            } catch (const Interrupted&) {
            } catch (const std::exception& error) {
                if (!is_cancelled())
                    emit failed(QString::fromUtf8(error.what()));
            }
        },
        "自由手动校正加载");
}

ManualScaleDialog::ManualScaleDialog(const model::Project& project, const std::vector<model::View>& views,
                                     const std::optional<std::string>& active,
                                     const std::optional<model::Settings>& settings, QWidget* parent)
    : QDialog(parent)
{
    // Thrown before any widget or thread exists, and it makes views.front() below valid.
    if (views.empty())
        throw UserError("请先导入二维图纸或图片");
    setObjectName("manualScaleDialog");
    setWindowTitle("自由手动校正");
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    resize(1440, 900);
    setMinimumSize(1080, 680);
    active_uid = active && !active->empty() ? *active : views.front().uid;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(7);
    // Created ahead of the panels, because the rulers and several connections take this pointer
    // while they are being built.
    canvas = new ManualCanvas(this);

    toolbar = new QToolBar;
    toolbar->setObjectName("manualToolbar");
    toolbar->setIconSize({20, 20});
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    action("select", "选择 V", "square-dashed-mouse-pointer", [this](bool) { set_mode(CanvasMode::select); },
           MODE_TIP, true);
    action("transform", "变换 Ctrl+T", "aspect-correct", [this](bool) { set_mode(CanvasMode::transform); },
           MODE_TIP, true);
    action("rotate", "旋转 R", "rotate-cw", [this](bool) { set_mode(CanvasMode::rotate); }, MODE_TIP, true);
    toolbar->addSeparator();
    action("undo", "撤销", "undo-2", [this](bool) { canvas->undo(); }, "撤销 Ctrl+Z");
    action("redo", "重做", "redo-2", [this](bool) { canvas->redo(); }, "重做 Ctrl+Shift+Z");
    toolbar->addSeparator();
    // setChecked() does not emit triggered, the signal that action() connects. These initial ticks
    // therefore call no handler and only show the state the tool starts in.
    action("rulers", "标尺", "ruler", [this](bool on) { toggle_rulers(on); }, "显示或隐藏四边标尺", true)
        ->setChecked(true);
    action("guides", "辅助线", "manual-guides", [this](bool on) { toggle_guides(on); }, "显示或隐藏辅助线 Ctrl+;",
           true)
        ->setChecked(true);
    action("snap", "吸附", "manual-snap", [this](bool on) { toggle_snap(on); }, "图纸边缘与控制点接近辅助线时吸附",
           true)
        ->setChecked(true);
    action("fit", "适应画布", "maximize", [this](bool) { canvas->fit(); }, "适应所有图纸 Ctrl+0");
    action("actual", "100%", "maximize", [this](bool) { canvas->set_zoom(1.0); }, "实际像素 Ctrl+1");
    action("help", "帮助 F1", "book-open", [this](bool) { show_help(); }, "完整操作与快捷键 F1");
    root->addWidget(toolbar);

    instruction = new QLabel("正在准备同组图纸…");
    instruction->setObjectName("manualInstruction");
    instruction->setWordWrap(true);
    root->addWidget(instruction);

    auto* body = new QHBoxLayout;
    body->setSpacing(7);
    body->addWidget(build_view_panel());
    body->addWidget(build_centre(), 1);
    body->addWidget(build_side_panel());
    root->addLayout(body, 1);

    auto* status_row = new QHBoxLayout;
    status = muted("方向键：微移 1 px；Shift：10 px；滚轮：缩放；中键平移画布；Esc：取消变换");
    status_row->addWidget(status, 1);
    zoom = new QLabel("100%");
    status_row->addWidget(zoom);
    root->addLayout(status_row);

    auto* footer = new QHBoxLayout;
    footer->addWidget(muted("辅助线和画布摆放仅用于对比，不进入出图。"), 1);
    cancel_button = shell::decorate(new QPushButton("取消"), "x");
    apply_button = shell::decorate(new QPushButton("应用校正"), "check", "white");
    apply_button->setProperty("primary", true);
    // Stays disabled until sync() finds something worth applying, so it cannot be used while
    // loading.
    apply_button->setEnabled(false);
    footer->addWidget(cancel_button);
    footer->addWidget(apply_button);
    root->addLayout(footer);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Goes through this class's accept(), which first takes over text still being typed in the
    // spin boxes.
    connect(apply_button, &QPushButton::clicked, this, [this] { accept(); });

    connect(canvas, &ManualCanvas::changed, this, [this] { sync(); });
    connect(canvas, &ManualCanvas::selected, this, [this](const QString& uid) { sync_selected(uid.toStdString()); });
    connect(canvas, &ManualCanvas::hint, status, &QLabel::setText);
    connect(canvas, &ManualCanvas::navigated, this, [this] { update_zoom(); });
    connect(canvas, &ManualCanvas::help_requested, this, [this] { show_help(); });
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { from_list(item); });
    // Push buttons in a QDialog are auto-default, so Enter typed in a spin box could click one of
    // them. This must run after all panels are built, since findChildren() sees just the buttons
    // that exist by now.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    _fit_timer = new QTimer(this);
    _fit_timer->setSingleShot(true);
    connect(_fit_timer, &QTimer::timeout, canvas, [this] { canvas->fit(); });
    _close_timer = new QTimer(this);
    _close_timer->setSingleShot(true);
    // Upper limit on how long a close waits for the loader.
    _close_timer->setInterval(int(three_d::QUIT_WAIT.count()));
    connect(_close_timer, &QTimer::timeout, this, [this] { complete_close(); });

    // Settings passed by the caller take precedence over the project's own.
    auto* worker = new LoadCanvasWorker(project, views, settings ? *settings : project.settings, this);
    _worker = worker;
    connect(worker, &LoadCanvasWorker::loaded, this, &ManualScaleDialog::loaded);
    connect(worker, &LoadCanvasWorker::failed, this, &ManualScaleDialog::failed);
    connect(worker, &QThread::finished, this, &ManualScaleDialog::finished_loading);
    // Started after the three connections, so no result can be emitted before someone listens.
    worker->start();

    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Fits the window to the screen between minimum and preferred size. A free area of 1280 x
        // 720 gives 1240 x 685; one of 1920 x 1080 gives the full 1440 x 900.
        resize(std::min(1440, std::max(1080, area.width() - 40)), std::min(900, std::max(680, area.height() - 35)));
    }
}

// Adds a toolbar action whose handler runs inside guarded(). The action is also filed under `key`;
// sync() looks up undo, redo, guides, select, transform and rotate with at(), which throws if one
// of those keys is missing. The toolbar must already exist.
QAction* ManualScaleDialog::action(const std::string& key, const QString& text, const QString& glyph,
                                   std::function<void(bool)> fn, const QString& tip, bool check)
{
    auto* made = new QAction(shell::icon(glyph, "blue"), text, this);
    made->setCheckable(check);
    made->setToolTip(tip);
    connect(made, &QAction::triggered, this, [fn = std::move(fn)](bool on) { guarded([&] { fn(on); }); });
    toolbar->addAction(made);
    actions[key] = made;
    return made;
}

QWidget* ManualScaleDialog::build_view_panel()
{
    auto* panel = new QFrame;
    panel->setObjectName("manualViewPanel");
    panel->setFixedWidth(188);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(new shell::IconText("同组图纸", "images", "blue", "sectionTitle"));
    count = new QLabel;
    count->setProperty("muted", true);
    column->addWidget(count);
    list = new QListWidget;
    list->setIconSize({64, 48});
    list->setSpacing(3);
    list->setAccessibleName("画布内图纸列表");
    column->addWidget(list, 1);
    add_button = shell::decorate(new QPushButton("添加图纸"), "plus");
    remove_button = shell::decorate(new QPushButton("移出画布"), "trash-2");
    remove_button->setToolTip("仅移出校正画布，保留项目原图");
    column->addWidget(add_button);
    column->addWidget(remove_button);
    connect(add_button, &QPushButton::clicked, this, [this] { guarded([&] { add_views(); }); });
    connect(remove_button, &QPushButton::clicked, canvas, [this] { canvas->remove_selected(); });
    return panel;
}

QWidget* ManualScaleDialog::build_centre()
{
    auto* centre = new QWidget;
    auto* grid = new QGridLayout(centre);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The order fixes the places below: the first two are the horizontal rulers above and under
    // the canvas, the last two the vertical ones at its left and right.
    for (bool horizontal : {true, true, false, false})
        rulers.push_back(new Ruler(canvas, horizontal));
    grid->addWidget(rulers[0], 0, 1);
    grid->addWidget(rulers[1], 2, 1);
    grid->addWidget(rulers[2], 1, 0);
    grid->addWidget(rulers[3], 1, 2);
    grid->addWidget(canvas, 1, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(new QLabel("px"), 0, 0, Qt::AlignCenter);
    return centre;
}

QScrollArea* ManualScaleDialog::build_side_panel()
{
    settings_scroll = shell::vertical_scroll();
    settings_scroll->setFixedWidth(282);
    auto* panel = new QFrame;
    panel->setObjectName("manualSettings");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addWidget(new shell::IconText("当前图纸", "image", "blue", "sectionTitle"));
    current_name = new QLabel("准备中");
    current_name->setWordWrap(true);
    column->addWidget(current_name);
    column->addWidget(new shell::IconText("视图名称", "tag"));

    auto* names = new QGridLayout;
    names->setSpacing(4);
    name_group = new QButtonGroup(this);
    name_group->setExclusive(true);
    static constexpr std::array<const char*, 8> GLYPHS{"view-front", "view-back",   "view-left", "view-right",
                                                        "view-top",   "view-bottom", "view-iso",  "view-reference"};
    // GLYPHS is paired with VIEW_TYPES by index, so a change to one list needs the same change in
    // the other, and VIEW_TYPES may not outgrow the eight glyphs. Buttons fill rows of three:
    // index 4 lands in row 1, column 1.
    for (std::size_t i = 0; i < model::VIEW_TYPES.size(); ++i) {
        const QString name = QString::fromUtf8(model::VIEW_TYPES[i].data(), qsizetype(model::VIEW_TYPES[i].size()));
        auto* button = shell::decorate(new QPushButton(name), GLYPHS[i], "blue");
        button->setIconSize({16, 16});
        button->setCheckable(true);
        button->setProperty("role", "viewName");
        button->setMinimumWidth(0);
        button->setEnabled(false);
        button->setAccessibleName("当前图纸命名为" + name);
        button->setToolTip("只改当前图的名称；锁定仍保护变换，取消不保存名称。");
        connect(button, &QPushButton::clicked, this, [this, name] { guarded([&] { rename_selected(name); }); });
        name_group->addButton(button);
        name_buttons.emplace_back(name, button);
        names->addWidget(button, int(i / 3), int(i % 3));
    }
    column->addLayout(names);

    column->addWidget(new shell::IconText("调整比例", "aspect-correct", "blue", "sectionTitle"));
    auto* form = new QFormLayout;
    using Row = std::tuple<const char*, const char*, char>;
    for (const auto& [text, glyph, axis] : std::array<Row, 2>{Row{"宽度", "aspect-width", 'x'}, Row{"高度", "aspect-height", 'y'}}) {
        auto* spin = new QDoubleSpinBox;
        // Percent of the original side, so the factors entered here run from 0.05 to 5.
        spin->setRange(5, 500);
        spin->setDecimals(2);
        spin->setValue(100);
        spin->setSuffix(" %");
        // With keyboard tracking off, valueChanged waits until the entry is finished. Typing 150
        // gives one change and one remembered state instead of passing through 1 and 15.
        spin->setKeyboardTracking(false);
        spin->setMinimumHeight(32);
        spin->setAccessibleName(QString(text) + "比例");
        const char key = axis;
        connect(spin, &QDoubleSpinBox::valueChanged, this,
                [this, key](double value) { guarded([&] { from_spin(key, value); }); });
        form->addRow(new shell::IconText(text, glyph), spin);
        (axis == 'x' ? width_spin : height_spin) = spin;
    }
    column->addLayout(form);
    ratio_lock = new QCheckBox("锁定宽高比");
    ratio_lock->setIcon(shell::icon("aspect-lock"));
    connect(ratio_lock, &QCheckBox::toggled, this, [this](bool on) { set_ratio_lock(on); });
    column->addWidget(ratio_lock);
    column->addWidget(muted("旋转：拖动图框外的圆形手柄"));
    auto* turns = new QHBoxLayout;
    left_rotate = shell::decorate(new QPushButton("左转90°"), "rotate-ccw");
    right_rotate = shell::decorate(new QPushButton("右转90°"), "rotate-cw");
    turns->addWidget(left_rotate);
    turns->addWidget(right_rotate);
    column->addLayout(turns);
    reset_button = shell::decorate(new QPushButton("重置当前图"), "image-reset");
    column->addWidget(reset_button);
    column->addWidget(new shell::IconText("对比设置", "sliders-horizontal", "blue", "sectionTitle"));
    lock_button = shell::decorate(new QPushButton("锁定当前图"), "aspect-lock");
    reference_button = shell::decorate(new QPushButton("设为基准"), "scan-eye");
    column->addWidget(lock_button);
    column->addWidget(reference_button);
    auto* fade = new QHBoxLayout;
    auto* fade_label = new QLabel("不透明度");
    opacity = new QSlider(Qt::Horizontal);
    opacity->setAccessibleName("当前图纸预览不透明度（百分比）");
    opacity->setAccessibleDescription("仅影响画布叠图观察，不影响最终出图。使用左右方向键调整。");
    fade_label->setBuddy(opacity);
    opacity->setRange(10, 100);
    opacity->setValue(100);
    fade->addWidget(fade_label);
    fade->addWidget(opacity);
    column->addLayout(fade);
    before = new QCheckBox("对比调整前");
    before->setIcon(shell::icon("images"));
    column->addWidget(before);
    column->addWidget(new shell::IconText("快捷键提示", "manual-keyboard", "blue", "sectionTitle"));
    for (const char* line : {"选择 / 移动     V", "自由变换     Ctrl+T", "旋转工具     R", "平移画布     空格 + 拖动",
                             "辅助线开关     Ctrl+;"})
        column->addWidget(muted(line));
    column->addStretch();
    settings_scroll->setWidget(panel);

    // Wraps a handler so that it runs inside guarded(); it is copied into the returned slot
    // because `fn` ends with this call.
    const auto run = [this](auto fn) { return [this, fn] { guarded([&] { fn(); }); }; };
    connect(left_rotate, &QPushButton::clicked, this, run([this] { rotate(-90); }));
    connect(right_rotate, &QPushButton::clicked, this, run([this] { rotate(90); }));
    connect(reset_button, &QPushButton::clicked, this, run([this] { reset_current(); }));
    connect(lock_button, &QPushButton::clicked, this, run([this] { lock_current(); }));
    connect(reference_button, &QPushButton::clicked, this, run([this] { set_reference(); }));
    connect(opacity, &QSlider::valueChanged, this, [this](int value) { opacity_changed(value); });
    // Dragging updates the opacity continuously through valueChanged, but the state is remembered
    // once, on release.
    connect(opacity, &QSlider::sliderReleased, canvas, [this] { canvas->remember(); });
    connect(before, &QCheckBox::toggled, this, [this](bool on) { compare_before(on); });
    return settings_scroll;
}

// Fills the list and the canvas from the worker's result. It is ignored once a close is pending.
void ManualScaleDialog::loaded(const LoadedCanvas& data)
{
    if (_closing_result)
        return;
    // Adding items can change the list's current item, which would reach from_list() and choose a
    // view on a canvas that has no images yet.
    _syncing = true;
    OrderedMap<LoadedViewRecord> records;
    for (const auto& [uid, record] : data.views) {
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(canvas::qimage(record.thumbnail))),
                                         qtext(record.name));
        item->setData(Qt::UserRole, qtext(uid));
        item->setSizeHint({130, 76});
        list->addItem(item);
        records[uid] = record;
    }
    _syncing = false;
    canvas->set_images(std::move(records), active_uid);
    // Set before sync(), which keeps the apply button disabled while this is false.
    ready = true;
    sync();
    instruction->setText("从四边标尺拖出辅助线；选中图纸后拖边拉伸、拖圆点旋转。左键拖图，中键平移画布。");
    // A zero delay lets the event loop handle pending layout first, so the fit sees the canvas at
    // its real size.
    _fit_timer->start(0);
    canvas->setFocus();
}

void ManualScaleDialog::failed(const QString& text)
{
    instruction->setText("图纸未能加载：" + text + "。请关闭窗口，检查图片后重试。");
}

// Runs when the thread has ended, after success, failure or cancellation alike. Clearing `_worker`
// lets later closes go through at once, and a close that was waiting is completed here.
void ManualScaleDialog::finished_loading()
{
    _worker = nullptr;
    if (_closing_result)
        complete_close();
}

// Reached from the worker's finished signal or from the close timer, whichever comes first.
void ManualScaleDialog::complete_close()
{
    _close_timer->stop();
    if (_worker) {
        // The loader did not stop in time: let it finish on its own, unheard.
        _worker->disconnect(this);
        // Cleared so that done() and closeEvent() no longer wait for a thread the dialog has
        // stopped listening to.
        _worker = nullptr;
    }
    if (!_closing_result)
        return;
    // The result is copied and cleared before the dialog closes, so a second call finds nothing
    // pending and returns. The base class's done() is called directly because the override handles
    // the waiting that is now over.
    const int result = *_closing_result;
    _closing_result.reset();
    QDialog::done(result);
}

void ManualScaleDialog::update_zoom()
{
    // m11() is the horizontal scale of the view's transform; 0.5 shows as 50.0%.
    zoom->setText(QString::number(canvas->transform().m11() * 100, 'f', 1) + "%");
}

void ManualScaleDialog::from_list(QListWidgetItem* item)
{
    // The current item is null when the list has none, and a selection set by sync_selected() must
    // not be sent back to the canvas.
    if (_syncing || item == nullptr)
        return;
    canvas->choose(item->data(Qt::UserRole).toString().toStdString());
}

// Moves the list's selection to `uid` without echoing it to the canvas; no uid, or one that is not
// listed, leaves the selection alone. `_syncing` is false on return whatever it was before, so a
// caller that relies on the flag has to do its guarded work before calling this.
void ManualScaleDialog::sync_selected(const std::optional<std::string>& uid)
{
    _syncing = true;
    if (uid)
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toString().toStdString() == *uid)
                list->setCurrentRow(row);
    _syncing = false;
}

// Brings every state-dependent widget in line with the canvas. It reads the canvas and never
// changes its states, so handlers may call it freely, also to put back a value they refused.
void ManualScaleDialog::sync()
{
    ManualCanvas& c = *canvas;
    if (c.states.empty()) {
        // An exclusive group refuses to leave all its buttons unchecked, so exclusivity is lifted
        // while the ticks are cleared or set anew.
        name_group->setExclusive(false);
        for (const auto& [name, button] : name_buttons) {
            button->setEnabled(false);
            button->setChecked(false);
        }
        name_group->setExclusive(true);
        return;
    }
    // The setters below emit the same signals as user input; the flag makes from_spin(),
    // opacity_changed() and from_list() ignore them.
    _syncing = true;
    const model::ManualViewState* s = c.current ? c.states.find(*c.current) : nullptr;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        const std::string uid = item->data(Qt::UserRole).toString().toStdString();
        const model::ManualViewState* r = c.states.find(uid);
        if (r == nullptr)
            continue;
        item->setHidden(!r->visible);
        QString text = qtext(c.data.find(uid)->name);
        if (c.reference == uid && r->locked)
            text += "\n基准 · 锁定";
        else if (r->locked)
            text += "\n已锁定";
        item->setText(text);
    }
    const auto shown = std::count_if(c.states.begin(), c.states.end(), [](const auto& e) { return e.second.visible; });
    count->setText("已加入 " + QString::number(shown) + " 张");
    name_group->setExclusive(false);
    for (const auto& [name, button] : name_buttons) {
        // Needs a visible view but not an unlocked one: locking protects the transform, not the
        // name.
        button->setEnabled(s != nullptr && s->visible && !c.compare);
        button->setChecked(s != nullptr && qtext(s->name) == name);
    }
    name_group->setExclusive(true);
    if (s == nullptr)
        current_name->setText("未选中图纸");
    const bool editable = s != nullptr && !s->locked && !c.compare;
    for (QWidget* w : std::initializer_list<QWidget*>{width_spin, height_spin, ratio_lock, left_rotate, right_rotate,
                                                      reset_button, remove_button})
        w->setEnabled(editable);
    // These stay enabled for a locked view; otherwise it could not be unlocked again.
    for (QWidget* w : std::initializer_list<QWidget*>{lock_button, reference_button, opacity})
        w->setEnabled(s != nullptr && !c.compare);
    add_button->setEnabled(!c.compare);
    if (s != nullptr) {
        current_name->setText(qtext(c.data.find(*c.current)->name) + (s->locked ? " · 已锁定" : ""));
        // The box rounds to two decimals: a factor of 0.33333 shows as 33.33. Without `_syncing`
        // that rounded value would be written back as 0.3333.
        width_spin->setValue(s->sx * 100);
        height_spin->setValue(s->sy * 100);
        // Rounded rather than cut off, because 0.29 * 100 is slightly below 29 in floating point
        // and would otherwise show as 28.
        opacity->setValue(int(std::nearbyint(s->opacity * 100)));
        lock_button->setText(s->locked ? "解锁当前图" : "锁定当前图");
        // Comes after the spin boxes and the slider, since it ends the `_syncing` phase.
        sync_selected(c.current);
    }
    // A single history entry means there is no earlier state to return to, hence the comparison
    // with 1; `future` holds what redo can bring back, so any entry there is enough.
    actions.at("undo")->setEnabled(c.history.size() > 1 && !c.compare);
    actions.at("redo")->setEnabled(!c.future.empty() && !c.compare);
    actions.at("guides")->setChecked(c.guides_visible);
    actions.at("select")->setChecked(c.mode == CanvasMode::select);
    actions.at("transform")->setChecked(c.mode == CanvasMode::transform);
    actions.at("rotate")->setChecked(c.mode == CanvasMode::rotate);
    // Follows the rules of prepare_corrections(): a visible view that was stretched or turned is
    // enough, and failing that a changed name on any view, hidden ones included. During the
    // before/after comparison nothing can be applied.
    bool apply = false;
    if (ready && !c.compare) {
        for (const auto& [uid, r] : c.states)
            if (r.visible && model::is_changed(r)) {
                apply = true;
                break;
            }
        if (!apply)
            for (const auto& [uid, r] : c.states)
                if (const model::ManualViewState* first = c.initial.find(uid); first && r.name != first->name) {
                    apply = true;
                    break;
                }
    }
    apply_button->setEnabled(apply);
    _syncing = false;
}

// Accepts only names from VIEW_TYPES. The state is changed first, then the items are refreshed,
// then the result is remembered; the other edits here keep that order too.
void ManualScaleDialog::rename_selected(const QString& name)
{
    const std::string text = name.toStdString();
    if (std::find(model::VIEW_TYPES.begin(), model::VIEW_TYPES.end(), text) == model::VIEW_TYPES.end())
        return;
    model::ManualViewState* s = canvas->current ? canvas->states.find(*canvas->current) : nullptr;
    if (s == nullptr || !s->visible || canvas->compare || s->name == text)
        return;
    // Two views may carry the same name. A duplicate is allowed and only changes the wording of
    // the status message.
    bool duplicate = false;
    for (const auto& [uid, other] : canvas->states)
        duplicate = duplicate || (uid != *canvas->current && other.name == text);
    s->name = text;
    canvas->refresh_items();
    canvas->remember();
    status->setText("当前图纸已命名为" + name + (duplicate ? "；同名图保留，仅修改当前图。" : "；应用校正后保存。"));
}

void ManualScaleDialog::set_mode(CanvasMode mode)
{
    canvas->mode = mode;
    // The three mode actions are checkable but not grouped, so a click on the active one would
    // untick it. sync() sets all three from the canvas's mode, which is why the mode is assigned
    // first.
    sync();
    canvas->setFocus();
    status->setText(mode == CanvasMode::rotate ? "旋转工具：按住图形拖动，或拖动框外圆形手柄；Shift 每 15° 吸附。"
                                               : "拖边改宽高；拖角默认等比，Alt 自由拉伸；左键拖图，中键或空格拖动画布。");
}

void ManualScaleDialog::toggle_rulers(bool value)
{
    for (Ruler* ruler : rulers)
        ruler->setVisible(value);
}

void ManualScaleDialog::toggle_guides(bool value)
{
    canvas->guides_visible = value;
    canvas->viewport()->update();
    canvas->setFocus();
}

void ManualScaleDialog::toggle_snap(bool value)
{
    canvas->snap_enabled = value;
}

void ManualScaleDialog::set_ratio_lock(bool value)
{
    canvas->lock_ratio = value;
}

// Applies a percentage typed or stepped in the width ('x') or height ('y') box to the current
// view. Changes made by sync() itself are ignored, as are locked views and the comparison mode.
void ManualScaleDialog::from_spin(char axis, double value)
{
    if (_syncing || !canvas->current || canvas->compare)
        return;
    model::ManualViewState* s = canvas->states.find(*canvas->current);
    if (s == nullptr || s->locked)
        return;
    double sx = s->sx, sy = s->sy;
    if (axis == 'x') {
        sx = value / 100;
        // Scales the other side by the same proportion instead of making both equal. With sx 1.0
        // and sy 0.8, a width of 150 % gives sx 1.5 and sy 0.8 * 1.5 / 1.0 = 1.2.
        if (canvas->lock_ratio)
            sy = sy * sx / s->sx;
    } else {
        sy = value / 100;
        if (canvas->lock_ratio)
            sx = sx * sy / s->sy;
    }
    // A combination the canvas rejects leaves the state untouched, and sync() puts the previous
    // numbers back into the boxes.
    if (!canvas->valid(sx, sy, s->angle)) {
        sync();
        return;
    }
    s->sx = sx;
    s->sy = sy;
    canvas->refresh_items();
    canvas->remember();
}

// Turns the current view by `angle` degrees relative to its present angle. The sum is normalized
// before the canvas checks it, and a rejected angle changes nothing.
void ManualScaleDialog::rotate(double angle)
{
    model::ManualViewState* s = canvas->current ? canvas->states.find(*canvas->current) : nullptr;
    if (s == nullptr || s->locked)
        return;
    const double turned = model::normalized_angle(s->angle + angle);
    if (!canvas->valid(s->sx, s->sy, turned))
        return;
    s->angle = turned;
    canvas->refresh_items();
    canvas->remember();
    canvas->setFocus();
}

// Resets only stretch and angle. Name, opacity and visibility stay as they are, and a locked view
// is left alone.
void ManualScaleDialog::reset_current()
{
    model::ManualViewState* s = canvas->current ? canvas->states.find(*canvas->current) : nullptr;
    if (s == nullptr || s->locked)
        return;
    s->sx = 1.0;
    s->sy = 1.0;
    s->angle = 0.0;
    canvas->refresh_items();
    canvas->remember();
}

// Unlike the transforms, this has no check for a locked view, because it is also the way to unlock
// one.
void ManualScaleDialog::lock_current()
{
    model::ManualViewState* s = canvas->current ? canvas->states.find(*canvas->current) : nullptr;
    if (s == nullptr)
        return;
    s->locked = !s->locked;
    canvas->remember();
    canvas->viewport()->update();
}

void ManualScaleDialog::set_reference()
{
    model::ManualViewState* s = canvas->current ? canvas->states.find(*canvas->current) : nullptr;
    if (s == nullptr)
        return;
    // The former reference is unlocked before the new one is locked. In this order, choosing the
    // same view again still ends with it locked. A former reference loses its lock even if the
    // user had locked it separately.
    if (canvas->reference)
        if (model::ManualViewState* previous = canvas->states.find(*canvas->reference))
            previous->locked = false;
    canvas->reference = *canvas->current;
    s->locked = true;
    canvas->remember();
    canvas->viewport()->update();
}

// Updates the preview while the slider moves without remembering each value; the slider's release
// signal does that.
void ManualScaleDialog::opacity_changed(int value)
{
    if (_syncing || !canvas->current)
        return;
    model::ManualViewState* s = canvas->states.find(*canvas->current);
    if (s == nullptr)
        return;
    s->opacity = value / 100.0;
    opacity->setToolTip("不透明度 " + QString::number(value) + "%");
    canvas->refresh_items();
}

void ManualScaleDialog::compare_before(bool value)
{
    // A drag in progress is cancelled before the comparison flag flips, so it cannot carry on
    // while the earlier state is shown.
    canvas->cancel_drag();
    canvas->compare = value;
    canvas->refresh_items();
    sync();
}

// Offers the views that are on the canvas list but not visible, such as those taken off the
// canvas. They are already loaded, so adding one means making it visible again.
void ManualScaleDialog::add_views()
{
    if (!ready)
        return;
    std::vector<std::string> hidden;
    for (const auto& [uid, state] : canvas->states)
        if (!state.visible)
            hidden.push_back(uid);
    if (hidden.empty()) {
        status->setText("同组二维图纸已全部加入；可在主界面导入或调整产品分组。");
        return;
    }
    auto* chooser = new QDialog(this);
    chooser->setWindowTitle("添加同组图纸");
    auto* column = new QVBoxLayout(chooser);
    std::vector<std::pair<std::string, QCheckBox*>> boxes;
    for (const std::string& uid : hidden) {
        auto* box = new QCheckBox(qtext(canvas->data.find(uid)->name));
        box->setIcon(shell::icon("image"));
        box->setChecked(true);
        column->addWidget(box);
        boxes.emplace_back(uid, box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, chooser, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, chooser, &QDialog::reject);
    column->addWidget(buttons);
    // exec() blocks until the chooser closes. The check boxes belong to the chooser, so they are
    // read before it is released; cancelling leaves every view hidden.
    const bool accepted = chooser->exec() == QDialog::Accepted;
    if (accepted) {
        for (const auto& [uid, box] : boxes)
            if (box->isChecked())
                canvas->state(uid).visible = true;
        canvas->refresh_items();
        canvas->remember();
        // Brings the newly visible views into sight.
        canvas->fit();
    }
    chooser->deleteLater();
}

QString ManualScaleDialog::help_text()
{
    // Two ideographic spaces, which separate shortcuts sharing one line.
    const QString gap = QString(2, QChar(0x3000));
    const QStringList lines{
        "1. 将需要对比的图纸加入同一画布，选择基准图并锁定。",
        "2. 从上、下标尺拖出水平辅助线，从左、右标尺拖出垂直辅助线。",
        "3. 拖边中点单独调整宽或高；拖角点默认等比，Alt 拖角自由拉伸。",
        "4. 拖动框外圆点旋转，或按 R 后按住图形旋转；Shift 每 15° 吸附。",
        "5. 满意后应用，主界面可整次撤销。",
        "",
        QStringList{"V：选择 / 移动", "Ctrl+T：自由变换", "R：旋转"}.join(gap),
        "左键拖动图形：移动该图（锁定图除外）",
        "中键拖动任意位置 / 空格 + 拖动：平移整个画布",
        QStringList{"滚轮：缩放", "Ctrl+0：适应画布", "Ctrl+1：100%"}.join(gap),
        QStringList{"方向键：移动 1 px", "Shift + 方向键：10 px"}.join(gap),
        "Ctrl+;：辅助线显示开关",
        "Delete：删除选中辅助线 / 将当前图移出画布",
        QStringList{"Ctrl+Z：撤销", "Ctrl+Shift+Z：重做"}.join(gap),
        QStringList{"Esc：取消正在进行的变换", "F1：本帮助"}.join(gap),
        "",
        "快捷键在画布获得焦点时生效；输入比例时保留正常文字编辑。",
        "标尺表示当前出图比例下的像素距离，不代表产品实测毫米。",
        "画布统一缩放不改变出图比例；摆放、透明度、辅助线不进入出图。",
    };
    return lines.join('\n');
}

void ManualScaleDialog::show_help()
{
    auto* help = new QDialog(this);
    help->setWindowTitle("自由手动校正 · 操作与快捷键");
    help->setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    help->resize(650, 580);
    auto* column = new QVBoxLayout(help);
    auto* text = new QLabel(help_text());
    text->setWordWrap(true);
    column->addWidget(text);
    auto* close = shell::decorate(new QPushButton("关闭"), "x");
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, help, &QDialog::accept);
    column->addWidget(close);
    // Modal: the call returns once the help window is closed, and only then is it released.
    help->exec();
    help->deleteLater();
}

StateList ManualScaleDialog::result_states() const
{
    // Returned by value, so the caller's list does not depend on the dialog. It contains hidden
    // views as well, since their renames count too.
    return canvas->states.entries;
}

void ManualScaleDialog::accept()
{
    // Text still being typed has not been reported yet, as keyboard tracking is off. Interpreting
    // it sends a changed value through from_spin() to the canvas, so the button is tested after
    // the last entry has been taken in. If there is nothing to apply, the dialog stays open.
    width_spin->interpretText();
    height_spin->interpretText();
    if (apply_button->isEnabled())
        done(QDialog::Accepted);
}

// Accepting and rejecting both end up here. With no loader running the dialog closes at once.
// Otherwise the result is stored, the loader is asked to stop and the window is disabled;
// finished_loading() or the close timer then completes the close.
void ManualScaleDialog::done(int result)
{
    // A fit still waiting in the event loop has no purpose once the dialog is closing.
    _fit_timer->stop();
    if (_worker) {
        // An accepted close stays accepted: a later window close while the loader ends must not drop it.
        if (_closing_result != QDialog::Accepted)
            _closing_result = result;
        _worker->cancel();
        setEnabled(false);
        // A repeated close request must not restart the timer, or the wait could be prolonged
        // again and again.
        if (!_close_timer->isActive())
            _close_timer->start();
        return;
    }
    QDialog::done(result);
}

// Closing the window while the loader runs takes the same waiting path as a rejection. The event
// is ignored so that the window stays until complete_close() ends the dialog.
void ManualScaleDialog::closeEvent(QCloseEvent* event)
{
    if (_worker) {
        done(QDialog::Rejected);
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvex::scale
