// The model dialog's live side: preview requests and the one render thread, parts and appearance, orientation,
// the perspective camera and the editor record.
#include "app/three_d/model_dialog.h"

#include "app/model/ids.h"
#include "app/shell/theme_widgets.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_state.h"
#include "app/three_d/part_panel.h"
#include "app/three_d/six_view_panel.h"
#include "app/three_d/step.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace korvex::three_d {

using model::Json;

namespace {

// Software renders come in three sizes, each costing more pixels: 93,600 during a drag, 252,000
// for the fast quality and 700,000 otherwise. start_preview picks one when a render starts, not
// when it is requested.
const cv::Size DRAG_PREVIEW(360, 260);
const cv::Size FAST_PREVIEW(600, 420);
const cv::Size FINE_PREVIEW(1000, 700);

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// ---- Preview requests -----------------------------------------------------------------------------------------

void ModelDialog::set_preview_buttons(bool enabled)
{
    generate_button->setEnabled(enabled);
    single_add_button->setEnabled(enabled);
    adopt_button->setEnabled(enabled);
}

// Makes whatever is rendering or waiting stale by raising the revision, and takes back the
// acknowledgement along with the buttons. The buttons come back once a frame with the current
// revision has been shown, through finish_preview or gpu_frame_ready.
void ModelDialog::invalidate_preview()
{
    timer->stop();
    pending.reset();
    ++revision;
    valid = false;
    ack->setChecked(false);
    set_preview_buttons(false);
}

// Entry point for each change of camera or mesh. Afterwards `valid` says that the camera is
// usable, not that its picture is on screen; for that, shown_revision must equal revision as well.
void ModelDialog::request_preview(const cv::Vec3d& f, const cv::Vec3d& u)
{
    if (closing_result)
        return;
    invalidate_preview();
    try {
        // Called for its exception alone: a front and up that span no basis end here. view_front
        // and view_up then keep the last good camera, while the raised revision still makes a
        // running render stale.
        basis(f, u);
    } catch (const UserError& e) {
        preview_status->setText(QString("方向未更新：%1，请选择不同坐标轴。").arg(QString::fromUtf8(e.what())));
        return;
    }
    valid = true;
    view_front = f;
    view_up = u;
    preview->set_camera(f, u, revision);
    preview_status->setText("正在更新预览…");
    // An accelerated viewport draws the frame itself and reports through gpu_frame_ready, so no
    // software render is queued.
    if (preview->accelerated())
        return;
    pending = PreviewRequest{revision, f, u};
    // Each request stops the timer and starts it anew, so of several made within 250 ms just the
    // last is rendered. A drag uses 0 ms to keep the picture following the mouse.
    timer->start(preview->dragging() ? 0 : 250);
}

void ModelDialog::start_preview()
{
    // One render runs at a time. When one is busy the request stays in `pending`, where a newer
    // one replaces it, and finish_preview sets the timer going again.
    if (closing_result || preview_thread != nullptr || !pending)
        return;
    const PreviewRequest request = *std::exchange(pending, std::nullopt);
    const cv::Size size = preview->dragging()                                 ? DRAG_PREVIEW
                          : quality_combo->currentData().toString() == "fast" ? FAST_PREVIEW
                                                                              : FINE_PREVIEW;
    // The renderer sends a display mesh with translucent parts to the translucent path itself.
    preview_thread = new PreviewThread(render, display_mesh, request, this, size);
    ++preview_renders;
    // The queued connection brings the handler to the dialog's thread, where widgets may be
    // touched.
    connect(
        preview_thread, &QThread::finished, this, [this] { guarded([&] { finish_preview(); }); },
        Qt::QueuedConnection);
    preview_thread->start();
}

void ModelDialog::finish_preview()
{
    if (QThread::currentThread() != qApp->thread())
        throw ProgrammingError("ModelDialog::finish_preview: called off the GUI thread");
    if (preview_thread == nullptr)
        return;
    // The finished signal is emitted from the thread just before it ends, so it is joined before
    // its result is read and the object given up.
    preview_thread->wait();
    PreviewThread* thread = std::exchange(preview_thread, nullptr);
    // While closing, the picture is dropped and finish_close takes over.
    if (closing_result) {
        thread->deleteLater();
        finish_close();
        return;
    }
    const bool software = !preview->accelerated();
    if (software && preview->dragging() && valid && thread->error().empty())
        preview->show_image(thread->image());  // drag feedback, whatever it was rendered for
    // Only the newest request may enable the buttons. If revision 7 was rendering when the user
    // turned the model to revision 8, tag 7 fails this test, and the buttons stay off until 8 is
    // shown.
    if (software && thread->request().tag == revision && valid) {
        if (!thread->error().empty()) {
            valid = false;
            preview_status->setText(QString::fromStdString(preview_failure_text(thread->error())));
        } else {
            preview->show_image(thread->image());
            shown_revision = int(thread->request().tag);
            set_preview_buttons(true);
            show_preview_status();
        }
    }
    thread->deleteLater();
    // A request that arrived during the render may have used up its timer while start_preview
    // refused it, so it is started again here. A timer still running keeps its delay.
    if (pending && !timer->isActive())
        timer->start(0);
}

// The accelerated counterpart of finish_preview's success branch. Frames of an older revision are
// ignored, and a repeated frame of the current one changes nothing further.
void ModelDialog::gpu_frame_ready(int frame_revision)
{
    if (closing_result || !preview->accelerated())
        return;
    if (frame_revision != revision || !valid)
        return;
    shown_revision = frame_revision;
    set_preview_buttons(true);
    show_preview_status();
}

// The same camera is requested again because the two ways of drawing report differently: a request
// made while accelerated left nothing in `pending` for the software renderer.
void ModelDialog::preview_backend_changed()
{
    if (!closing_result)
        request_preview(view_front, view_up);
}

void ModelDialog::show_preview_status()
{
    // The order of the cases matters: an unconfirmed perspective angle is reported before a saved
    // or default one, and outside perspective editing it also hides the message about the main
    // view.
    const bool draft_pending = isometric_pending();
    QString text;
    if (isometric.editing && draft_pending)
        text = "角度未确认，请点击“设为立体图”；其他六视图保持不变。";
    else if (isometric.editing && isometric.custom)
        text = "已保存立体图角度；其他六视图保持不变。";
    else if (isometric.editing)
        text = "当前为默认立体图角度；可中键旋转后设为立体图。";
    else if (draft_pending)
        text = "立体图角度尚未确认；点击底部立体图继续调整。";
    else if (close_vectors(base_front, view_front) && close_vectors(base_up, view_up))
        text = "当前观察方向已设为主视图；可在下方核对六视图。";
    else
        text = "当前观察已改变；如需更改主视图，请点击“设为主视图”。";
    if (!preview->backend_note().isEmpty()) {
        preview_status->setToolTip(preview->backend_note());
        if (!preview->accelerated())
            text += " · 兼容预览";
    }
    preview_status->setText(text);
}

// ---- Parts and appearance -------------------------------------------------------------------------------------

void ModelDialog::schedule_parts(bool geometry, bool appearance)
{
    if (closing_result)
        return;
    parts_dirty = parts_dirty || geometry;
    appearance_dirty = appearance_dirty || appearance;
    parts_timer->start();
    invalidate_preview();
    if (geometry || appearance) {
        // The thumbnails never show the selection tint, so only real changes stop them.
        six_views->timer->stop();
        six_views->pending.reset();
        ++six_views->revision;
        // The interruption is a request, not a wait. The raised panel revision already marks that
        // thread's work as old.
        if (six_views->thread != nullptr)
            six_views->thread->requestInterruption();
    }
    preview_status->setText("正在更新零件显示…");
}

void ModelDialog::flush_parts()
{
    if (closing_result)
        return;
    // Both flags are cleared before the work starts, so a failure is reported once and not
    // repeated by the next flush.
    const bool geometry = std::exchange(parts_dirty, false);
    const bool appearance = std::exchange(appearance_dirty, false);
    try {
        if (geometry) {
            rebuild_parts();
        } else {
            highlight_parts();
            if (appearance)
                update_six_views();
        }
    } catch (const std::exception& e) {
        // If select_parts throws, `mesh` has not been assigned and still holds the previous
        // choice, so the panel is filled again from it.
        parts_panel->populate(full_mesh, mesh.selected_part_ids);
        // Said after the request, whose own "正在更新预览…" would hide it at once; the panel keeps it.
        request_preview(view_front, view_up);
        const QString refusal = "零件显示未更改：" + QString::fromUtf8(e.what());
        preview_status->setText(refusal);
        parts_panel->update_status(refusal);
    }
}

// Cuts `mesh` out of full_mesh by the panel's visible parts, then refreshes the tinted preview and
// the thumbnails. A full mesh without vertices is taken over whole, and the part counts are left
// as they were.
void ModelDialog::rebuild_parts()
{
    if (!full_mesh.vertices.empty()) {
        mesh = select_parts(full_mesh, parts_panel->visible_ids(), &selection_cache);
        const QLocale grouped(QLocale::English, QLocale::UnitedStates);
        model_info->setText(QString("显示 %1 / %2 个零件 · %3 个三角面 · 正式出图仅包含当前显示零件")
                                .arg(mesh.selected_part_ids ? mesh.selected_part_ids->size() : 0)
                                .arg(mesh.parts.size())
                                .arg(grouped.toString(mesh.triangle_count())));
    } else {
        mesh = full_mesh;
    }
    highlight_parts();
    update_six_views();
}

void ModelDialog::highlight_parts()
{
    parts_panel->sync_appearance_controls(mesh.render_style.value_or("shaded"));
    // A new mesh is built instead of changing the old one, because a running render may still
    // share it.
    display_mesh = std::make_shared<const ModelMesh>(
        preview_appearance(mesh, parts_panel->preview_overrides, parts_panel->selected_ids(), &appearance_cache));
    preview->set_mesh(*display_mesh);
    request_preview(view_front, view_up);
}

ModelMesh ModelDialog::output_mesh()
{
    return snapshot(mesh, parts_panel->preview_overrides, &appearance_cache);
}

// Changes full_mesh alone. `mesh` keeps the old colours until the caller runs rebuild_parts, as
// the three callers below do.
void ModelDialog::restyle(std::optional<std::uint64_t> seed)
{
    full_mesh = with_appearance(full_mesh, style_key(), seed);
    // Cut meshes are keyed by geometry alone, so they would bring back the old colours.
    selection_cache = SelectionCache{};
}

void ModelDialog::appearance_changed()
{
    // Passing the present seed keeps a random palette when just the style changes; random_colors
    // supplies a new seed and restore_colors none.
    restyle(full_mesh.color_seed);
    rebuild_parts();
}

void ModelDialog::random_colors()
{
    // Twelve hexadecimal digits are at most 48 bits, so the number fits the 64-bit seed.
    const std::uint64_t seed = std::stoull(model::token().substr(0, 12), nullptr, 16);
    restyle(seed);
    color_status->setText("零件随机配色");
    rebuild_parts();
}

void ModelDialog::restore_colors()
{
    restyle(std::nullopt);
    color_status->setText(full_mesh.missing_color > 0 ? "模型原色（缺色处使用显示色）" : "模型原色");
    rebuild_parts();
}

void ModelDialog::toggle_parts(bool visible)
{
    parts_panel->setVisible(visible);
    QTimer::singleShot(0, preview, &ModelViewport::fit);  // after the layout has resized the viewport
}

// ---- Orientation ----------------------------------------------------------------------------------------------

void ModelDialog::turn_model(std::string_view direction)
{
    // Turns are ignored between schedule_parts and the flush, and after a refused direction or
    // failed render, when no valid camera is set.
    if (!valid)
        return;
    const Camera turned = quarter_turn(view_front, view_up, direction);
    mouse_orbit(turned.first, turned.second, true);
}

void ModelDialog::update_view()
{
    mode = "axes";
    custom_orientation = false;
    front = axis_vector(fc->currentText().toStdString());
    up = axis_vector(uc->currentText().toStdString());
    base_front = front;
    base_up = up;
    update_six_views();
    request_preview(front, up);
}

// Moves the observation camera and leaves base_front and base_up alone, so the main view does not
// change until set_orbit. While the perspective view is edited, the camera also becomes its draft,
// unless the caller passes false.
void ModelDialog::mouse_orbit(const cv::Vec3d& f, const cv::Vec3d& u, bool remember_isometric)
{
    mode = "orbit";
    if (isometric.editing && remember_isometric)
        isometric.draft = Camera{f, u};
    request_preview(f, u);
    if (isometric.editing) {
        six_views->highlight("立体");
        return;
    }
    const std::optional<std::string_view> lit = matching_view(base_front, base_up, f, u);
    six_views->highlight(lit ? qtext(*lit) : QString());
}

void ModelDialog::standard_view(const QString& name)
{
    const bool perspective = name == "立体";
    // The mode is set first because mouse_orbit reads isometric.editing. Passing false below keeps
    // a camera that is merely being shown from becoming a draft.
    set_isometric_mode(perspective);
    Camera camera;
    if (perspective)
        camera = isometric.draft ? *isometric.draft : isometric_camera();
    else
        camera = camera_for(standard_views(base_front, base_up), name.toStdString());
    mouse_orbit(camera.first, camera.second, false);
    preview->fit();
    six_views->highlight(name);
}

// A software drag ends on a 360 by 260 picture, so the same camera is requested once more to get
// the chosen quality.
void ModelDialog::finish_orbit()
{
    if (!preview->accelerated() && !closing_result)
        request_preview(view_front, view_up);
}

void ModelDialog::set_orbit()
{
    if (isometric.editing) {
        set_isometric();
        return;
    }
    // A view can be adopted only once its own picture has been shown: with revision 12 requested
    // and 11 on screen, nothing happens.
    if (shown_revision != revision || !valid)
        return;
    front = view_front;
    up = view_up;
    base_front = front;
    base_up = up;
    custom_orientation = true;
    mode = "orbit";
    ack->setChecked(false);
    show_preview_status();
    update_six_views();
    six_views->highlight("主视");
}

void ModelDialog::update_six_views()
{
    if (mesh.vertices.empty())
        return;
    // Thumbnails are made from output_mesh, not display_mesh, so the selection tint stays out of
    // them.
    six_views->request(render, std::make_shared<const ModelMesh>(output_mesh()), base_front, base_up,
                       isometric_camera());
}

// ---- The perspective camera -----------------------------------------------------------------------------------

Camera ModelDialog::isometric_camera() const
{
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return three_d::isometric_camera(isometric, base_front, base_up);
}

bool ModelDialog::isometric_pending() const
{
    return three_d::isometric_pending(isometric, base_front, base_up);
}

void ModelDialog::set_isometric_mode(bool enabled)
{
    isometric.editing = enabled;
    const IsometricModeTexts texts = isometric_mode_texts(enabled);
    orientation_title->setText(texts.orientation_title);
    orientation_hint->setText(texts.orientation_hint);
    observation_title->setText(texts.observation_title);
    adopt_button->setText(texts.adopt);
    adopt_button->setAccessibleName(texts.adopt);
    reset_isometric_button->setVisible(texts.reset_visible);
    direction_tooltips(turn_buttons, texts.adopt);
}

void ModelDialog::set_isometric()
{
    if (shown_revision != revision || !valid)
        return;
    // Only the perspective camera is adopted; base_front and base_up stay, so the other six views
    // keep their directions.
    adopt_isometric(isometric, Camera{view_front, view_up});
    ack->setChecked(false);
    update_six_views();
    six_views->highlight("立体");
    show_preview_status();
}

void ModelDialog::reset_isometric()
{
    three_d::reset_isometric(isometric);
    standard_view("立体");
    ack->setChecked(false);
    update_six_views();
}

// ---- The editor record ----------------------------------------------------------------------------------------

Json ModelDialog::editor_state()
{
    DialogSettings s;
    s.base_front = base_front;
    s.base_up = base_up;
    s.view_front = view_front;
    s.view_up = view_up;
    s.axes_front = fc->currentText().toStdString();
    s.axes_up = uc->currentText().toStdString();
    s.mode = mode;
    s.custom_orientation = custom_orientation;
    s.parts_expanded = parts_toggle->isChecked();
    s.preview_quality = quality_combo->currentData().toString().toStdString();
    s.visibility_action = parts_panel->visibility_action;
    s.isometric = isometric;
    return three_d::editor_state(output_mesh(), s);
}

void ModelDialog::restore_editor_state(const Json& state)
{
    DialogSettings current;
    current.axes_front = fc->currentText().toStdString();
    current.axes_up = uc->currentText().toStdString();
    const DialogSettings s = settings_from_record(state, current);
    front = base_front = s.base_front;
    up = base_up = s.base_up;
    isometric = s.isometric;
    // An unconfirmed angle is not carried over from the record.
    isometric.draft.reset();
    set_isometric_mode(s.isometric.editing);
    for (auto [combo, text] : {std::pair{fc, s.axes_front}, std::pair{uc, s.axes_up}}) {
        // Signals are blocked so that filling the combos cannot replace the orientation just
        // restored. A text the combo does not contain leaves its choice as it is.
        const QSignalBlocker block(combo);
        const int index = combo->findText(QString::fromStdString(text));
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
    custom_orientation = s.custom_orientation;
    mode = s.mode;
    parts_toggle->setChecked(s.parts_expanded);
    // Requested directly, since mouse_orbit would overwrite the restored mode with "orbit". The
    // saved observation camera may differ from the main view.
    request_preview(s.view_front, s.view_up);
    update_six_views();
    if (isometric.editing)
        six_views->highlight("立体");
}

}  // namespace korvex::three_d
