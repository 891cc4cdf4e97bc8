/*
 * Runs the background-removal dialog: a segmentation job or hand-drawn rings produce a mask, which
 * update_preview turns into result_mask and the right-hand picture. Closed rings are cut out of
 * base; without them smart_mask is shown, or base when there is none. Most edits alter the working
 * state first and then call changed(), which files the previous snapshot for undo and refreshes
 * the preview. Jobs work on copies and report through completed or failed, and job_finished
 * releases the thread. While worker is set, editing is disabled and closing is postponed.
 */
#include "app/raster/background_ui.h"

#include "app/extraction/photo_tools.h"
#include "app/model/edit_drafts.h"
#include "app/model/working_pair.h"
#include "app/raster/image_palette.h"
#include "app/raster/raster_job.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {
namespace {

// One row of a button bar or combo box: label is what the user reads, key is what the code
// compares, icon names the glyph. ACTIONS leaves icon empty because its combo box adds text alone.
struct Entry {
    const char* label;
    const char* key;
    const char* icon;
};

constexpr Entry METHODS[] = {{"智能分离", "smart", "wand-sparkles"}, {"钢笔抠图", "pen", "pen-tool"}};
constexpr Entry TOOLS[] = {{"平移", "pan", "hand"},
                           {"框选产品", "rect", "square-dashed-mouse-pointer"},
                           {"勾画 / 调整", "pen", "pen-tool"}};
constexpr Entry KINDS[] = {{"实物照片 · 智能分离", "photo", "image"}, {"简单背景 · 快速分离", "simple", "layers"}};
// "keep" must stay at index 0: set_action_quietly(0) relies on it to select keeping the inside.
constexpr Entry ACTIONS[] = {{"保留框内", "keep", ""}, {"去除框内", "remove", ""}};

const QString NO_METHOD_HINT = "请选择一种去背景方式。智能分离需要点击“开始分离”；钢笔抠图可直接沿产品边缘连线。";

QPushButton* decorated(const QString& text, const char* glyph, std::function<void()> slot, bool primary = false)
{
    return shell::decorate(photo_button(text, std::move(slot), primary), glyph, primary ? "white" : "blue");
}

// Clones first, because a cv::Mat copy shares its pixels and writing channel 3 would otherwise
// change the caller's image. The alpha must match the image in size and depth, or insertChannel
// throws.
cv::Mat with_alpha(const cv::Mat& rgba, const cv::Mat& alpha)
{
    cv::Mat out = rgba.clone();
    cv::insertChannel(alpha, out, 3);
    return out;
}

cv::Mat alpha_of(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    return alpha;
}

// The job's work, on private copies: the known cut-out limited to the frame for a contour job on a view that
// has one, else the segmentation's mask.
cv::Mat infer(const QString& kind, const cv::Mat& image, const std::optional<PhotoBox>& rect, const std::string& mode,
              bool known, const Progress& progress, const Cancel& cancel)
{
    // Here the image's alpha channel already is the cut-out, so no segmentation is needed. A pen
    // job without a known cut-out falls through to the segmentation below.
    if (kind == "pen" && known) {
        cv::Mat mask = alpha_of(image);
        if (rect) {
            const auto& r = *rect;
            cv::Mat area = cv::Mat::zeros(mask.size(), CV_8UC1);
            // A filled cv::rectangle includes both corners. A box of 10.6, 20.2, 50.9, 80.4 floors
            // to 10, 20, 50, 80 and fills 41 columns by 61 rows.
            cv::rectangle(area, cv::Point(int(std::floor(r[0])), int(std::floor(r[1]))),
                          cv::Point(int(std::floor(r[2])), int(std::floor(r[3]))), cv::Scalar(255), cv::FILLED);
            mask = cut_mask(mask, area, true);
        }
        return mask;
    }
    extraction::SegmentOptions options;
    options.rect = rect;
    // The photo kind chosen in the combo box counts for smart jobs; a contour job uses "photo"
    // whatever is selected there.
    options.mode = kind == "smart" ? mode : "photo";
    options.progress = progress;
    options.cancel = cancel;
    return extraction::segment_photo(image, options).mask;
}

}  // namespace

// busy() looks up each of these keys with at(), which throws for an unknown one, so they must
// match the keys in METHODS and TOOLS from which build_ui makes the buttons.
const std::vector<QString> BackgroundDialog::METHOD_KEYS{"smart", "pen"};
const std::vector<QString> BackgroundDialog::TOOL_KEYS{"pan", "rect", "pen"};

BackgroundDialog::BackgroundDialog(const model::View& view, QWidget* parent) : QDialog(parent)
{
    setObjectName("photoEditDialog");
    setWindowTitle("去除背景 · 智能分离与钢笔抠图");
    shell::fit_dialog(this, 1220, 850);
    source = model::working_pair(view, false).current;
    initial_mask = alpha_of(source);
    // A separate copy, so initial_mask stays the reference for clear() and for the "has anything
    // changed" test in update_preview.
    base = initial_mask.clone();
    known_mask = model::has_cutout(view);
    initial_known_mask = known_mask;

    build_ui();
    connect_signals();
    background(preview_color->value());
    set_tool("pan");
    sync_method();
    // Sets the baseline snapshot. Without it the first edit would find last_state empty and could
    // not be undone.
    remember();
    update_preview();
    // Deferred to the event loop, because the canvases don't have their final size until the
    // dialog has been laid out.
    QTimer::singleShot(0, this, [this] { fit(); });
}

BackgroundDialog::~BackgroundDialog()
{
    // Torn down with its parent while a job runs: the thread is our child and must end before it is destroyed.
    if (worker != nullptr) {
        // The flag goes up before the wait; otherwise the wait, which blocks this thread, could
        // last for the whole job.
        worker->cancelled = true;
        worker->wait();
    }
}

void BackgroundDialog::build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText("去除背景", "scan-subject", "blue", "dialogHeading", true));
    header->addStretch();
    header->addWidget(photo_label("预览底色"));
    preview_color = new ColorSelector;
    preview_color->set_value("white");
    preview_color->setToolTip("仅用于本窗口检查抠图，不改变项目预览或导出背景。");
    header->addWidget(preview_color);
    root->addLayout(header);

    auto* methods = new QHBoxLayout;
    methods->setSpacing(10);
    for (const Entry& entry : METHODS) {
        // A copy made per pass and captured by value, since the click handler runs long after the
        // loop has ended.
        const QString key = entry.key;
        QPushButton* b = decorated(entry.label, entry.icon, [this, key] { choose_method(key); });
        b->setCheckable(true);
        b->setProperty("role", "photoTool");
        b->setMinimumWidth(146);
        method_buttons[key] = b;
        methods->addWidget(b);
    }
    methods->addStretch();
    methods->addWidget(photo_label("滚轮缩放 · 按住中键拖动画面", true));
    root->addLayout(methods);

    hint = photo_label(NO_METHOD_HINT, true);
    root->addWidget(hint);

    auto* common = new QHBoxLayout;
    for (const Entry& entry : TOOLS) {
        const QString key = entry.key;
        QPushButton* b = decorated(entry.label, entry.icon, [this, key] { set_tool(key); });
        b->setCheckable(true);
        b->setProperty("role", "photoTool");
        tools[key] = b;
        common->addWidget(b);
    }
    fit_button = decorated("适应窗口", "maximize", [this] { fit(); });
    common->addWidget(fit_button);
    common->addStretch();
    root->addLayout(common);

    smart_bar = new QWidget;
    auto* smart = new QHBoxLayout(smart_bar);
    smart->setContentsMargins(0, 0, 0, 0);
    mode = new QComboBox;
    for (const Entry& entry : KINDS)
        mode->addItem(shell::icon(entry.icon, "blue"), entry.label, QString(entry.key));
    smart->addWidget(mode);
    smart->addStretch();
    run_button = decorated("开始分离", "wand-sparkles", [this] { start(); }, true);
    smart->addWidget(run_button);
    root->addWidget(smart_bar);

    pen_bar = new QWidget;
    auto* pen = new QHBoxLayout(pen_bar);
    pen->setContentsMargins(0, 0, 0, 0);
    auto_button = decorated("自动生成轮廓", "scan-subject", [this] { auto_contour(); });
    auto_button->setToolTip("点击后才生成轮廓；已有分离结果会转成可拖动的节点。");
    pen->addWidget(auto_button);
    pen->addWidget(photo_label("轮廓简化"));
    simplify = new QSpinBox;
    simplify->setRange(1, 20);
    simplify->setValue(2);
    simplify->setSuffix(" px");
    simplify->setFixedWidth(82);
    simplify->setToolTip("仅用于自动轮廓，数值越小节点越多；手动修边后停用，以免覆盖修改。");
    pen->addWidget(simplify);
    pen->addStretch();
    action = new QComboBox;
    for (const Entry& entry : ACTIONS)
        action->addItem(entry.label, QString(entry.key));
    pen->addWidget(action);
    continue_button = decorated("继续框选", "square-dashed-mouse-pointer", [this] { continue_path(); });
    pen->addWidget(continue_button);
    redraw_button = decorated("重新勾边", "refresh-cw", [this] { redraw(); });
    pen->addWidget(redraw_button);
    root->addWidget(pen_bar);

    panels = new QSplitter;
    panels->setChildrenCollapsible(false);
    panels->setHandleWidth(12);
    left = new PenCanvas(source);
    right = new PhotoCanvas(source);
    panels->addWidget(image_panel("当前视图 · 操作区域", "image", left, "沿用已保存的透视、裁剪等处理；可放大检查细节。"));
    panels->addWidget(image_panel("效果预览", "scan-subject", right, "检查满意后点击“应用结果”；底色仅供预览。"));
    root->addWidget(panels, 1);

    auto* actions = new QHBoxLayout;
    undo_button = decorated("撤销调整", "undo-2", [this] { undo(); });
    clear_button = decorated("重置本次处理", "rotate-ccw", [this] { clear(); });
    actions->addWidget(undo_button);
    actions->addWidget(clear_button);
    actions->addStretch();
    root->addLayout(actions);

    status = photo_label("尚未进行分离，请先选择处理方式。", true);
    status->setObjectName("photoNotice");
    root->addWidget(status);

    auto* footer = new QHBoxLayout;
    footer->addWidget(photo_label("应用后可继续调整抠图 · 可撤销", true), 1);
    cancel_button = photo_button("取消", [this] { reject(); });
    footer->addWidget(cancel_button);
    apply_button = decorated("应用结果", "check", [this] { accept(); }, true);
    footer->addWidget(apply_button);
    root->addLayout(footer);
    // Enter belongs to the pen canvas, never to the first button.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
}

// Made after the widgets are filled, so building them commits nothing.
void BackgroundDialog::connect_signals()
{
    // Edits to the rings and changes to the preview take different routes: edited() files an undo
    // step, while preview_changed merely redraws.
    connect(left, &PenCanvas::edited, this, &BackgroundDialog::edited);
    connect(left, &PenCanvas::preview_changed, this, [this] { update_preview(); });
    connect(left, &PhotoCanvas::rectangle, this, &BackgroundDialog::framed);
    connect(action, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(simplify, &QSpinBox::valueChanged, this, [this] { resimplify(); });
    connect(mode, &QComboBox::currentIndexChanged, this, [this] { model_changed(); });
    connect(preview_color, &ColorSelector::changed, this, &BackgroundDialog::background);
}

QString BackgroundDialog::operation() const { return method == "pen" ? "钢笔抠图" : "自动背景分离"; }

// ---- state and history ------------------------------------------------------------------------------------

BackgroundState BackgroundDialog::state() const
{
    // The order must follow the fields of BackgroundState, as this is aggregate initialisation.
    // The rings are copied in full, so later dragging of nodes doesn't reach into a snapshot.
    return {base,   smart_mask, auto_mask,  left->rings,          action->currentIndex(), method,
            left->box, known_mask, stale, mode->currentIndex(), simplify->value()};
}

void BackgroundDialog::remember() { last_state = state(); }

// Call this after the state has been altered. It files last_state, the state before the
// alteration, and then remembers the new one: going from A to B pushes A, so undo() brings A back.
void BackgroundDialog::changed()
{
    if (last_state) {
        history.push_back(*last_state);
        // Drops the oldest entries: at 41 snapshots the first is erased and 40 remain.
        if (int(history.size()) > HISTORY_LIMIT)
            history.erase(history.begin(), history.end() - HISTORY_LIMIT);
    }
    remember();
    update_preview();
}

void BackgroundDialog::edited()
{
    // Once edited by hand, the rings no longer follow from auto_mask. Emptying it makes
    // resimplify() do nothing and disables the spin box, so the edit isn't overwritten. Snapshots
    // hold their own reference to the pixels and keep them.
    auto_mask.release();
    changed();
}

void BackgroundDialog::model_changed()
{
    // Without a smart result there is nothing to be out of date, so a change of kind alone doesn't
    // block applying.
    stale = !smart_mask.empty();
    changed();
}

// True while at least one ring is unfinished; with no rings at all it is false.
bool BackgroundDialog::open_path() const
{
    return std::any_of(left->rings.begin(), left->rings.end(), [](const PenRing& r) { return !r.closed; });
}

void BackgroundDialog::set_action_quietly(int index)
{
    // Blocks the index signal, which would otherwise call changed() and file an extra undo step in
    // the middle of a larger change.
    const QSignalBlocker block(action);
    action->setCurrentIndex(index);
}

void BackgroundDialog::choose_method(const QString& key)
{
    if (worker != nullptr || key == method) {
        // A click has already toggled the checkable button, so a refused or repeated choice must
        // put the check marks back.
        sync_method();
        return;
    }
    if (open_path()) {
        status->setText("请先点回起点或按 Enter 闭合轮廓；也可点击“重新勾边”清空后切换。");
        sync_method();
        return;
    }
    const bool first = method.isEmpty();
    if (key == "pen" && !smart_mask.empty()) {
        // The smart result lives on as editable rings that keep what they enclose.
        auto_mask = smart_mask;
        left->rings = contours_from_mask(smart_mask, simplify->value());
        // Assigning an empty Mat drops this handle alone; auto_mask still holds the pixels. It
        // also lets the rings be cut from base from now on.
        smart_mask = cv::Mat();
        set_action_quietly(0);
    } else if (key == "smart" && method == "pen") {
        // The pen cut-out becomes part of the mask the separation starts from.
        base = result_mask.clone();
        // Must come before the rings are cleared: having rings is the sign that the pen made a
        // cut-out.
        known_mask = known_mask || !left->rings.empty();
        left->rings.clear();
        auto_mask = cv::Mat();
    }
    method = key;
    stale = false;
    left->selected.reset();
    sync_method();
    set_tool(key == "pen" ? "pen" : "pan");
    changed();
    // The first choice shows a bar that was hidden, which changes the space left for the canvases,
    // so they are fitted again once the layout has settled.
    if (first)
        QTimer::singleShot(0, this, [this] { fit(); });
}

void BackgroundDialog::sync_method()
{
    for (const auto& [key, b] : method_buttons)
        b->setChecked(key == method);
    smart_bar->setVisible(method == "smart");
    pen_bar->setVisible(method == "pen");
    tools.at("pen")->setVisible(method == "pen");
    // The frame serves both methods, because both kinds of job read the box; the pen tool belongs
    // to the pen method alone.
    tools.at("rect")->setVisible(!method.isEmpty());
    if (method == "smart")
        hint->setText("可先框选产品缩小识别范围，再点击“开始分离”。边缘不满意，可切换“钢笔抠图”拖动节点修正。");
    else if (method == "pen")
        hint->setText("沿产品边缘逐点点击，点回起点或按 Enter 闭合。拖动节点修边；点击边线加点，右键节点删点。");
    else
        hint->setText(NO_METHOD_HINT);
}

// ---- preview ----------------------------------------------------------------------------------------------

void BackgroundDialog::update_preview(bool message)
{
    const std::vector<PenRing>& rings = left->rings;
    // all_of is true for an empty list, hence the explicit test for rings. One open ring, or one
    // with fewer than three points, is enough to keep the rings out of the result.
    const bool closed = !rings.empty() && std::all_of(rings.begin(), rings.end(), [](const PenRing& r) {
        return r.closed && r.points.size() >= 3;
    });
    cv::Mat mask;
    if (closed)
        mask = cut_mask(base, polygon_mask(source.size(), rings), action->currentData().toString() == "keep");
    else
        mask = smart_mask.empty() ? base : smart_mask;
    // Cloned because mask may share its pixels with base or smart_mask.
    result_mask = mask.clone();
    right->display(with_alpha(source, mask), false);

    const bool valid = cv::countNonZero(mask) > 0;
    // The comparison yields 255 wherever two pixels differ, so a single differing pixel counts as
    // a change.
    const bool different = cv::countNonZero(mask != initial_mask) > 0;
    const bool idle = worker == nullptr;
    const bool open = open_path();
    // Applying needs an idle dialog, a mask that isn't empty, a difference from the starting mask,
    // no open ring and no outdated result. accept() relies on this enabled state.
    apply_button->setEnabled(idle && valid && different && !open && !stale);
    continue_button->setEnabled(idle && closed && valid);
    undo_button->setEnabled(idle && !history.empty());
    simplify->setEnabled(idle && !auto_mask.empty());
    left->draw_guides();
    // Leaves the status line alone on request, so that a failure text survives the refresh at the
    // end of a job.
    if (!message)
        return;
    // The first match wins, so the obstacles to applying come before the messages of success and
    // the hints for a fresh start.
    if (open)
        status->setText("继续点击连线，点回起点或按 Enter 闭合；闭合后右侧显示效果。");
    else if (!valid)
        status->setText("当前没有保留内容，请调整轮廓或切换“保留框内 / 去除框内”。");
    else if (stale)
        status->setText("识别范围或方式已变化，请点击“开始分离”更新效果。");
    else if (closed)
        status->setText("轮廓已闭合。可拖动节点修边，确认右侧效果后应用。");
    else if (!smart_mask.empty())
        status->setText("分离已完成。可直接应用，也可切换“钢笔抠图”调整边缘。");
    else if (method == "pen")
        status->setText("可直接逐点连线；也可点击“自动生成轮廓”后手动调整。");
    else if (method == "smart")
        status->setText("点击“开始分离”才会处理图片。");
    else
        status->setText("尚未进行分离，请先选择处理方式。");
}

void BackgroundDialog::background(const QString& key)
{
    const QBrush brush = preview_brush(key.toStdString());
    left->setBackgroundBrush(brush);
    right->setBackgroundBrush(brush);
}

// Discards the rings but leaves base and the frame, so anything taken over by continue_path()
// stays.
void BackgroundDialog::redraw()
{
    left->rings.clear();
    left->selected.reset();
    auto_mask = cv::Mat();
    set_tool("pen");
    changed();
}

// ---- jobs -------------------------------------------------------------------------------------------------

void BackgroundDialog::start()
{
    if (method == "smart")
        start_job("smart");
}

void BackgroundDialog::auto_contour()
{
    if (method == "pen")
        start_job("pen");
}

void BackgroundDialog::start_job(const QString& kind)
{
    if (worker != nullptr)
        return;
    // with_alpha clones, so the thread gets pixels of its own. The frame, the kind and known_mask
    // are read here too, since widgets may be touched on the GUI thread only.
    const cv::Mat image = with_alpha(source, base);
    const std::optional<PhotoBox> rect = left->box;
    const std::string separation = mode->currentData().toString().toStdString();
    const bool known = known_mask;
    job_kind = kind;
    worker = start_image_job(
        this,
        [kind, image, rect, separation, known](const Progress& progress, const Cancel& cancel) {
            return infer(kind, image, rect, separation, known, progress, cancel);
        },
        [this](const cv::Mat& mask) { completed(mask); }, [this](const QString& text) { failed(text); },
        [this] { job_finished(); });
    busy(true);
    const QString running = kind == "smart" ? "正在本机分离背景…" : "正在生成可调整的轮廓…";
    status->setText(running);
    show_progress(worker, status, running);
}

void BackgroundDialog::completed(const cv::Mat& mask)
{
    // The user has already asked to close, so a result that still arrives is dropped.
    if (close_pending)
        return;
    if (cv::countNonZero(mask) == 0) {
        failed("未识别到产品，请重新框选或手动勾边。");
        return;
    }
    stale = false;
    if (job_kind == "smart") {
        smart_mask = mask.clone();
        // Closed rings take precedence over smart_mask in update_preview, so leftover ones would
        // hide the new result.
        left->rings.clear();
        auto_mask = cv::Mat();
    } else {
        // Built in a local first, so that an empty outcome leaves the rings on the canvas as they
        // were.
        std::vector<PenRing> rings = contours_from_mask(mask, simplify->value());
        if (rings.empty()) {
            failed("未生成有效轮廓，请手动勾边。");
            return;
        }
        auto_mask = mask.clone();
        left->rings = std::move(rings);
        left->selected.reset();
        set_action_quietly(0);
        set_tool("pen");
    }
    // worker stays set until job_finished(), so this refresh still leaves the apply button off;
    // job_finished() brings it back through busy(false).
    changed();
}

void BackgroundDialog::failed(const QString& text)
{
    if (close_pending)
        return;
    const QString retry = "可重新框选，或使用钢笔手动连线。";
    status->setText(text.isEmpty() ? "处理未完成。" + retry : "处理未完成：" + text + " " + retry);
}

void BackgroundDialog::job_finished()
{
    shell::JobThread* job = worker;
    if (job == nullptr)
        return;
    // A QThread must have ended before it is deleted. worker is cleared before busy(false),
    // because update_preview treats a null worker as idle.
    job->wait();
    worker = nullptr;
    job->deleteLater();
    busy(false);
    // Completes the close that reject() postponed.
    if (close_pending)
        QDialog::reject();
}

// Locks or unlocks the controls that alter the state; fitting the view, the preview colour and
// cancelling aren't touched. Unlocking first enables more than may be valid, and
// update_preview(false) then corrects undo, continue and apply.
void BackgroundDialog::busy(bool flag)
{
    for (QWidget* w : std::initializer_list<QWidget*>{left, mode, run_button, auto_button, action, continue_button,
                                                      redraw_button, clear_button, undo_button})
        w->setEnabled(!flag);
    for (const QString& key : METHOD_KEYS)
        method_buttons.at(key)->setEnabled(!flag);
    for (const QString& key : TOOL_KEYS)
        tools.at(key)->setEnabled(!flag);
    simplify->setEnabled(!flag && !auto_mask.empty());
    apply_button->setEnabled(false);
    if (!flag)
        update_preview(false);
}

// ---- editing ----------------------------------------------------------------------------------------------

void BackgroundDialog::set_tool(const QString& key)
{
    left->set_mode(key);
    // The loop makes the buttons exclusive: checking one unchecks the others.
    for (const auto& [name, b] : tools)
        b->setChecked(name == key);
}

void BackgroundDialog::fit()
{
    left->fit();
    right->fit();
}

void BackgroundDialog::framed(const std::optional<PhotoBox>&)
{
    // A new frame outdates an existing smart result. In the pen method it doesn't, as the rings
    // stay valid whatever the frame is.
    stale = method == "smart" && !smart_mask.empty();
    changed();
    // Set after changed(), whose preview refresh writes a status text of its own.
    status->setText(method == "smart" ? "产品范围已更新。点击“开始分离”。"
                                      : "范围已更新。点击“自动生成轮廓”，或切回“勾画 / 调整”手动连线。");
}

void BackgroundDialog::continue_path()
{
    // The enabled state stands for idle, closed rings and a mask that isn't empty, so those
    // conditions aren't tested again.
    if (!continue_button->isEnabled())
        return;
    // The shown result becomes the new base and the rings are used up. Keep the inside of an
    // outline, continue, then ring a hole with "remove": the hole is cut from the product, not
    // from the full picture.
    base = result_mask.clone();
    known_mask = true;
    smart_mask = cv::Mat();
    auto_mask = cv::Mat();
    left->rings.clear();
    left->selected.reset();
    set_tool("pen");
    changed();
    status->setText("已保留当前效果。可继续勾选；选择“去除框内”可删去侧面或内部孔洞。");
}

void BackgroundDialog::clear()
{
    if (worker != nullptr)
        return;
    base = initial_mask.clone();
    known_mask = initial_known_mask;
    smart_mask = cv::Mat();
    auto_mask = cv::Mat();
    left->rings.clear();
    left->selected.reset();
    left->box.reset();
    stale = false;
    set_action_quietly(0);
    set_tool(method == "pen" ? "pen" : "pan");
    // The reset is filed like any other edit and can itself be undone. The method, the photo kind
    // and the simplify value stay as chosen.
    changed();
    fit();
}

void BackgroundDialog::undo()
{
    if (history.empty() || worker != nullptr)
        return;
    const BackgroundState s = std::move(history.back());
    history.pop_back();
    base = s.base;
    smart_mask = s.smart_mask;
    auto_mask = s.auto_mask;
    method = s.method;
    known_mask = s.known_mask;
    stale = s.stale;
    left->rings = s.rings;
    left->box = s.box;
    // The selection isn't part of a snapshot and might refer to a ring or point that the restored
    // rings lack.
    left->selected.reset();
    set_action_quietly(s.action);
    {
        // Unblocked, setting the simplify value would run resimplify() and replace the rings just
        // restored, and setting the mode could mark the result stale.
        const QSignalBlocker block_mode(mode);
        const QSignalBlocker block_simplify(simplify);
        mode->setCurrentIndex(s.mode);
        simplify->setValue(s.simplify);
    }
    sync_method();
    set_tool(method == "pen" ? "pen" : "pan");
    // remember() instead of changed(): the restored state becomes the baseline and isn't pushed
    // back onto the history, so there is no redo.
    remember();
    update_preview();
}

void BackgroundDialog::resimplify()
{
    // Rings drawn or adjusted by hand have no auto_mask behind them and are left alone.
    if (auto_mask.empty())
        return;
    left->rings = contours_from_mask(auto_mask, simplify->value());
    left->selected.reset();
    changed();
}

// ---- ending -----------------------------------------------------------------------------------------------

void BackgroundDialog::accept()
{
    // Repeats the button's condition, so an accept() arriving by another route can't apply an
    // invalid or outdated result.
    if (worker == nullptr && apply_button->isEnabled())
        QDialog::accept();
}

void BackgroundDialog::reject()
{
    if (worker != nullptr) {
        // The job stops at its next step; the dialog closes then, without its result.
        worker->cancelled = true;
        // Tells completed() and failed() to stay silent and job_finished() to close the dialog.
        close_pending = true;
        cancel_button->setEnabled(false);
        status->setText("正在结束当前计算，完成后关闭…");
        return;
    }
    QDialog::reject();
}

void BackgroundDialog::closeEvent(QCloseEvent* event)
{
    if (worker != nullptr) {
        reject();
        // Keeps the window open, and the dialog alive, until the running job has ended.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvex::raster
