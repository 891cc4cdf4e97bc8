// The model dialog's construction, its screen fit and compact layout, accepting and closing.
#include "app/three_d/model_dialog.h"

#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/shell/look/input_guard.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/three_d/appearance.h"
#include "app/three_d/generation_target.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/part_panel.h"
#include "app/three_d/six_view_panel.h"
#include "app/three_d/step.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvex::three_d {

using model::Json;

namespace {

// Compared with the dialog's height: 849 is compact, 850 is not.
constexpr int COMPACT_BELOW_PX = 850;  // as dialog_fit() decides for the first size

// The software page when the opener gives none: one fitted image, kept as the base.
class ImagePage : public QGraphicsView {
public:
    // setScene() does not take ownership; the scene is a member and lives as long as the page.
    explicit ImagePage(QWidget* parent) : QGraphicsView(parent) { setScene(&m_scene); }

    void show_image(const cv::Mat& image, bool fit)
    {
        // A deep copy, so the caller may reuse or free its image afterwards.
        base = image.clone();
        // This QImage only borrows the rows of `base`, hence the explicit bytes per line. The
        // image has to hold four 8-bit channels in RGBA order.
        const QImage pixels(base->data, base->cols, base->rows, int(base->step), QImage::Format_RGBA8888);
        m_scene.clear();
        m_scene.addPixmap(QPixmap::fromImage(pixels.copy()));
        // Set by hand because a scene's automatic rectangle grows but never shrinks, so a smaller
        // image would otherwise sit in the area of a larger one.
        m_scene.setSceneRect(0, 0, base->cols, base->rows);
        // Without `fit` the current zoom and position are left alone.
        if (fit)
            fitInView(sceneRect(), Qt::KeepAspectRatio);
    }

    // Empty until the first show_image().
    std::optional<cv::Mat> base;

private:
    QGraphicsScene m_scene;
};

// Created without a parent; the button gets one when its layout is installed on a widget.
QPushButton* make_button(const QString& text, bool primary = false)
{
    auto* b = new QPushButton(text);
    b->setProperty("primary", primary);
    return b;
}

QLabel* make_label(const QString& text, bool muted = false)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setProperty("muted", muted);
    return l;
}

// The first non-empty record of the candidates, or an empty object.
const Json& first_filled(std::initializer_list<const Json*> records)
{
    // Static because a reference is returned. The other results refer to the caller's own records,
    // which must outlive their use.
    static const Json EMPTY = Json::object();
    for (const Json* r : records)
        if (r != nullptr && r->is_object() && !r->empty())
            return *r;
    return EMPTY;
}

}  // namespace

// The order of steps matters. The style is settled before build_ui(), which reads it from
// full_mesh; the overrides and the part choice need the parts panel that build_ui() creates;
// signals are connected once these are in place. A saved editor state is applied after the first
// build of parts and view.
ModelDialog::ModelDialog(const ModelMesh& source, ModelDialogOptions options, QWidget* parent)
    : QDialog(parent), model_path(options.model_path)
{
    setObjectName("modelDialog");
    setWindowTitle("三维编辑与出图");
    resize(1440, 980);
    shell::install_wheel_guard();

    const std::optional<Json>& selection = options.selection;
    if (selection && selection->is_object() && selection->contains("editor_state"))
        editor_record = (*selection)["editor_state"];
    // An empty "editor_state" counts as none. `saved` points into the member and `given` into the
    // options, so both are valid only while those are unchanged.
    const Json* saved = editor_record.is_object() && !editor_record.empty() ? &editor_record : nullptr;
    const Json* given = selection && selection->is_object() ? &*selection : nullptr;

    // The saved record decides the style and palette; without one the mesh keeps its own.
    std::string style = source.render_style.value_or("shaded");
    std::optional<std::uint64_t> seed = source.color_seed;
    if (saved != nullptr) {
        if ((*saved).contains("render_style") && (*saved)["render_style"].is_string())
            style = (*saved)["render_style"].get<std::string>();
        // Replaces the mesh's own seed even when the record lacks the key; a null value is passed
        // on in that case. The style differs: without a string in the record, the mesh's style
        // remains.
        seed = color_seed_of((*saved).value("color_seed", Json()));
    }
    // Both meshes start out equal, before any choice of parts is applied.
    full_mesh = with_appearance(source, style, seed);
    mesh = full_mesh;
    // Kept as a callable taking mesh, directions and size; the scale is left unset for
    // render_model().
    render = [](const ModelMesh& m, const cv::Vec3d& f, const cv::Vec3d& u, cv::Size size) {
        return render_model(m, f, u, std::nullopt, size);
    };
    view_front = base_front = front;
    view_up = base_up = up;

    timer = new QTimer(this);
    timer->setSingleShot(true);
    // Starting a running timer begins its interval anew, so a burst of starts leads to one
    // start_preview(), 250 ms after the last.
    timer->setInterval(250);

    build_ui(source, options);

    // Overrides: the saved record, else the selection, else what the mesh carries.
    const Json mesh_appearance = source.part_appearance
                                     ? Json{{"part_appearance", *source.part_appearance}}
                                     : Json::object();
    // The choice falls on a whole record, not on single keys: a non-empty saved record without a
    // "part_appearance" list yields no overrides, even if the mesh carries some.
    parts_panel->preview_overrides = overrides_for(source, first_filled({saved, given, &mesh_appearance}));
    restore_part_choice(source, first_filled({saved, given}));

    parts_timer = new QTimer(this);
    parts_timer->setSingleShot(true);
    parts_timer->setInterval(100);
    // Connected only now, so filling the combo boxes and restoring the part choice trigger no
    // slots of this dialog; the first build comes from the direct calls below.
    connect_signals();

    rebuild_parts();
    update_view();
    if (saved != nullptr)
        restore_editor_state(editor_record);
    // Last, because the compact layout touches the panels, the splitter and the preview.
    fit_to_screen();
}

ModelDialog::~ModelDialog()
{
    // Closed without done(): nothing may reach this object any more.
    if (quality_worker != nullptr) {
        // The flag asks the worker to stop, and the disconnect keeps its late signals away from a
        // half-destroyed dialog.
        quality_worker->cancelled = true;
        quality_worker->disconnect(this);
        if (!quality_worker->wait(PREVIEW_CLOSE_WAIT_MS)) {
            // Destroying a running QThread is fatal. Without a parent the worker survives the
            // dialog's child cleanup and deletes itself once it has finished.
            quality_worker->setParent(nullptr);
            connect(quality_worker, &QThread::finished, quality_worker, &QObject::deleteLater);
        }
    }
    detach_preview_thread();
}

void ModelDialog::build_ui(const ModelMesh& source, const ModelDialogOptions& options)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->setSpacing(6);
    // Holds everything except the footer and the closing line below it, which go straight into
    // `outer` and stay visible while the body scrolls.
    body_scroll = new QScrollArea;
    body_scroll->setWidgetResizable(true);
    body_scroll->setFrameShape(QFrame::NoFrame);
    body_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget;
    body->setObjectName("modelBody");
    model_body_layout = new QVBoxLayout(body);
    model_body_layout->setContentsMargins(0, 0, 0, 0);
    model_body_layout->setSpacing(6);

    auto* heading = new QHBoxLayout;
    orientation_title = new shell::IconText("设置主视图", "box", "blue", {}, true);
    orientation_title->title->setObjectName("orientationTitle");
    orientation_hint = make_label("转动模型，让产品正面朝向你，再点击「设为主视图」。", true);
    heading->addWidget(orientation_title);
    heading->addWidget(orientation_hint, 1);
    model_body_layout->addLayout(heading);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    adopt_button = shell::decorate(make_button("设为主视图", true), "box", "white");
    adopt_button->setMinimumWidth(150);
    reset_isometric_button = shell::decorate(make_button("恢复默认角度"), "rotation-reset", "blue");
    reset_isometric_button->setObjectName("resetIsometricAngle");
    reset_isometric_button->setToolTip("恢复立体图的默认轴测角度，六视图方向保持不变。");
    reset_isometric_button->hide();
    controls->addWidget(adopt_button);
    controls->addWidget(reset_isometric_button);
    turn_buttons = direction_buttons(adopt_button, [this](std::string_view key) { turn_model(key); }, controls);
    model_body_layout->addLayout(controls);
    // These two boxes are hidden and placed in no layout, so the dialog is given as their parent
    // to own them.
    fc = new QComboBox(this);
    uc = new QComboBox(this);
    for (const auto& [label, v] : AXIS_LABELS) {
        // The length is passed along because the label's data need not end in a null byte.
        fc->addItem(QString::fromUtf8(label.data(), qsizetype(label.size())));
        uc->addItem(QString::fromUtf8(label.data(), qsizetype(label.size())));
    }
    fc->setCurrentText("Y-");
    uc->setCurrentText("Z+");
    fc->hide();
    uc->hide();
    model_body_layout->addWidget(shell::divider());

    auto* looks = new QHBoxLayout;
    looks->setSpacing(6);
    looks->addWidget(new QLabel("显示模式"));
    render_mode = new QComboBox;
    render_mode->addItem(shell::icon("box", "blue"), "上色", "shaded");
    render_mode->addItem(shell::icon("scan-line", "blue"), "带边线上色", "edges");
    render_mode->addItem(shell::icon("scan-eye", "blue"), "消除隐藏线", "hidden_lines");
    render_mode->setMinimumWidth(165);
    render_mode->setIconSize(QSize(18, 18));
    render_mode->setToolTip("消除隐藏线：仅显示当前视角可见的模型轮廓和边线，采用白底黑线；预览与正式出图使用相同模式。");
    // findData() gives -1 for a style that is not listed, and max() turns that into the first
    // item, "shaded". The item data are the words that style_key() returns.
    render_mode->setCurrentIndex(
        std::max(0, render_mode->findData(QString::fromStdString(full_mesh.render_style.value_or("shaded")))));
    looks->addWidget(render_mode);
    looks->addWidget(shell::divider(true));
    random_color_button = shell::decorate(make_button("零件随机上色"), "palette", "blue");
    restore_color_button = shell::decorate(make_button("恢复模型原色"), "box", "blue");
    looks->addWidget(random_color_button);
    looks->addWidget(restore_color_button);
    looks->addSpacing(18);
    auto* precision = new QHBoxLayout;
    precision->setSpacing(8);
    precision->addWidget(new QLabel("预览精度"));
    quality_combo = new QComboBox;
    quality_combo->addItem(shell::icon("gauge", "blue"), "快速预览", "fast");
    quality_combo->addItem(shell::icon("gauge", "blue"), "精细预览", "fine");
    quality_combo->setMinimumWidth(110);
    // A tolerance above 0.08, such as the 0.35 of "fast", selects the first item. Exactly 0.08, or
    // no tolerance, selects "fine".
    quality_combo->setCurrentIndex(source.tolerance.value_or(0.08) > 0.08 ? 0 : 1);
    precision->addWidget(quality_combo);
    precision_note = new QLabel("正式出图会自动切换精细精度，看图建议使用快速预览，操作更流畅");
    precision_note->setObjectName("previewPrecisionNote");
    precision_note->setWordWrap(true);
    precision_note->setMinimumWidth(140);
    precision_note->setToolTip(precision_note->text());
    // Ignored means that the long sentence does not widen the dialog. It wraps within the width
    // left over, at least 140 pixels, and the tooltip repeats it in full.
    precision_note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    precision_note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    precision_note->setStyleSheet("color: #000000;");
    precision->addWidget(precision_note, 1);
    looks->addLayout(precision, 1);
    model_body_layout->addLayout(looks);
    color_status = make_label(full_mesh.color_seed ? "零件随机配色" : "模型原色", true);
    // Shown in no layout, so it needs an explicit parent for ownership.
    color_status->setParent(this);
    color_status->hide();

    // The panel gets the source mesh, while the viewer below gets the styled one.
    parts_panel = new PartsPanel(source, this);
    model_splitter = new QSplitter(Qt::Horizontal);
    model_splitter->setChildrenCollapsible(false);
    model_splitter->setHandleWidth(8);
    model_splitter->addWidget(parts_panel);
    model_splitter->addWidget(build_viewer(full_mesh, options));
    // Only the viewer has a stretch factor, so extra width goes to it and the part list keeps its
    // own.
    model_splitter->setStretchFactor(1, 1);
    model_splitter->setSizes({246, 1134});
    // Vertically the size hint is ignored: the splitter takes the height left by the other rows.
    // Its lower bound is set in apply_compact_model().
    model_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    model_body_layout->addWidget(model_splitter, 1);

    six_views = new SixViewPanel(this);
    model_body_layout->addWidget(six_views);
    // No label of its own: this is the six-view panel's hint, so a text written through either
    // pointer replaces the other's.
    preview_status = six_views->hint;
    model_info = make_label({}, true);
    model_body_layout->addWidget(model_info);
    QStringList warnings;
    for (const std::string& w : source.warnings)
        warnings << QString::fromStdString(w);
    note = make_label(warnings.join("\n"), true);
    note->setVisible(!warnings.isEmpty());
    model_body_layout->addWidget(note);
    model_body_layout->addWidget(shell::divider());

    // A scroll area needs the layout in place before its widget is set, so this comes after the
    // body is filled.
    body_scroll->setWidget(body);
    outer->addWidget(body_scroll, 1);
    build_footer(options);
    outer->addWidget(model_footer);
    outer->addWidget(make_label("新视图追加到所选分组，已有视图保留。", true));
}

QWidget* ModelDialog::build_viewer(const ModelMesh& styled, const ModelDialogOptions& options)
{
    auto* viewer = new QWidget;
    viewer->setObjectName("modelViewer");
    auto* layout = new QVBoxLayout(viewer);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(4);
    auto* bar = new QHBoxLayout;
    observation_title = new shell::IconText("当前观察", "eye", "blue", "sectionTitle");
    bar->addWidget(observation_title);
    bar->addStretch(1);
    parts_toggle = new QToolButton;
    parts_toggle->setText("零件列表");
    parts_toggle->setCheckable(true);
    parts_toggle->setChecked(true);
    parts_toggle->setToolTip("显示或隐藏左侧零件列表");
    parts_toggle->setIcon(shell::icon("layers", "blue"));
    parts_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(parts_toggle);
    fit_button = shell::decorate(make_button("适应窗口"), "maximize", "blue");
    bar->addWidget(fit_button);
    layout->addLayout(bar);

    SoftwarePage page;
    // The opener may supply the page; the fallback is an ImagePage. Either way page.view is used
    // right below without a test, so a supplied page must have a view.
    if (options.software_page) {
        page = options.software_page(viewer);
    } else {
        auto* view = new ImagePage(viewer);
        page = software_page(view);
    }
    page.view->setFrameShape(QFrame::NoFrame);
    page.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is owned by the dialog at first; adding it to the layout makes it a child of
    // the viewer.
    preview = new ModelViewport(styled, page, this);
    preview->setMinimumHeight(200);
    layout->addWidget(preview, 1);
    auto* hint = new shell::IconText("中键拖动旋转 · 滚轮缩放 · 左键拖动平移", "mouse", "normal");
    hint->title->setProperty("muted", true);
    layout->addWidget(hint);
    return viewer;
}

void ModelDialog::build_footer(const ModelDialogOptions& options)
{
    model_footer = new QWidget;
    model_footer->setObjectName("modelFooter");
    auto* footer = new QVBoxLayout(model_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(6);
    const Json* mode = options.project ? &model::record_entry(options.project->design_state, "mode") : nullptr;
    // The target choice appears only for a project whose mode is a string other than "single". A
    // missing mode, or one of another type, is treated like "single", as is an opener that asks
    // for a single view.
    if (!options.single_view && mode != nullptr && mode->is_string() && *mode != "single") {
        generation_target = new GenerationTarget(*options.project, this);
        footer->addWidget(generation_target);
    }
    auto* actions = new QWidget;
    actions->setObjectName("modelActions");
    auto* column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    ack = new QCheckBox("我已核对方向、零件范围和配色");
    ack->setToolTip("请核对主视图、显示的零件及颜色；缺少原色时使用提示的显示色。");
    column->addWidget(ack, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    generate_button = shell::decorate(make_button("生成六视图及立体图", true), "grid-2x2", "white");
    single_add_button = shell::decorate(make_button("新增立体图"), "box", "blue");
    single_add_button->setToolTip("按当前观察角度生成一张立体图，使用当前显示零件和配色。");
    cancel_button = make_button("取消");
    for (QPushButton* b : {generate_button, single_add_button, cancel_button}) {
        b->setMinimumHeight(34);
        row->addWidget(b);
    }
    column->addLayout(row);
    // Aligned right, so the block keeps its natural width instead of filling the footer.
    footer->addWidget(actions, 0, Qt::AlignRight);
}

void ModelDialog::restore_part_choice(const ModelMesh& source, const Json& record)
{
    // A list counts only when it is an array with at least one element, so an empty saved
    // selection leaves the panel as it was built.
    const auto filled = [&](const char* key) {
        return record.contains(key) && record[key].is_array() && !record[key].empty();
    };
    if (!filled("selected_part_keys") && !filled("selected_part_ids"))
        return;
    const ModelMesh chosen = restore_selection(source, record);
    // A value that is not a string becomes an empty action instead of an error.
    const std::string action = record.contains("visibility_action") && record["visibility_action"].is_string()
                                   ? record["visibility_action"].get<std::string>()
                                   : std::string();
    parts_panel->populate(source, chosen.selected_part_ids, {}, action);
}

void ModelDialog::connect_signals()
{
    // Every slot runs behind the guard: an error of saved data or of a renderer must not leave the event loop.
    const auto to = [this](void (ModelDialog::*method)()) {
        // Captured by value because the connection keeps this inner lambda after connect_signals()
        // has returned.
        return [this, method] { guarded([&] { (this->*method)(); }); };
    };
    connect(timer, &QTimer::timeout, this, to(&ModelDialog::start_preview));
    connect(adopt_button, &QPushButton::clicked, this, to(&ModelDialog::set_orbit));
    connect(reset_isometric_button, &QPushButton::clicked, this, to(&ModelDialog::reset_isometric));
    connect(random_color_button, &QPushButton::clicked, this, to(&ModelDialog::random_colors));
    connect(restore_color_button, &QPushButton::clicked, this, to(&ModelDialog::restore_colors));
    connect(fit_button, &QPushButton::clicked, preview, &ModelViewport::fit);
    connect(parts_toggle, &QToolButton::toggled, this, [this](bool on) { guarded([&] { toggle_parts(on); }); });
    connect(preview, &ModelViewport::rotated, this,
            [this](const cv::Vec3d& f, const cv::Vec3d& u) { guarded([&] { mouse_orbit(f, u); }); });
    connect(preview, &ModelViewport::interaction_finished, this, to(&ModelDialog::finish_orbit));
    connect(preview, &ModelViewport::backend_changed, this, to(&ModelDialog::preview_backend_changed));
    // The number that comes with a finished frame is handed on to gpu_frame_ready().
    connect(preview, &ModelViewport::frame_ready, this, [this](int r) { guarded([&] { gpu_frame_ready(r); }); });
    connect(six_views, &SixViewPanel::selected, this,
            [this](const QString& name) { guarded([&] { standard_view(name); }); });
    // Wakes a close that is waiting for the panel's thread. In ordinary use finish_close() returns
    // at once, as no closing result is set.
    connect(six_views, &SixViewPanel::idle, this, to(&ModelDialog::finish_close));
    connect(generate_button, &QPushButton::clicked, this, [this] { guarded([&] { accept_checked("all"); }); });
    connect(single_add_button, &QPushButton::clicked, this, [this] { guarded([&] { accept_checked("single"); }); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(parts_timer, &QTimer::timeout, this, to(&ModelDialog::flush_parts));
    // The arguments tell the kinds of change apart: the first is true for visibility only, the
    // second is given only for appearance.
    connect(parts_panel, &PartsPanel::visibility_changed, this, [this] { guarded([&] { schedule_parts(true); }); });
    connect(parts_panel, &PartsPanel::selection_changed, this, [this] { guarded([&] { schedule_parts(false); }); });
    connect(parts_panel, &PartsPanel::appearance_changed, this,
            [this] { guarded([&] { schedule_parts(false, true); }); });
    // currentIndexChanged also fires when code changes the index, not just the user. Code that
    // sets either box after this point runs the slot unless it blocks the signals.
    connect(quality_combo, &QComboBox::currentIndexChanged, this, to(&ModelDialog::change_quality));
    connect(render_mode, &QComboBox::currentIndexChanged, this, to(&ModelDialog::appearance_changed));
}

void ModelDialog::fit_to_screen()
{
    const QScreen* screen = this->screen();
    // Without a screen the size from the constructor stays, and only a minimum is set.
    if (screen == nullptr) {
        setMinimumSize(1060, 680);
        return;
    }
    const QRect area = screen->availableGeometry();
    const DialogFit fit = dialog_fit(area.width(), area.height());
    setMinimumSize(fit.min_width, fit.min_height);
    // Applied before the resize. The resize event that follows decides again from the actual
    // height, by the limit used in resizeEvent().
    apply_compact_model(fit.compact);
    resize(fit.width, fit.height);
}

void ModelDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A resize event may arrive before the widgets exist. Of those that apply_compact_model()
    // needs, six_views is created last, so this one test covers the parts panel, the splitter and
    // the preview too.
    if (six_views != nullptr)
        apply_compact_model(height() < COMPACT_BELOW_PX);
}

void ModelDialog::apply_compact_model(bool compact)
{
    m_compact = compact;
    six_views->set_compact(compact);
    preview->setMinimumHeight(compact ? 180 : 200);
    // A layout disregards the minimum size hint of a widget whose policy is Ignored, so the hint
    // is set as a fixed minimum. It is read after the preview's minimum has changed, because that
    // height is part of it.
    model_splitter->setMinimumHeight(model_splitter->minimumSizeHint().height());
    parts_panel->status->setVisible(true);
    // The property is invalid on the first call, so the styling runs once whichever mode comes
    // first.
    const QVariant was = parts_panel->property("compact");
    if (!was.isValid() || was.toBool() != compact) {
        // Only a real switch re-polishes: this runs for every step of a resize drag.
        parts_panel->setProperty("compact", compact);
        // Style sheet rules that depend on a dynamic property are not evaluated again when it
        // changes; removing and applying the style does that. The children are included because
        // their rules may depend on the panel's property.
        for (QWidget* child : parts_panel->findChildren<QWidget*>()) {
            child->style()->unpolish(child);
            child->style()->polish(child);
        }
    }
    layout()->setContentsMargins(compact ? QMargins(10, 6, 10, 6) : QMargins(12, 8, 12, 8));
    layout()->setSpacing(compact ? 5 : 6);
    if (model_body_layout != nullptr)
        model_body_layout->setSpacing(compact ? 5 : 6);
}

// ---- Accepting and closing ------------------------------------------------------------------------------------

void ModelDialog::accept_checked(const std::string& kind)
{
    // Only the full set needs a confirmed isometric angle. The dialog turns to that view, so the
    // user can set it and then try again.
    if (kind == "all" && isometric_pending()) {
        standard_view("立体");
        QMessageBox::information(this, "确认立体图角度", "立体图角度尚未确认，请点击“设为立体图”，核对后再生成。");
        return;
    }
    // The preview on screen must belong to the current parameters. If the revision is 7 and the
    // one shown is 6, the request is refused, so nothing is generated from a state the user has
    // not seen.
    if (!valid || shown_revision != revision) {
        preview_status->setText(valid ? "请等待当前参数的预览更新完成，再生成。" : "请先设置有效方向并完成预览。");
        return;
    }
    try {
        // basis() is called only for the exception it throws on unusable directions. A single
        // image uses the observed angle, the full set the adopted front and up.
        if (kind == "single")
            basis(view_front, view_up);
        else
            basis(front, up);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, "方向设置", QString::fromUtf8(e.what()));
        return;
    }
    if (!ack->isChecked()) {
        QMessageBox::information(this, "请核对", "请先核对方向，并勾选下方确认项。");
        return;
    }
    // Set before accept(), which runs done() at once and may close the dialog within the call.
    output_kind = kind;
    accept();
}

bool ModelDialog::threads_running() const
{
    // The quality worker is not included; done() and closeEvent() test it separately.
    return preview_thread != nullptr || six_views->thread != nullptr;
}

void ModelDialog::done(int result)
{
    // The first result wins while closing is under way. As this is an optional, a result of 0,
    // which is Rejected, also counts as set.
    if (closing_result)
        return;
    // A running quality change is cancelled instead of closing the dialog. The closing result
    // stays empty, so a later request can still close it.
    if (quality_worker != nullptr) {
        cancel_quality();
        return;
    }
    closing_result = result;
    // Timers and the pending request go first, so that no new preview starts while the viewport
    // and the panel shut down.
    parts_timer->stop();
    timer->stop();
    pending.reset();
    preview->shutdown();
    six_views->shutdown();
    if (threads_running()) {
        // The dialog stays visible but takes no input until the threads end or the wait runs out.
        setEnabled(false);
        preview_status->setText("正在结束预览，请稍候…");
        // A render that outlasts the wait is left to finish on its own; its result never reaches this dialog.
        m_close_wait = new QTimer(this);
        m_close_wait->setSingleShot(true);
        connect(m_close_wait, &QTimer::timeout, this, [this] {
            detach_preview_thread();
            m_close_forced = true;  // the panel's own destructor bounds the wait for its thread
            finish_close();
        });
        m_close_wait->start(PREVIEW_CLOSE_WAIT_MS);
    }
    // Closes at once when no thread runs. Otherwise this call returns without effect, and a later
    // one from the panel's idle signal or the wait timer completes the closing.
    finish_close();
}

void ModelDialog::finish_close()
{
    // Called from several places, in no fixed order. It acts only when a result is set and the
    // threads have ended or the wait was given up, and m_closed lets it act just once.
    if (!closing_result || (threads_running() && !m_close_forced) || m_closed)
        return;
    m_closed = true;
    if (m_close_wait != nullptr)
        m_close_wait->stop();
    // The base version is named explicitly: this class's done() would return at once because the
    // closing result is already set.
    QDialog::done(*closing_result);
}

void ModelDialog::closeEvent(QCloseEvent* event)
{
    // Leads to done() through QDialog::reject(), so the window's close button takes the same path
    // as the cancel button.
    reject();
    // While a thread still runs the event is refused and the window stays; finish_close() closes
    // it later.
    if (threads_running() || quality_worker != nullptr)
        event->ignore();
    else
        event->accept();
}

void ModelDialog::detach_preview_thread()
{
    if (preview_thread == nullptr)
        return;
    // The member is cleared first, so threads_running() no longer counts this thread.
    PreviewThread* thread = std::exchange(preview_thread, nullptr);
    thread->disconnect(this);
    if (thread->isFinished()) {
        thread->deleteLater();
        return;
    }
    // Without a parent, a running thread is not destroyed together with the dialog.
    thread->setParent(nullptr);
    // The thread is its own receiver, so this connection still works after the dialog is gone.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

std::string ModelDialog::style_key() const
{
    // The word stored with the selected item, for example "hidden_lines", not its visible label.
    return render_mode->currentData().toString().toStdString();
}

}  // namespace korvex::three_d
