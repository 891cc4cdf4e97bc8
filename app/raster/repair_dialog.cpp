// app/raster/repair_dialog.cpp
#include "app/raster/repair_dialog.h"

#include "app/model/image_codec.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "app/raster/brush_ui.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "platform/errors.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace korvex::raster {

namespace {

// `key` is what the button passes to set_mode() and its index in `mode_buttons`. "auto" is not a
// canvas mode of its own: set_mode() turns it into "rect".
struct ModeRow { const char* key; const char* text; const char* glyph; };
inline constexpr std::array<ModeRow, 4> MODE_ROWS{{
    {"color", "擦拭涂抹", "color-cover"},
    {"copy", "复制覆盖", "copy"},
    {"clone", "取样修补", "clone-stamp"},
    {"auto", "自动修补", "wand-sparkles"},
}};

// The last return serves "rect". "auto" never arrives here, because set_mode() replaces it before
// asking for a hint.
QString mode_hint(const QString& mode)
{
    if (mode == "color")
        return "先吸取周围颜色，再涂抹覆盖；Alt 单击可再次取色。仅改变颜色，保留透明边缘。";
    if (mode == "copy")
        return "框选干净表面，拖动蓝框覆盖多余内容，然后确认覆盖。";
    if (mode == "clone")
        return "点击“设置取样点”或 Ctrl 单击干净表面，再涂抹需要修补的位置。";
    if (mode == "brush")
        return "涂选需要修补的区域，再点击“执行自动修补”。";
    return "框选需要修补的区域，留少量周边，再点击“执行自动修补”。";
}

// A decorated push button with the `primary` property; `slot` runs on click.
QPushButton* make_button(const QString& text, const QString& glyph, std::function<void()> slot = {},
                         bool primary = false)
{
    auto* result = new QPushButton(text);
    result->setProperty("primary", primary);
    // Without a slot the caller connects the button itself, as the pan and compare buttons do
    // because they need the checked state. With one, the button is also the context object, so the
    // connection ends with it.
    if (slot)
        QObject::connect(result, &QPushButton::clicked, result, [slot = std::move(slot)] { slot(); });
    return shell::decorate(result, glyph, "blue");
}

}  // namespace

RepairDialog::RepairDialog(const model::View& view, QWidget* parent) : QDialog(parent)
{
    setObjectName("repairDialog");
    setWindowTitle("局部修补");
    resize(1120, 820);
    setMinimumSize(980, 650);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);

    full = model::source_image(view, true);
    original = model::source_image(view, false);
    box = cv::Rect(0, 0, full.cols, full.rows);
    if (view.crop) {
        const auto& c = *view.crop;
        const int left = int(model::round_half_even(c[0])), top = int(model::round_half_even(c[1]));
        const int right = int(model::round_half_even(c[2])), bottom = int(model::round_half_even(c[3]));
        // The intersection keeps the box inside the picture, so the sub-matrices taken with it
        // below stay in range. In a picture 100 pixels wide, a crop from 90 to 110 gives a width
        // of 20, cut to 10.
        box = cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, full.cols, full.rows);
    }
    initial = full(box).clone();
    cv::Mat allowed;
    // The alpha channel is the starting permission map: a fully transparent pixel has the value 0
    // and so may not change.
    cv::extractChannel(initial, allowed, 3);
    if (view.mask) {
        const cv::Mat mask = model::read_grey(*view.mask);
        // The mask is indexed with `box`, which is in full-picture coordinates, so the sizes must
        // agree first. The exception leaves the constructor before any widget exists.
        if (mask.size() != full.size())
            throw UserError("遮罩与原图尺寸不一致");
        // The smaller value wins, so a pixel is locked when either source is 0: alpha 255 with
        // mask 0 gives 0, alpha 128 with mask 255 stays 128.
        cv::min(allowed, mask(box), allowed);
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(8);
    shell::dialog_header(root, "局部修补", "wand-sparkles", "选择修补方式，预览确认后应用到当前视图。");

    auto* mode_row = new QHBoxLayout;
    modes = new QButtonGroup(this);
    for (const ModeRow& row : MODE_ROWS) {
        const QString key = row.key;
        auto* b = make_button(row.text, row.glyph, [this, key] { set_mode(key); });
        b->setCheckable(true);
        modes->addButton(b);
        mode_row->addWidget(b);
        mode_buttons[key] = b;
        controls.push_back(b);
    }
    mode_row->addStretch();
    root->addLayout(mode_row);

    auto* tool_row = new QHBoxLayout;
    tool_row->setSpacing(6);
    pick_color = make_button("吸取颜色", "eyedropper", [this] { begin_color_pick(); });
    pick_color->setCheckable(true);
    color_swatch = new QLabel;
    color_swatch->setFixedSize(26, 26);
    color_text = new QLabel;
    pick_sample = make_button("设置取样点", "clone-stamp", [this] { begin_sample_pick(); });
    tool_row->addWidget(pick_color);
    tool_row->addWidget(color_swatch);
    tool_row->addWidget(color_text);
    tool_row->addWidget(pick_sample);
    // A second exclusive group, so that "rect" or "brush" can be checked while the "auto" button
    // in `modes` stays checked too.
    selection_group = new QButtonGroup(this);
    for (const auto& [key, text, glyph] : {std::tuple{"rect", "框选区域", "scan"}, std::tuple{"brush", "涂选区域", "paintbrush"}}) {
        const QString mode_key = key;
        auto* b = make_button(text, glyph, [this, mode_key] { set_mode(mode_key); });
        b->setCheckable(true);
        selection_group->addButton(b);
        selection_buttons[mode_key] = b;
        mode_buttons[mode_key] = b;
        tool_row->addWidget(b);
        controls.push_back(b);
    }
    brush_controls = new BrushControls(30);
    diameter = brush_controls->spin;
    brush_controls->install_shortcuts(this);
    tool_row->addWidget(brush_controls, 1);
    tool_row->addStretch();  // keeps the buttons compact while the brush size is hidden
    pan_button = make_button("平移", "hand");
    pan_button->setCheckable(true);
    connect(pan_button, &QPushButton::clicked, this, [this](bool checked) { toggle_pan(checked); });
    // The slots capture `this` and read `canvas` at click time, so these buttons can be built
    // before the canvas exists.
    fit_button = make_button("适应窗口", "maximize", [this] { canvas->fit(); });
    actual_size_button = make_button("100%", "maximize", [this] { canvas->navigation->zoom_to(1.0); });
    tool_row->addWidget(pan_button);
    tool_row->addWidget(fit_button);
    tool_row->addWidget(actual_size_button);
    root->addLayout(tool_row);

    canvas = new RepairCanvas(initial, allowed, this);
    root->addWidget(canvas, 1);

    auto* action_row = new QHBoxLayout;
    copy_button = make_button("确认覆盖", "check", [this] { canvas->commit_patch(); }, true);
    auto_button = make_button("执行自动修补", "wand-sparkles", [this] { start_auto(); }, true);
    clear_button = make_button("清除选区", "clear-check", [this] { canvas->clear_selection(); });
    undo_button = make_button("撤销", "undo-2", [this] { canvas->undo(); });
    redo_button = make_button("重做", "redo-2", [this] { canvas->redo(); });
    compare_button = make_button("对比修补前", "images");
    compare_button->setCheckable(true);
    connect(compare_button, &QPushButton::toggled, this, [this](bool value) { compare(value); });
    action_row->addWidget(copy_button);
    action_row->addWidget(auto_button);
    action_row->addWidget(clear_button);
    action_row->addStretch();
    action_row->addWidget(undo_button);
    action_row->addWidget(redo_button);
    action_row->addWidget(compare_button);
    root->addLayout(action_row);
    // Everything in `controls` is disabled while a repair runs. cancel_button is left out on
    // purpose, since it must stay clickable to abandon the job.
    for (QWidget* w : std::initializer_list<QWidget*>{pick_color, pick_sample, brush_controls, pan_button, copy_button,
                                                      auto_button, clear_button, undo_button, redo_button,
                                                      compare_button, fit_button})
        controls.push_back(w);

    status = new QLabel;
    status->setWordWrap(true);
    status->setProperty("muted", true);
    root->addWidget(status);
    connect(canvas, &RepairCanvas::hint, status, &QLabel::setText);

    auto* bottom_row = new QHBoxLayout;
    reset_button = make_button("清除当前范围修补", "image-reset", [this] { reset_repairs(); });
    cancel_button = make_button("取消", "x", [this] { reject(); });
    apply_button = make_button("应用修补", "check", [this] { accept_checked(); }, true);
    bottom_row->addWidget(reset_button);
    bottom_row->addStretch();
    bottom_row->addWidget(cancel_button);
    bottom_row->addWidget(apply_button);
    root->addLayout(bottom_row);
    controls.push_back(reset_button);
    controls.push_back(apply_button);

    connect(diameter, &QSpinBox::valueChanged, this, [this](int value) { canvas->diameter = value; });
    connect(canvas, &RepairCanvas::changed, this, [this] { sync(); });
    connect(canvas, &RepairCanvas::color_picked, this, [this](const std::array<int, 3>& c) { show_color(c); });
    // White matches the canvas's initial `color`, so the swatch is right before anything has been
    // picked.
    show_color({255, 255, 255});
    // Push buttons in a QDialog are auto-default, so Enter could click one of them. Turning that
    // off keeps a key press from starting or applying a repair.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    _paint_mode = "rect";
    // Needs every widget above, because set_mode() shows, hides or checks most of them and ends in
    // sync().
    set_mode("rect");
    sync();
    _fit_timer = new QTimer(this);
    _fit_timer->setSingleShot(true);
    connect(_fit_timer, &QTimer::timeout, canvas, [this] { canvas->fit(); });
    // A zero timeout fires once the event loop runs, so the fit is not computed inside the
    // constructor, before the layout has sized the canvas.
    _fit_timer->start(0);
}

// The button is checkable and has already toggled when this runs, so a second click turns picking
// off again.
void RepairDialog::begin_color_pick()
{
    canvas->picking_color = pick_color->isChecked();
    canvas->update_tool_cursor();
    status->setText(canvas->picking_color ? "点击图片中要吸取的颜色；取色后可直接涂抹。"
                                          : "按住左键涂抹覆盖，Alt 单击可取色。");
}

void RepairDialog::begin_sample_pick()
{
    canvas->picking_sample = true;
    status->setText("点击干净表面设置取样点，然后涂抹需要修补的位置。");
    canvas->update_tool_cursor();
}

// Also runs when the canvas reports a picked colour, which is why it releases the pick button.
// setChecked() does not emit clicked, so begin_color_pick() is not run again. {255, 128, 0} is
// shown as #FF8000.
void RepairDialog::show_color(const std::array<int, 3>& color)
{
    QPixmap swatch(26, 26);
    swatch.fill(QColor(color[0], color[1], color[2]));
    color_swatch->setPixmap(swatch);
    const QString text = QString::asprintf("#%02X%02X%02X", color[0], color[1], color[2]);
    color_text->setText(text);
    color_text->setAccessibleName("当前颜色 " + text);
    pick_color->setChecked(false);
}

// Leaves `_paint_mode` alone, so unchecking the button returns to the tool that was in use before
// panning.
void RepairDialog::toggle_pan(bool checked)
{
    compare_button->setChecked(false);
    canvas->set_mode(checked ? QString("pan") : _paint_mode);
    sync();
}

// Splits the request into the canvas mode and the button category. "auto" gives mode "rect" and
// category "auto", which checks both the auto button and the rectangle button. "color" is its own
// category and matches no selection button.
void RepairDialog::set_mode(const QString& requested)
{
    const QString mode = requested == "auto" ? QString("rect") : requested;
    _paint_mode = mode;
    // Unchecking emits toggled when the button was on, which runs compare(false), so the tool
    // change also ends a comparison.
    compare_button->setChecked(false);
    canvas->set_mode(mode);
    // The pan button is connected to clicked, not toggled, so this does not call toggle_pan() and
    // switch the mode a second time.
    pan_button->setChecked(false);
    const bool selecting = mode == "rect" || mode == "brush";
    const QString category = selecting ? QString("auto") : mode;
    if (auto it = mode_buttons.find(category); it != mode_buttons.end())
        it->second->setChecked(true);
    if (auto it = selection_buttons.find(mode); it != selection_buttons.end())
        it->second->setChecked(true);
    pick_color->setChecked(false);
    for (QWidget* w : std::initializer_list<QWidget*>{pick_color, color_swatch, color_text})
        w->setVisible(mode == "color");
    pick_sample->setVisible(mode == "clone");
    for (const auto& [key, b] : selection_buttons)
        b->setVisible(selecting);
    brush_controls->setVisible(mode == "color" || mode == "clone" || mode == "brush");
    status->setText(mode_hint(mode));
    canvas->refresh();
    sync();
}

// Derives button state from the canvas and runs on each `changed` signal. While busy it must do
// nothing, or it would re-enable buttons that start_auto() has disabled.
void RepairDialog::sync()
{
    if (_busy)
        return;
    const bool selected = cv::countNonZero(canvas->selection) > 0;
    const bool pending = !canvas->patch.empty();
    const bool comparing = canvas->compare;
    // Visibility follows the canvas mode rather than `_paint_mode`, so both buttons are hidden
    // while the canvas is in "pan".
    copy_button->setVisible(canvas->mode == "copy");
    auto_button->setVisible(canvas->mode == "rect" || canvas->mode == "brush");
    copy_button->setEnabled(pending && !comparing);
    auto_button->setEnabled(selected && !comparing);
    clear_button->setEnabled((selected || pending) && !comparing);
    undo_button->setEnabled(!canvas->history.past.empty() && !comparing);
    redo_button->setEnabled(!canvas->history.future.empty() && !comparing);
    // A pending patch is enough, because accept_checked() commits it before looking for changes.
    // Otherwise the colours must differ from those the dialog opened with.
    apply_button->setEnabled(pending || rgb_differs(canvas->image, initial));
}

void RepairDialog::compare(bool value)
{
    canvas->compare = value;
    canvas->refresh();
}

// Takes the pixels from `original`, not `initial`. Where the two differ, the reset itself counts
// as a change in sync() and can be applied.
void RepairDialog::reset_repairs()
{
    compare_button->setChecked(false);
    canvas->replace(original(box).clone());
    status->setText("已恢复当前裁剪范围内的原始像素；点击“应用修补”保存，可撤销。");
}

void RepairDialog::start_auto()
{
    if (_busy)
        return;
    // Done before the controls are locked, so the canvas is out of comparison while the job runs
    // and when its result arrives.
    compare_button->setChecked(false);
    _busy = true;
    _result.release();
    _error.reset();
    for (QWidget* w : controls)
        w->setEnabled(false);
    canvas->setEnabled(false);
    status->setText("正在修补选区…");
    // Copying a cv::Mat shares its pixels, so the job gets deep copies and never reads buffers
    // that the GUI thread owns.
    const cv::Mat before = canvas->image.clone();
    const cv::Mat selection = canvas->selection.clone();
    const cv::Mat allowed = canvas->allowed.clone();
    // Cancellation is checked before and after auto_repair(), not during it, so a cancelled job
    // may still take the full time of that call. An empty image stands for "no result".
    auto work = [before, selection, allowed](const Cancel& cancel) -> cv::Mat {
        if (cancel())
            return {};
        cv::Mat result = auto_repair(before, selection, allowed);
        if (cancel())
            return {};
        return result;
    };
    worker = start_image_job(
        this, work, [this](const cv::Mat& image) { receive(image); }, [this](const QString& error) { failed(error); },
        [this] { finish_work(); });
}

// Only stores the image; finish_work() puts it on the canvas once the thread has ended.
void RepairDialog::receive(const cv::Mat& result)
{
    _result = result;
}

void RepairDialog::failed(const QString& sentence)
{
    // An error without a sentence of ours (no message, a library's words) still has to end the wait.
    _error = sentence.isEmpty() ? QString::fromUtf8(REPAIR_FAILED) : sentence;
}

// The single exit of a job, whether it succeeded, failed or was cancelled. A null `worker` means
// it has already been handled.
void RepairDialog::finish_work()
{
    shell::JobThread* job = worker;
    if (!job)
        return;
    // A QThread must not be destroyed while running, so the thread is joined before deletion is
    // scheduled.
    job->wait();
    worker = nullptr;
    job->deleteLater();
    // Has to be cleared before replace() and sync() below, since sync() returns at once while it
    // is set.
    _busy = false;
    // The user asked to close during the job: the result is dropped and the base reject() closes
    // the dialog.
    if (_closing) {
        QDialog::reject();
        return;
    }
    // Enables everything wholesale; the sync() at the end then disables what does not fit the
    // current state.
    for (QWidget* w : controls)
        w->setEnabled(true);
    canvas->setEnabled(true);
    if (_error && !_error->isEmpty()) {
        status->setText(*_error);
    } else if (!_result.empty()) {
        canvas->replace(_result);
        status->setText("修补预览已更新。可对比修补前、继续取样修正，确认后点击“应用修补”。");
    }
    _result.release();
    sync();
}

// Compares against `initial`, so undoing every edit yields an empty image again. The canvas image
// is cloned because its alpha is overwritten with the stored one.
cv::Mat RepairDialog::result_image() const
{
    if (!rgb_differs(initial, canvas->image))
        return {};
    cv::Mat result = full.clone();
    cv::Mat patch = canvas->image.clone();
    cv::Mat alpha;
    cv::extractChannel(original(box), alpha, 3);
    cv::insertChannel(alpha, patch, 3);
    // result(box) already has the patch's size and type, so copyTo() writes into `result` instead
    // of allocating a new buffer.
    patch.copyTo(result(box));
    return result;
}

// The patch is committed first so that it is part of the result. If no colour changed even then,
// the dialog stays open.
void RepairDialog::accept_checked()
{
    if (_busy)
        return;
    canvas->commit_patch();
    if (!result_image().empty())
        accept();
}

// While a job runs this only requests cancellation and remembers the wish to close; finish_work()
// closes the dialog later. Closing at once would leave the job's callbacks pointing at a dialog
// that may be gone.
void RepairDialog::reject()
{
    if (_busy) {
        _closing = true;
        if (worker)
            worker->cancelled = true;
        status->setText("正在结束本次修补…");
        cancel_button->setEnabled(false);
        return;
    }
    QDialog::reject();
}

// Closing the window during a job takes the same delayed path as the cancel button, and ignoring
// the event keeps the window open until then.
void RepairDialog::closeEvent(QCloseEvent* event)
{
    if (_busy) {
        reject();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvex::raster
