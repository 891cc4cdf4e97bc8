// app/window/main_window.h
// The one main window: a frame of header, import cards, design bar, three panes and footer. Commands live in
// their own files; construction is split into small pane builders.
#pragma once

#include "app/extraction/extraction_notice.h"
#include "app/extraction/extraction_plans.h"
#include "app/model/project.h"
#include "app/three_d/main_preview.h"
#include "app/window/compact_layout.h"
#include "app/window/job_runner.h"

#include <QMainWindow>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QActionGroup;
class QAction;
class QButtonGroup;
class QComboBox;
class QFormLayout;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QCheckBox;
class QSpinBox;
class QVBoxLayout;

namespace korvex::shell {
class HelpDialog;
class ImportCard;
class InspectorSection;
class IconText;
class Switch;
class WindowStateController;
}  // namespace korvex::shell

namespace korvex::three_d {
struct ModelMesh;
}

namespace korvex::raster {
class BrushControls;
class ColorSelector;
}  // namespace korvex::raster

namespace korvex::canvas {
struct ImageBox;
}

namespace korvex::platform {
class BlockedCloseFilter;
}

namespace korvex::output {
class CanvasPanel;
class DesignBar;
class ExportNamingPanel;
class ViewList;
}  // namespace korvex::output

namespace korvex::window {

class Canvas;
using extraction::ExtractionNotices;
using extraction::ExtractionSignature;

// The login page of the national patent office's design-patent search service.
inline constexpr const char* DESIGN_SEARCH_URL = "https://pss-system.cponline.cnipa.gov.cn/conventionalSearch";

template <class T>
using Ordered = std::vector<std::pair<QString, T>>;  // keyed, in insertion order

class MainWindow : public QMainWindow, public three_d::PreviewHost {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    static const Ordered<QString>& TOOL_HINTS();

    // Jobs (the runner owns the worker, the dialog and the outcome report).
    void run_job(const QString& title, JobFunction fn, JobDone done, bool cancellable = true);
    bool busy() const { return jobs->busy; }

    // Project commands.
    void undo();
    void redo();
    void save_project();
    void open_project();
    // Installs a project read by the open job.
    void open_done(model::Project loaded);
    // Whether the project holds views and anything it did not hold when it was last opened, saved or made:
    // pending inspector edits are committed first. Refused imports, cancelled dialogs and browsing change nothing.
    bool unsaved_changes();

    // Help menu and support commands.
    void help();
    void manage_cache();
    void check_updates();
    void feedback();
    void about();
    void open_design_search();
    void website();
    void logs();

    // Layout.
    void update_compact_layout();
    void fit_narrow_split();
    void sync_theme_menu(const QString& theme_id);

    // ---- View list: rebuild, list operations, renaming (view_list_commands.cpp) ----
    void refresh();
    model::View* active() override;
    // What a command on the current view starts with: none while a job runs or without a current view; else the
    // pending inspector edits are committed first.
    const model::View* command_view();
    // The views of `current`'s product group that the scale commands work on: no model views, no source pages.
    std::vector<const model::View*> group_2d_views(const model::View& current) const;
    void selection(QListWidgetItem* item, QListWidgetItem* previous);
    void delete_current();  // the "删除当前" button
    void delete_selected();
    void duplicate();
    void reorder();
    void item_changed(QListWidgetItem* item);
    void prompt_rename(const QString& uid);
    void rename_view(const QString& name, std::optional<QString> uid = std::nullopt);
    // (view list section end)

    // ---- Current view display and thumbnails (current_view.cpp) ----
    void show_current();
    void display_preview(const cv::Mat& im, const model::View& view) override;
    void update_thumbnail(const model::View& v);
    void install_thumbnail(const QString& uid, const cv::Mat& im) override;
    // What the background previews read and write (current_view.cpp).
    model::Project* preview_project() override { return project.get(); }
    bool showing_original() override { return display_original; }
    QString canvas_tool() override;
    bool canvas_empty() override;
    void set_caption(const QString& text, const std::optional<QString>& tooltip) override;
    void set_status(const QString& text) override;
    void set_display(bool original);
    QToolButton* source_details = nullptr;  // shows or hides `info`
    QTextEdit* info = nullptr;               // source details of the current view
    // (current view section end)

    // ---- Control synchronisation, inspector commits, members, extraction notices (control_sync.cpp) ----
    void sync_controls();
    void sync_selection_controls();
    void set_tool(const QString& mode);
    void confirm_selection();
    void cancel_selection();
    void select_all(bool checked);
    void commit_view(bool rebuild = true, bool line_group = false);
    void apply();
    void line_changed();
    void reset();
    void sync_member_combo();
    void assign_current_member();
    void sync_extraction_notice();
    void dismiss_extraction_notice();
    void review_extraction_scale();
    // (control section end)

    // ---- Imports (import_commands.cpp) ----
    // Paths here are path texts (path_texts.h), so that a name that is not UTF-8 reaches the reader whole.
    void import_paths(const QString& kind, const QStringList& paths);
    void choose_any();
    void choose(const QString& kind);
    void import_files(const QStringList& files);
    void add(std::vector<model::View> views, std::optional<QStringList> source_paths = std::nullopt,
             std::optional<QString> target_member = std::nullopt, std::optional<QString> target_group = std::nullopt);
    // ---- Model commands (model_commands.cpp) ----
    // Opens the 3D editing of a model (`path`, a path text) and generates its views; `selection` may hold a saved
    // "editor_state", `source_view` is the view the user came back from.
    void edit_model(const three_d::ModelMesh& mesh, const QString& path,
                    const std::optional<model::Json>& selection = std::nullopt,
                    const std::optional<model::View>& source_view = std::nullopt);
    void return_to_model();  // "返回三维编辑"
    // One more perspective view of the current model view, turned in the dialog; reached from no control.
    void extra_angle();
    void extra_angle_loaded(const three_d::ModelMesh& mesh, const QString& path, const model::View& source);
    // (import section end)

    // ---- Export command, export settings, output size caption (export_command.cpp) ----
    void export_command();  // the export button
    // The output size rule of the active view's group, chosen in its dialog; one undo step when changed.
    void edit_output_size();
    void sync_export_checks();
    model::Settings current_settings(std::optional<std::vector<std::string>> outputs = std::nullopt);
    void apply_settings(model::Settings settings);
    model::Settings preview_settings() override;
    void dimension_changed(const QString& axis, int value);
    void dimension_lock_changed(bool locked);
    void canvas_settings_changed();
    void show_size_hint(bool limited = false);
    void request_output_caption();
    void update_output_caption();
    void show_output_size(QSize size, const model::Settings& settings) override;
    void export_done(const std::any& result);  // the export job's completion: an output::ExportResult
    // (export section end)

    // ---- Image backgrounds, CAD line width, short description (inspector_settings.cpp) ----
    void background_changed();
    void image_export_color_changed(const QString& key);
    void sample_image_background();
    void sync_cad_line_width();
    void change_cad_line_width();
    void load_brief(std::optional<QString> group = std::nullopt);
    void brief_changed(std::optional<QString> changed_key = std::nullopt);
    void edit_full_brief();
    void show_product_name_note();
    // The four clause fields of the "简要说明" tab, in clause order (QLineEdit or QTextEdit).
    Ordered<QWidget*> brief_fields;
    // Builds the CAD line-width job from deep copies of the targets and the preset key; the job returns
    // sources::LineWidthUpdates. Tests put a renderer of their own in its place.
    std::function<JobFunction(std::vector<model::View> targets, std::string key)> _cad_line_job;
    // (inspector settings section end)

    // ---- Photo commands: local repair, background removal, perspective (photo_commands.cpp) ----
    void repair_view();
    void background();
    void perspective();
    // (photo commands section end)

    // ---- Mask, rotation, crop and region cut-out commands (canvas_commands.cpp) ----
    // Stores a finished brush stroke as one edit step of the current view.
    void mask_save(const cv::Mat& mask);
    // Turns the current view by `delta` degrees (counter-clockwise), or back to its source's orientation.
    void rotate_view(std::optional<double> delta);
    // A confirmed frame: crops in the crop tool, cuts out a new view in the region tool.
    void region(const canvas::ImageBox& box);
    void make_regions(const model::View& v, const std::vector<canvas::ImageBox>& boxes);
    // (canvas commands section end)

    // ---- Automatic view extraction (extraction_commands.cpp) ----
    // "自动提取视图": analyses the current view and the other selected 2D pages, then reviews the plans.
    void split_regions();
    // The review of the analysed plans; an accepted review makes and commits the views.
    void reviewed(std::vector<extraction::ExtractionPlan> plans);
    // (extraction section end)

    // ---- Scale review of the current view's product group (scale_commands.cpp) ----
    // Opens the automatic scale review on the group's 2D views; an accepted review is one undo step.
    void review_scale();
    void repair_proportion();
    // "手动比例校正": the group's 2D views in the manual dialog, then one undoable correction job
    // (manual_scale_commands.cpp).
    void correct_aspect();
    // (scale commands section end)

    bool eventFilter(QObject* obj, QEvent* event) override;

    // State.
    std::unique_ptr<model::Project> project;
    bool loading = false;
    std::optional<QString> current_uid;
    bool display_original = false;
    bool _syncing = false;
    QTimer* _edit_timer = nullptr;
    QTimer* _output_caption_timer = nullptr;
    std::map<QString, QString> _output_caption_cache;
    std::optional<QString> _output_caption_key;
    std::optional<QSize> _current_image_size;
    three_d::MainPreviewController* _main_preview = nullptr;
    QTimer* _compact_timer = nullptr;
    shell::HelpDialog* _help_dialog = nullptr;
    std::unique_ptr<ExtractionNotices> _extraction_notices;
    std::optional<EditorState> _compact;
    bool _compact_exists = false;  // set by the final steps of construction; resizes before it change nothing
    std::optional<bool> _small_workspace;
    std::optional<std::array<int, 3>> _normal_split_sizes;
    std::unique_ptr<shell::WindowStateController> _window_state;
    JobRunner* jobs = nullptr;
    std::unique_ptr<platform::BlockedCloseFilter> _close_requests;
    bool _close_answering = false;  // a box of closeEvent is open
    // The project's content when it was last opened, saved or made, which unsaved_changes compares against.
    struct SavedContent {
        model::UndoSnapshot state;
        std::optional<model::Settings> settings;  // none when the settings panel held no valid settings
    };
    SavedContent _saved;
    SavedContent saved_content();

    // Frame.
    QWidget* root = nullptr;
    QVBoxLayout* root_layout = nullptr;
    QSplitter* split = nullptr;
    QLabel* website_label = nullptr;
    QLabel* status = nullptr;
    QPushButton* export_button = nullptr;

    // Header.
    Ordered<QToolButton*> header_actions;
    QToolButton* search_button = nullptr;
    QToolButton* help_button = nullptr;
    QMenu* help_menu = nullptr;
    QMenu* theme_menu = nullptr;
    QAction* theme_action = nullptr;
    QActionGroup* theme_group = nullptr;
    Ordered<QAction*> theme_actions;

    // Import cards and design bar.
    Ordered<shell::ImportCard*> import_cards;
    output::DesignBar* design_bar = nullptr;

    // View list pane.
    QScrollArea* left_scroll = nullptr;
    QWidget* left_panel = nullptr;
    QLabel* count = nullptr;
    shell::IconText* group_heading = nullptr;
    output::ViewList* list = nullptr;
    QGridLayout* left_actions = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* select_none_button = nullptr;
    QPushButton* delete_current_button = nullptr;
    QPushButton* duplicate_button = nullptr;
    QPushButton* delete_selected_button = nullptr;

    // Editor pane.
    QWidget* editor_panel = nullptr;
    QButtonGroup* preview_group = nullptr;
    std::map<bool, QPushButton*> preview_buttons;
    QPushButton* fit_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QWidget* toolstrip = nullptr;
    QGridLayout* tool_layout = nullptr;
    QButtonGroup* tool_group = nullptr;
    Ordered<QPushButton*> tool_buttons;
    Ordered<QString> tool_names;
    QPushButton* repair_button = nullptr;
    QScrollArea* toolscroll = nullptr;
    QFrame* extraction_notice = nullptr;
    QLabel* extraction_notice_text = nullptr;
    QPushButton* extraction_review_button = nullptr;
    QToolButton* extraction_dismiss_button = nullptr;
    QWidget* selection_bar = nullptr;
    QGridLayout* selection_layout = nullptr;
    QLabel* selection_note = nullptr;
    QPushButton* selection_redraw = nullptr;
    QPushButton* selection_cancel = nullptr;
    QPushButton* selection_confirm = nullptr;
    raster::BrushControls* brush_controls = nullptr;
    QLabel* tool_hint = nullptr;
    Canvas* canvas = nullptr;
    QStackedWidget* canvas_stack = nullptr;
    QWidget* empty_canvas = nullptr;
    QLabel* empty_mark = nullptr;
    QLabel* empty_title = nullptr;
    QLabel* empty_hint = nullptr;
    QPushButton* empty_choose = nullptr;
    QPushButton* empty_undo = nullptr;
    QLabel* caption = nullptr;

    // Inspector.
    QTabWidget* inspector = nullptr;
    QWidget* inspector_empty = nullptr;
    shell::InspectorSection* view_settings = nullptr;
    QFormLayout* view_form = nullptr;
    QButtonGroup* name_group = nullptr;
    Ordered<QPushButton*> name_buttons;
    QLabel* current_name_label = nullptr;
    QLineEdit* group = nullptr;
    QComboBox* member_combo = nullptr;
    shell::Switch* line = nullptr;
    QWidget* line_row = nullptr;
    QComboBox* cad_line_width = nullptr;
    Ordered<QPushButton*> rotation_buttons;
    shell::InspectorSection* model_settings = nullptr;
    QPushButton* return_model_button = nullptr;
    shell::InspectorSection* organize_settings = nullptr;
    Ordered<QPushButton*> organize_buttons;
    shell::InspectorSection* image_background_settings = nullptr;
    raster::ColorSelector* export_color = nullptr;
    shell::InspectorSection* background_settings = nullptr;
    QComboBox* step_background = nullptr;
    QLineEdit* product_name = nullptr;
    // Under the product name while the automatic rule chose it: a product group's name is a guess to check.
    QLabel* product_name_note = nullptr;
    QTextEdit* design_points = nullptr;
    QTextEdit* use = nullptr;
    QLineEdit* representative = nullptr;
    QPushButton* full_brief_button = nullptr;
    QSpinBox* margin = nullptr;
    QSpinBox* maxw = nullptr;
    QSpinBox* maxh = nullptr;
    QCheckBox* lock_dimensions = nullptr;
    double _size_ratio = 1.0;
    QLabel* size_hint = nullptr;
    output::CanvasPanel* canvas_options = nullptr;
    output::ExportNamingPanel* export_naming = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_header();
    void build_import_row();
    void build_view_list_pane();
    void build_editor_pane();
    QHBoxLayout* build_editor_toolbar();
    QWidget* build_empty_page();
    void build_inspector();
    // A new inspector tab titled `title` (a scrolling page) and the layout its content goes into.
    QVBoxLayout* inspector_page(const QString& title);
    // A new inspector section with the icon of its title, added to `parent`.
    shell::InspectorSection* inspector_section(const QString& title, QVBoxLayout* parent);
    void build_view_settings_page(QVBoxLayout* column);
    // The brief tab, then the source details that close the view settings page.
    void build_brief_page(QVBoxLayout* column, QVBoxLayout* view_column);
    void build_export_page(QVBoxLayout* column);
    void build_footer();
    void apply_workspace(bool narrow, std::optional<bool> previous);
    void apply_editor(const EditorState& state);
};

// The heading label of an import card: its first QLabel descendant whose `role` is "cardTitle".
QLabel* card_heading(QWidget* card);

}  // namespace korvex::window
