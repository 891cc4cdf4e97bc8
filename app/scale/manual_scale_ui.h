// app/scale/manual_scale_ui.h
// The free manual correction dialog: the group's views on one shared canvas framed by rulers, a view list, the
// naming and stretch panel and a tool bar; its loader thread; the per-view states it hands back when accepted.
#pragma once

#include "app/model/project.h"
#include "app/scale/manual_canvas.h"
#include "app/scale/manual_scale.h"
#include "app/three_d/preview_registry.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QToolBar;

namespace korvex::scale {

class Ruler;

// What one load delivers: a record per view, in the order of the views handed in.
struct LoadedCanvas {
    LoadedViews views;
};

// Loads the views for the canvas on its own thread, from copies made at construction. Sends `loaded` or `failed`
// at most once, nothing once cancelled; leaves the registry and deletes itself when its thread ends.
class LoadCanvasWorker : public three_d::RegisteredWorker {
    Q_OBJECT
public:
    // `requester` is only watched: its destruction cancels the load.
    LoadCanvasWorker(const model::Project& project, const std::vector<model::View>& views,
                     const model::Settings& settings, QObject* requester);

    const model::Project project;  // without undo history
    const std::vector<model::View> views;
    const model::Settings settings;

signals:
    void loaded(const korvex::scale::LoadedCanvas& data);
    void failed(const QString& text);

protected:
    void run() override;
};

class ManualScaleDialog : public QDialog {
    Q_OBJECT
public:
    // `views` must not be empty ("请先导入二维图纸或图片"); `active` picks the view to start with (default the
    // first); without `settings` the project's own are used. The loader is running when this returns.
    ManualScaleDialog(const model::Project& project, const std::vector<model::View>& views,
                      const std::optional<std::string>& active = std::nullopt,
                      const std::optional<model::Settings>& settings = std::nullopt, QWidget* parent = nullptr);

    void loaded(const LoadedCanvas& data);
    void failed(const QString& text);
    void finished_loading();
    void update_zoom();
    void from_list(QListWidgetItem* item);
    void sync_selected(const std::optional<std::string>& uid);
    void sync();
    void rename_selected(const QString& name);
    void set_mode(CanvasMode mode);
    void toggle_rulers(bool value);
    void toggle_guides(bool value);
    void toggle_snap(bool value);
    void set_ratio_lock(bool value);
    void from_spin(char axis, double value);
    void rotate(double angle);
    void reset_current();
    void lock_current();
    void set_reference();
    void opacity_changed(int value);
    void compare_before(bool value);
    void add_views();
    void show_help();
    StateList result_states() const;

    void accept() override;
    void done(int result) override;

    // The help text, lines joined by line feeds.
    static QString help_text();

    QPointer<LoadCanvasWorker> _worker;
    std::optional<int> _closing_result;
    bool _syncing = false;
    bool ready = false;
    std::string active_uid;

    ManualCanvas* canvas = nullptr;
    QToolBar* toolbar = nullptr;
    std::map<std::string, QAction*> actions;
    QLabel* instruction = nullptr;
    QLabel* count = nullptr;
    QListWidget* list = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    std::vector<Ruler*> rulers;
    QScrollArea* settings_scroll = nullptr;
    QLabel* current_name = nullptr;
    QButtonGroup* name_group = nullptr;
    std::vector<std::pair<QString, QPushButton*>> name_buttons;  // VIEW_TYPES order
    QDoubleSpinBox* width_spin = nullptr;
    QDoubleSpinBox* height_spin = nullptr;
    QCheckBox* ratio_lock = nullptr;
    QPushButton* left_rotate = nullptr;
    QPushButton* right_rotate = nullptr;
    QPushButton* reset_button = nullptr;
    QPushButton* lock_button = nullptr;
    QPushButton* reference_button = nullptr;
    QSlider* opacity = nullptr;
    QCheckBox* before = nullptr;
    QLabel* status = nullptr;
    QLabel* zoom = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* apply_button = nullptr;
    QTimer* _fit_timer = nullptr;
    // Bounds the wait for a loader that does not stop: the close then completes without it.
    QTimer* _close_timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* action(const std::string& key, const QString& text, const QString& glyph, std::function<void(bool)> fn,
                    const QString& tip, bool check = false);
    QWidget* build_view_panel();
    QWidget* build_centre();
    QScrollArea* build_side_panel();
    void complete_close();
};

}  // namespace korvex::scale

Q_DECLARE_METATYPE(korvex::scale::LoadedCanvas)
