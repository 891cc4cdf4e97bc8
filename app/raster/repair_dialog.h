// app/raster/repair_dialog.h
// The modal "局部修补" dialog: repairs the colours of one view's picture inside its crop box with the repair canvas
// and hands back a full-size image, with the automatic repair running on a thread of its own.
#pragma once

#include "app/model/view.h"
#include "app/raster/raster_job.h"
#include "app/raster/repair_canvas.h"

#include <QDialog>
#include <QThread>

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace korvex::raster {

class BrushControls;

// The status after an automatic repair that failed without a sentence of its own.
inline constexpr const char* REPAIR_FAILED = "自动修补未完成，请调整选区后重试。";

class RepairDialog : public QDialog {
    Q_OBJECT
public:
    explicit RepairDialog(const model::View& view, QWidget* parent = nullptr);

    void begin_color_pick();
    void begin_sample_pick();
    void show_color(const std::array<int, 3>& color);
    void toggle_pan(bool checked);
    // "color", "copy", "clone", "auto" (becomes "rect"), "rect" or "brush".
    void set_mode(const QString& mode);
    void sync();
    void compare(bool value);
    void reset_repairs();
    void start_auto();
    void receive(const cv::Mat& result);
    // Keeps the failure's sentence of ours, or REPAIR_FAILED for a failure without one (empty `sentence`).
    void failed(const QString& sentence);
    void finish_work();
    // Full-size RGBA with the repaired box on the stored alpha; empty when no colour changed.
    cv::Mat result_image() const;
    void accept_checked();
    void reject() override;

    cv::Mat full;
    cv::Mat original;
    cv::Rect box;
    cv::Mat initial;
    shell::JobThread* worker = nullptr;
    bool _busy = false;
    bool _closing = false;
    cv::Mat _result;
    std::optional<QString> _error;
    std::vector<QWidget*> controls;
    QButtonGroup* modes = nullptr;
    std::map<QString, QAbstractButton*> mode_buttons;
    std::map<QString, QAbstractButton*> selection_buttons;
    QButtonGroup* selection_group = nullptr;
    QPushButton* pick_color = nullptr;
    QLabel* color_swatch = nullptr;
    QLabel* color_text = nullptr;
    QPushButton* pick_sample = nullptr;
    BrushControls* brush_controls = nullptr;
    QSpinBox* diameter = nullptr;
    QPushButton* pan_button = nullptr;
    QPushButton* fit_button = nullptr;
    QPushButton* actual_size_button = nullptr;
    RepairCanvas* canvas = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* auto_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QPushButton* compare_button = nullptr;
    QLabel* status = nullptr;
    QPushButton* reset_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* apply_button = nullptr;
    QString _paint_mode = "rect";
    QTimer* _fit_timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace korvex::raster
