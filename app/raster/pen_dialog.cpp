/*
 * Edits a cut-out as polygon rings over a committed mask. Undoable edits end in changed(), which
 * files the state before them and calls update_preview(); that combines base with the rings into
 * result_mask and derives which buttons are usable. The automatic contour runs on a worker thread:
 * auto_contour() starts it and locks the editing controls, completed() or failed() takes the
 * outcome, and job_finished() clears worker and unlocks. While worker is set, a request to close
 * only cancels the job, and job_finished() closes the dialog afterwards.
 */
#include "app/raster/pen_dialog.h"

#include "app/model/edit_drafts.h"
#include "app/model/working_pair.h"
#include "app/raster/pen_ui.h"
#include "app/extraction/photo_tools.h"
#include "app/raster/image_palette.h"
#include "app/shell/dialog_style.h"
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

cv::Mat alpha_of(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    return alpha;
}

cv::Mat with_alpha(const cv::Mat& rgba, const cv::Mat& alpha)
{
    cv::Mat out = rgba.clone();
    cv::insertChannel(alpha, out, 3);
    return out;
}

// The job: trace the existing cut-out (inside the frame when there is one), or propose the subject.
cv::Mat infer(const cv::Mat& image, const std::optional<PhotoBox>& rect, bool existing_cutout, const Progress& progress,
              const Cancel& cancel)
{
    if (!existing_cutout)
        return extraction::segment_photo(image, {.rect = rect, .progress = progress, .cancel = cancel}).mask;
    cv::Mat mask = alpha_of(image);
    if (!rect)
        return mask;
    // The pixels holding (x0, y0) and (x1, y1) both count as inside.
    const auto& [x0, y0, x1, y1] = *rect;
    cv::Mat frame = cv::Mat::zeros(mask.size(), CV_8UC1);
    // The rectangle excludes its far corner, hence the + 1: x0 = 10.4 and x1 = 20.7 select columns
    // 10 to 20. The intersection below cuts off the part of a frame that lies outside the picture.
    const cv::Rect inside(cv::Point(int(std::floor(x0)), int(std::floor(y0))),
                          cv::Point(int(std::floor(x1)) + 1, int(std::floor(y1)) + 1));
    frame(inside & cv::Rect(0, 0, mask.cols, mask.rows)).setTo(255);
    // Multiplying by the frame, rather than thresholding, keeps soft alpha values inside it.
    return cut_mask(mask, frame, true);
}

}  // namespace

PenDialog::PenDialog(const model::View& view, QWidget* parent) : QDialog(parent)
{
    setObjectName("photoEditDialog");
    setWindowTitle("钢笔抠图 · 可调整轮廓");
    shell::fit_dialog(this);
    source = model::working_pair(view, false).current;
    base = alpha_of(source);
    existing_cutout = model::has_cutout(view);
    const auto backdrop = view.meta.find("preview_background");
    build_ui(backdrop != view.meta.end() && backdrop->is_string() ? QString::fromStdString(backdrop->get<std::string>())
                                                                  : QStringLiteral("white"));
    // Connected after build_ui(), so the starting values set there do not run changed() on a
    // half-built dialog.
    connect_signals();
    background(palette->value());
    set_tool("pen");
    // This first snapshot is what the first changed() puts into history; without it the first edit
    // could not be undone.
    remember();
    update_preview();
    QTimer::singleShot(0, this, [this] { fit(); });
}

PenDialog::~PenDialog()
{
    // Torn down with its parent while a job runs: the thread must end before its object goes.
    if (worker != nullptr) {
        worker->cancelled = true;
        worker->wait();
    }
}

void PenDialog::build_ui(const QString& backdrop)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 16);
    root->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText("钢笔抠图", "pen-tool", "blue", "dialogHeading", true));
    header->addStretch(1);
    header->addWidget(photo_label("预览底色"));
    palette = new ColorSelector;
    palette->set_value(backdrop);
    header->addWidget(palette);
    root->addLayout(header);
    root->addWidget(
        photo_label("沿着要保留的正面逐点点击，点回起点或按 Enter 闭合。可拖动节点；点击边线加点，右键节点删点。", true));

    auto* tool_row = new QHBoxLayout;
    struct Tool { const char* text; const char* mode; const char* glyph; };
    for (const Tool& t : {Tool{"勾画 / 调整", "pen", "pen-tool"}, Tool{"框选主体", "rect", "scan"},
                          Tool{"平移", "pan", "hand"}}) {
        const QString mode = t.mode;
        QPushButton* b = shell::decorate(photo_button(t.text, [this, mode] { set_tool(mode); }), t.glyph, "blue");
        b->setCheckable(true);
        b->setProperty("role", "photoTool");
        tool_row->addWidget(b);
        tools[mode] = b;
    }
    auto_button = shell::decorate(photo_button("自动生成轮廓", [this] { auto_contour(); }), "scan-subject", "blue");
    auto_button->setToolTip("已抠图的图片沿现有边缘生成节点；未抠图的照片在本机识别主体。结果都可手动调整。");
    tool_row->addWidget(auto_button);
    tool_row->addStretch(1);
    tool_row->addWidget(photo_label("轮廓简化"));
    simplify = new QSpinBox;
    simplify->setRange(1, 20);
    simplify->setValue(2);
    simplify->setSuffix(" px");
    simplify->setToolTip("数值越小，节点越多；调整会重新生成自动轮廓，可撤销。");
    tool_row->addWidget(simplify);
    root->addLayout(tool_row);

    left = new PenCanvas(source);
    right = new PhotoCanvas(source);
    right->focus_subject = true;
    auto* panels = new QSplitter(Qt::Horizontal);
    panels->setChildrenCollapsible(false);
    panels->setHandleWidth(12);
    panels->addWidget(image_panel("当前视图 · 调整轮廓", "pen-tool", left,
                                  "蓝线围住主体，红线表示内部孔洞。自动结果可手动调整。"));
    panels->addWidget(image_panel("抠图预览", "scan-subject", right,
                                  "例如只要袋子正面：沿正面四角勾边，将旁边不需要的侧面排除。"));
    root->addWidget(panels, 1);

    auto* action_row = new QHBoxLayout;
    action_row->addWidget(photo_label("框选后"));
    action = new QComboBox;
    // The order matters: completed() selects index 0 to mean "keep" and undo states store the
    // index, while update_preview() reads the data string.
    action->addItem("保留框内", "keep");
    action->addItem("去除框内", "remove");
    action_row->addWidget(action);
    continue_button = shell::decorate(photo_button("继续框选", [this] { continue_path(); }),
                                      "square-dashed-mouse-pointer", "blue");
    continue_button->setToolTip("先保留当前预览，再勾选下一个区域。");
    redraw_button = shell::decorate(photo_button("重新勾边", [this] { redraw(); }), "refresh-cw", "blue");
    undo_button = shell::decorate(photo_button("撤销调整", [this] { undo(); }), "undo-2", "blue");
    for (QPushButton* b : {continue_button, redraw_button, undo_button})
        action_row->addWidget(b);
    action_row->addStretch(1);
    fit_button = shell::decorate(photo_button("适应窗口", [this] { fit(); }), "maximize", "blue");
    action_row->addWidget(fit_button);
    root->addLayout(action_row);

    status = photo_label("先逐点勾边；也可先框选主体，再点击“自动生成轮廓”。", true);
    status->setObjectName("photoNotice");
    root->addWidget(status);

    auto* footer = new QHBoxLayout;
    footer->addWidget(photo_label("仅修改轮廓 · 当前编辑结果保留 · 应用后可撤销", true), 1);
    cancel_button = photo_button("取消", [this] { reject(); });
    apply_button = shell::decorate(photo_button("应用抠图", [this] { accept(); }, true), "check", "white");
    footer->addWidget(cancel_button);
    footer->addWidget(apply_button);
    root->addLayout(footer);

    // Enter belongs to the canvas (it closes a ring); no button may take it as the dialog's default.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
}

void PenDialog::connect_signals()
{
    // An edited ring, another action or a new simplification becomes an undo step; preview_changed
    // redraws without recording one, and the backdrop is no part of the undo state.
    connect(left, &PenCanvas::edited, this, [this] { changed(); });
    connect(left, &PenCanvas::preview_changed, this, [this] { update_preview(); });
    connect(left, &PhotoCanvas::rectangle, this, [this](const std::optional<PhotoBox>& box) { framed(box); });
    connect(action, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(simplify, &QSpinBox::valueChanged, this, [this] { resimplify(); });
    connect(palette, &ColorSelector::changed, this, [this](const QString& key) { background(key); });
}

PenState PenDialog::state() const
{
    return {base, left->rings, action->currentIndex()};
}

void PenDialog::remember()
{
    last_state = state();
}

void PenDialog::changed()
{
    // last_state still holds the state from before this edit: going from A to B, A enters history
    // and B becomes last_state. At 41 entries the oldest is dropped.
    if (last_state) {
        history.push_back(std::move(*last_state));
        if (history.size() > std::size_t(HISTORY_LIMIT))
            history.erase(history.begin(), history.end() - HISTORY_LIMIT);
    }
    remember();
    update_preview();
}

void PenDialog::set_action_quietly(int index)
{
    // A signal from here would run changed() and record a step of its own in the middle of undo()
    // or completed().
    const QSignalBlocker block(action);
    action->setCurrentIndex(index);
}

void PenDialog::undo()
{
    if (history.empty())
        return;
    PenState previous = std::move(history.back());
    history.pop_back();
    base = previous.base;
    left->set_rings(std::move(previous.rings));
    set_action_quietly(previous.action);
    // The restored state becomes the "before" of the next edit. The undone one is not kept, so
    // there is no redo.
    remember();
    update_preview();
}

void PenDialog::update_preview()
{
    const std::vector<PenRing>& rings = left->rings;
    // One ring that is open or has fewer than three points switches the whole preview back to
    // base; finished rings do not count until all are drawable.
    const bool closed = !rings.empty() && std::all_of(rings.begin(), rings.end(), drawable);
    // cut_mask() scales base by the selection, or by its inverse for "remove", so rings can only
    // take away: where base is 0 the result stays 0. A base of 128 under a full selection stays
    // 128 when kept and becomes 0 when removed.
    const cv::Mat mask = closed ? cut_mask(base, polygon_mask(source.size(), rings), action->currentData() == "keep")
                                : base.clone();
    const bool valid = cv::countNonZero(mask) > 0;
    right->display(with_alpha(source, mask));
    // Only the step from open to closed refits; doing it at every update would reset the user's
    // zoom while nodes are dragged.
    if (closed && !had_closed)
        right->fit();
    had_closed = closed;
    result_mask = mask;
    const bool idle = worker == nullptr;
    // Having no rings is also applicable: after continue_path() the committed base is the result.
    // An unfinished ring blocks applying.
    apply_button->setEnabled(valid && (closed || rings.empty()) && idle);
    continue_button->setEnabled(closed && valid && idle);
    undo_button->setEnabled(!history.empty() && idle);
    // Without rings the text is left alone, so a sentence set by a caller is not overwritten.
    if (!rings.empty()) {
        if (!valid)
            status->setText("当前没有保留内容，请调整轮廓或切换“保留框内 / 去除框内”。");
        else if (closed)
            status->setText("轮廓已闭合，可拖动节点调整；右图是应用后的结果。");
        else
            status->setText("继续点击添加节点，点回起点或按 Enter 闭合。");
    }
    left->draw_guides();
}

void PenDialog::continue_path()
{
    if (!continue_button->isEnabled())
        return;
    // The preview becomes the new base and the rings start afresh. changed() then files the old
    // base and rings together, so one undo takes back the whole step. To keep a front and then
    // remove a hole, the second ring acts on the result of the first.
    base = result_mask.clone();
    left->set_rings({});
    set_tool("pen");
    changed();
    status->setText("已保留当前预览。请勾选下一个区域，可切换“去除框内”删除侧面或孔洞。");
}

void PenDialog::redraw()
{
    left->set_rings({});
    set_tool("pen");
    changed();
}

void PenDialog::set_tool(const QString& mode)
{
    left->set_mode(mode);
    for (const auto& [key, b] : tools)
        b->setChecked(key == mode);
}

void PenDialog::background(const QString& key)
{
    const QBrush brush = preview_brush(key.toStdString());
    left->setBackgroundBrush(brush);
    right->setBackgroundBrush(brush);
}

void PenDialog::fit()
{
    left->fit();
    right->fit();
}

void PenDialog::framed(const std::optional<PhotoBox>& box)
{
    status->setText(box ? "已框选范围。点击“自动生成轮廓”，再拖动节点修正边缘。" : "请框选产品范围。");
}

void PenDialog::resimplify()
{
    // Rebuilds from the stored automatic mask, not from the current rings: nodes moved by hand are
    // replaced, and undo() returns them. Before the first automatic contour there is nothing to
    // rebuild.
    if (auto_mask.empty())
        return;
    left->set_rings(contours_from_mask(auto_mask, simplify->value()));
    changed();
}

void PenDialog::busy(bool value)
{
    // With these off, the user cannot change rings, base or frame under a running job. The
    // backdrop, fitting and cancelling stay available.
    for (QWidget* w : std::initializer_list<QWidget*>{left, auto_button, simplify, action, continue_button,
                                                      redraw_button, undo_button})
        w->setEnabled(!value);
    for (const auto& [key, b] : tools)
        b->setEnabled(!value);
    apply_button->setEnabled(!value);
    if (!value)
        update_preview();
}

void PenDialog::auto_contour()
{
    if (worker != nullptr)
        return;
    // A fresh copy with base as its alpha: tracing follows what continue_path() has committed, and
    // the job reads no member of the dialog.
    const cv::Mat image = with_alpha(source, base);
    const std::optional<PhotoBox> rect = left->box;
    const bool traced = existing_cutout;
    worker = start_image_job(
        this,
        [image, rect, traced](const Progress& progress, const Cancel& cancel) {
            return infer(image, rect, traced, progress, cancel);
        },
        [this](const cv::Mat& mask) { completed(mask); }, [this](const QString& message) { failed(message); },
        [this] { job_finished(); });
    busy(true);
    status->setText("正在本机识别轮廓…");
    show_progress(worker, status, "正在本机识别轮廓…");
}

void PenDialog::completed(const cv::Mat& mask)
{
    if (mask.empty())
        return;
    auto_mask = mask;
    left->set_rings(contours_from_mask(mask, simplify->value()));
    // The proposal outlines what to keep. Rings and action both change before the single changed()
    // below, so one undo reverts them together.
    set_action_quietly(0);
    set_tool("pen");
    changed();
}

void PenDialog::failed(const QString& sentence)
{
    if (close_pending)
        return;
    status->setText("自动识别未完成，请手动勾边。" + sentence);
}

void PenDialog::job_finished()
{
    shell::JobThread* finished = worker;
    // Must be null before busy(false): update_preview() uses it as the idle test and would
    // otherwise leave apply, continue and undo off.
    worker = nullptr;
    finished->deleteLater();
    busy(false);
    if (close_pending)
        QDialog::reject();
}

void PenDialog::reject()
{
    if (worker != nullptr) {
        worker->cancelled = true;  // the job stops at its next step
        // The dialog stays open until job_finished(), which sees this flag and does the closing.
        close_pending = true;
        cancel_button->setEnabled(false);
        status->setText("正在结束计算，完成后关闭…");
        return;
    }
    QDialog::reject();
}

void PenDialog::closeEvent(QCloseEvent* event)
{
    if (worker != nullptr) {
        reject();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PenDialog::accept()
{
    // The button carries the rules of update_preview(), so an accepted end means result_mask keeps
    // at least one non-zero pixel.
    if (worker == nullptr && apply_button->isEnabled())
        QDialog::accept();
}

}  // namespace korvex::raster
