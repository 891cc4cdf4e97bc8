// app/scale/scale_dialog.h
// The automatic scale review "自动比例校正": the group's views side by side at one display scale, their names,
// participation and factors, the group's output size and the stretch repair, all on copies until accepted.
#pragma once

#include "app/model/project.h"
#include "app/model/scale_diagnostics.h"
#include "app/model/scale_types.h"
#include "app/model/settings.h"
#include "app/model/view.h"

#include <QDialog>
#include <QSize>
#include <QStyledItemDelegate>
#include <QWidget>

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class QDialogButtonBox;

namespace korvex::shell {
class IconText;
}
namespace korvex::three_d {
class PreviewCache;
}

namespace korvex::scale {

class ScalePreviewWorker;
class ViewGrid;

// The group output size choice: keep the views' own size or fit the group to the output limit. A stored
// "multiply" record has no button; it shows on the "original" one until the user picks a mode.
class TableOutputControls : public QWidget {
    Q_OBJECT
public:
    // Fails as model::clean_size does; no `changed` is emitted.
    explicit TableOutputControls(const model::Json& value = model::Json());

    // A click: the record becomes {key, 1.0}, even on the checked button.
    void choose_mode(const std::string& key);
    // A copy of the stored record.
    model::Json value() const;
    // Cleans and stores, checking the matching button but leaving the labels; a rejected record changes
    // nothing and emits nothing.
    void set_value(const model::Json& value);

    std::map<std::string, QPushButton*> radios;  // "original", "fit"
    QButtonGroup* group = nullptr;
    shell::IconText* caption = nullptr;
    QGridLayout* button_grid = nullptr;

signals:
    void changed();

private:
    void check_mode();

    model::Json _value;
};

// The output-size cells of the dimension table: pixels on top, millimetres at the output dpi below, from a
// (width, height, dpi) list under Qt::UserRole; an empty value paints the item as usual.
class SidebarDimensionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ScaleDialog : public QDialog {
    Q_OBJECT
public:
    // `project` is kept, not copied, and must outlive the dialog; without one the dialog works on a project of
    // its own holding copies of `views`, whose work folder goes with the dialog. Needs at least one view.
    explicit ScaleDialog(const std::vector<model::View>& views, QWidget* parent = nullptr,
                         model::Project* project = nullptr,
                         const std::optional<model::Settings>& settings = std::nullopt);
    ~ScaleDialog() override;

    void select_view(int row);
    void table_selection_changed(int row);
    // Elides the current name at its right end to the label's width, so the label never asks for room.
    void fit_current_name();
    // The chosen group output size, a fresh copy.
    model::Json output_value() const;
    // uid -> factor of every checked row, in row order.
    model::Factors factors() const;
    // A private copy of the project holding the dialog's working views and chosen group size, with empty undo
    // lists, so that what is done to it never reaches the project's history.
    std::shared_ptr<model::Project> draft() const;
    // The draft with the trial factors written as verified scale evidence (two participating views or more) and
    // every view's dialog state; `view` is the draft's copy of the current row's view (row 0 without one).
    struct OutputDraft {
        std::shared_ptr<model::Project> project;
        model::View* view = nullptr;
    };
    OutputDraft output_draft() const;
    void preview();

    void show_notice(const QString& text, const std::optional<std::string>& warning_uid = std::nullopt);
    void clear_notice();

    // Fine adjustment of the selected row and the grid's animated transitions.
    void sync_fine_controls(int row);
    void fine_value_changed(double value);
    void fine_slider_changed(int position);
    // A released slider starts a due round at once instead of after the drag's longer pause.
    void flush_fine_adjust();
    void set_motion(bool checked);
    void animation_frame(const model::Factors& shown);
    void animation_finished();

    // Whole-dialog snapshots: capture, put back, and the two restore buttons.
    model::Json capture_state() const;
    void restore_state(const model::Json& state);
    void reset();
    void restore_before_round();
    // The export settings and the group output value a stretch was made under.
    model::Json stretch_context() const;
    // Whether the views, factors, reference, swaps and context are still exactly those the last stretch left.
    bool stretch_unchanged() const;

    // "自动校正": adopts the scale proposal of the checked views.
    void suggest();
    void rename_selected(const std::string& name);
    // uid -> current name of every view, in dialog order.
    model::Json names() const;
    void reference_changed();
    void comparison_changed();
    // Selects the view the current notice points at.
    void mark_warning();

    // The preview round trip: one background worker at a time, every result tagged with its revision.
    void request_dimensions();
    void update_output_summary();
    void receive_thumbnail(int revision, const QString& uid, const cv::Mat& image, QSize size);
    void receive_dimensions(int revision, const QString& uid, QSize before, QSize after);
    void preview_failed(int revision, const QString& error);
    void finish_preview();
    void update_ready_controls();
    // The current row's view (row 0 without one) as the export of its group writes it with the chosen group size
    // (after) and with the group's default size (before).
    struct OutputPair {
        model::View view;
        cv::Mat before;
        cv::Mat after;
    };
    OutputPair output_pair() const;
    // Before and after images of output_pair side by side; adopting accepts the dialog.
    void compare_output();

    // Card flags, the deviation column and the group's diagnosis note for `display_factors` (default: the
    // grid's moving factors while it animates, else the dialog's).
    void update_deviations(const std::optional<model::Factors>& display_factors = std::nullopt);
    // "比例拉伸修复": the whole group stretched along its product axes, on the dialog's copies.
    void repair_selected();

    void accept() override;
    // Writes the accepted review into `target` as one undo step: names, scale evidence, meta, angles,
    // confirmations and warnings of the dialog's views, and the group's output size.
    void apply_to_project(model::Project& target) const;

    void done(int result) override;

    // Working state.
    model::Project* project = nullptr;
    std::vector<model::View> views;
    model::Settings settings;
    bool _loading = true;
    ScalePreviewWorker* _worker = nullptr;
    int _revision = 0;
    bool _pending = false;
    std::optional<int> _closing_result;
    model::Swaps _axis_swaps;
    std::optional<model::Json> _round_snapshot;
    bool _motion = true;
    bool _slider_sync = false;
    int _selected_row = 0;
    std::optional<model::Json> _stretch_stamp;
    std::map<std::string, std::pair<QSize, QSize>> _dimension_cache;  // uid -> (before, after)
    std::shared_ptr<three_d::PreviewCache> _preview_cache;
    bool _ready = false;
    model::Json saved_review = model::Json::object();
    std::vector<QCheckBox*> checks;
    std::vector<QDoubleSpinBox*> spins;
    std::map<std::string, cv::Mat> cache;
    std::map<std::string, model::ContentSize> sizes;
    model::Factors initial;
    std::string note;
    std::optional<std::string> _warning_uid;
    model::Json _opening_snapshot;
    double _slider_min = 10;
    double _slider_max = 1000;
    std::optional<model::ScaleDiagnosis> _diagnostic;

    // Timers.
    QTimer* selection_fit_timer = nullptr;
    QTimer* output_timer = nullptr;

    // Header, reference and grid.
    QVBoxLayout* root = nullptr;
    QLabel* scope_note = nullptr;
    QComboBox* reference = nullptr;
    QPushButton* auto_button = nullptr;  // "自动校正"
    QPushButton* restore_round = nullptr;
    QPushButton* original = nullptr;
    ViewGrid* grid = nullptr;
    QComboBox* compare_axis = nullptr;
    QLabel* guide_note = nullptr;
    QLabel* diagnosis_note = nullptr;
    QScrollArea* preview_scroll = nullptr;
    QHBoxLayout* preview_row = nullptr;

    // Naming panel and fine adjustment.
    QFrame* naming_panel = nullptr;
    QVBoxLayout* naming_layout = nullptr;
    shell::IconText* current_title = nullptr;
    QLabel* current_name_label = nullptr;
    shell::IconText* naming_caption = nullptr;
    QButtonGroup* name_group = nullptr;
    std::map<std::string, QPushButton*> name_buttons;
    std::map<std::string, QString> view_glyphs;
    QPushButton* compare_button = nullptr;
    QCheckBox* motion_check = nullptr;
    QDoubleSpinBox* fine_spin = nullptr;
    QSlider* fine_slider = nullptr;
    QLabel* fine_range = nullptr;
    QLabel* basis_note = nullptr;
    QScrollArea* naming_scroll = nullptr;

    // Notice bar.
    QFrame* message_bar = nullptr;
    QLabel* message = nullptr;
    QPushButton* notice_action = nullptr;

    // Table and side column.
    QWidget* bottom_panel = nullptr;
    QVBoxLayout* bottom_layout = nullptr;
    shell::IconText* bottom_heading = nullptr;
    TableOutputControls* output_controls = nullptr;
    QTableWidget* table = nullptr;
    QLabel* output_summary = nullptr;
    QWidget* controls_panel = nullptr;
    QVBoxLayout* right_layout = nullptr;
    QPushButton* repair_button = nullptr;
    QLabel* limit_note = nullptr;
    QDialogButtonBox* bb = nullptr;
    QWidget* footer_actions = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_header(int opening_row);
    void build_grid();
    void build_naming();
    void build_notice();
    void build_table();
    void build_side_column();
    QString glyph_of(const std::string& name) const;
    // The reference selector's uid, none without a current entry.
    std::optional<std::string> reference_uid() const;

    std::unique_ptr<model::Project> m_own_project;
};

}  // namespace korvex::scale
