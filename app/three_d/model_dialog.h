// app/three_d/model_dialog.h
// The dialog in which a read model is turned to its front, its parts shown, hidden and coloured, its perspective
// view framed and its preview quality chosen, before the main window generates the views from what it hands over.
#pragma once

#include "app/model/strict_json.h"
#include "app/shell/job_thread.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/model_dialog_state.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_viewport.h"
#include "app/three_d/navigation.h"
#include "app/three_d/preview.h"
#include "app/three_d/turn_controls.h"

#include <QDialog>
#include <QThread>

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace korvex::model {
struct Project;
}
namespace korvex::shell {
class IconText;
class StableProgressDialog;
}  // namespace korvex::shell

namespace korvex::three_d {

class GenerationTarget;
class PartsPanel;
class SixViewPanel;

// Longest wait for the dialog's own preview render once it closes; a render still busy then finishes detached.
inline constexpr int PREVIEW_CLOSE_WAIT_MS = 3000;

struct ModelDialogOptions {
    bool single_view = false;  // one extra perspective view: no design-member target
    std::optional<std::filesystem::path> model_path;
    std::optional<model::Json> selection;  // a part selection record or a generated view's meta
    const model::Project* project = nullptr;
    // The page that shows software renders; none gives a plain image view.
    std::function<SoftwarePage(QWidget* parent)> software_page;
};

class ModelDialog : public QDialog {
    Q_OBJECT
public:
    ModelDialog(const ModelMesh& mesh, ModelDialogOptions options = {}, QWidget* parent = nullptr);
    ~ModelDialog() override;

    // ---- Results, read after an accepted exec() ----
    std::string output_kind = "all";  // "all" or "single"
    cv::Vec3d front{0, -1, 0}, up{0, 0, 1};
    cv::Vec3d view_front{0, -1, 0}, view_up{0, 0, 1};  // the camera of the newest valid preview request
    ModelMesh output_mesh();        // visible parts with their appearance, never tinted
    Camera isometric_camera() const;
    model::Json editor_state();
    GenerationTarget* generation_target = nullptr;

    // ---- Preview requests ----
    void request_preview(const cv::Vec3d& front, const cv::Vec3d& up);
    void start_preview();
    void finish_preview();
    void show_preview_status();
    void gpu_frame_ready(int revision);
    void preview_backend_changed();

    // ---- Parts and appearance ----
    void schedule_parts(bool geometry, bool appearance = false);
    void flush_parts();
    void rebuild_parts();
    void highlight_parts();
    void appearance_changed();
    void random_colors();
    void restore_colors();
    void toggle_parts(bool visible);

    // ---- Orientation and the perspective camera ----
    void turn_model(std::string_view direction);
    void update_view();
    void standard_view(const QString& name);
    void mouse_orbit(const cv::Vec3d& front, const cv::Vec3d& up, bool remember_isometric = true);
    void finish_orbit();
    void set_orbit();
    void update_six_views();
    bool isometric_pending() const;
    void set_isometric_mode(bool enabled);
    void set_isometric();
    void reset_isometric();
    void restore_editor_state(const model::Json& state);

    // ---- Accepting, closing, quality, layout ----
    void accept_checked(const std::string& kind = "all");
    void done(int result) override;
    void finish_close();
    void change_quality();
    void cancel_quality();
    void finish_quality();
    void apply_compact_model(bool compact);
    bool compact() const { return m_compact; }

    // ---- State ----
    std::optional<std::filesystem::path> model_path;
    model::Json editor_record;  // the saved record this dialog was opened with, or null
    ModelMesh mesh;             // the visible parts
    ModelMesh full_mesh;        // every part, styled
    std::shared_ptr<const ModelMesh> display_mesh;  // tinted and overridden; shared with the render thread
    PreviewRenderer render;
    cv::Vec3d base_front{0, -1, 0}, base_up{0, 0, 1};
    bool custom_orientation = false;
    std::string mode = "axes";
    IsometricChoice isometric;
    int revision = 0;
    int shown_revision = -1;
    bool valid = false;
    std::optional<PreviewRequest> pending;
    PreviewThread* preview_thread = nullptr;
    std::optional<int> closing_result;
    bool parts_dirty = false;
    bool appearance_dirty = false;
    AppearanceCache appearance_cache;
    SelectionCache selection_cache;  // a part hidden and shown again costs no second cut
    // Reads the model again at the other tessellation quality; its outcome arrives before it finishes.
    shell::JobThread* quality_worker = nullptr;
    std::optional<ModelMesh> quality_result;
    std::optional<std::string> quality_error;
    int preview_renders = 0;  // renders started, for the one-running-one-pending check

    // ---- Widgets ----
    QTimer* timer = nullptr;
    QTimer* parts_timer = nullptr;
    QScrollArea* body_scroll = nullptr;
    QVBoxLayout* model_body_layout = nullptr;
    shell::IconText* orientation_title = nullptr;
    QLabel* orientation_hint = nullptr;
    QPushButton* adopt_button = nullptr;
    QPushButton* reset_isometric_button = nullptr;
    TurnButtons turn_buttons;
    QComboBox* render_mode = nullptr;
    QPushButton* random_color_button = nullptr;
    QPushButton* restore_color_button = nullptr;
    QComboBox* quality_combo = nullptr;
    QLabel* precision_note = nullptr;
    QSplitter* model_splitter = nullptr;
    PartsPanel* parts_panel = nullptr;
    shell::IconText* observation_title = nullptr;
    QToolButton* parts_toggle = nullptr;
    QPushButton* fit_button = nullptr;
    ModelViewport* preview = nullptr;
    SixViewPanel* six_views = nullptr;
    QLabel* preview_status = nullptr;
    QLabel* model_info = nullptr;
    QLabel* note = nullptr;
    QWidget* model_footer = nullptr;
    QCheckBox* ack = nullptr;
    QPushButton* generate_button = nullptr;
    QPushButton* single_add_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QComboBox* fc = nullptr;
    QComboBox* uc = nullptr;
    QLabel* color_status = nullptr;
    shell::StableProgressDialog* quality_progress = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_ui(const ModelMesh& mesh, const ModelDialogOptions& options);
    QWidget* build_viewer(const ModelMesh& mesh, const ModelDialogOptions& options);
    void build_footer(const ModelDialogOptions& options);
    void restore_part_choice(const ModelMesh& mesh, const model::Json& source);
    void connect_signals();
    void fit_to_screen();
    void invalidate_preview();
    void set_preview_buttons(bool enabled);
    bool threads_running() const;
    void detach_preview_thread();
    std::string style_key() const;
    void restyle(std::optional<std::uint64_t> seed);  // the chosen style on the full mesh, with this palette

    bool m_compact = false;
    QTimer* m_close_wait = nullptr;
    bool m_close_forced = false;
    bool m_closed = false;
};

}  // namespace korvex::three_d
