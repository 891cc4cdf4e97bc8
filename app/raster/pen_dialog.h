// app/raster/pen_dialog.h
// "钢笔抠图": cuts one view's current picture free with editable polygon rings, an optional automatic contour
// proposal, a live cut-out preview, and a bounded undo. It never changes the view: after an accepted end its
// opener reads `result_mask` (CV_8UC1 of the picture's size, 255 kept).
#pragma once

#include "app/model/view.h"
#include "app/raster/pen_rings.h"
#include "app/raster/photo_ui.h"
#include "app/raster/repair_dialog.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace korvex::raster {

class ColorSelector;
class PenCanvas;

// One undo snapshot. The mask is shared: the dialog never draws into a stored mask, it assigns new ones.
struct PenState {
    cv::Mat base;
    std::vector<PenRing> rings;
    int action = 0;
};

class PenDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int HISTORY_LIMIT = 40;

    // Reads the view's working picture and whether it already carries a cut-out; keeps no reference to the view.
    explicit PenDialog(const model::View& view, QWidget* parent = nullptr);
    ~PenDialog() override;

    PenState state() const;
    void remember();
    // Records the state before the change, then refreshes the preview.
    void changed();
    void set_tool(const QString& mode);
    void background(const QString& key);
    void fit();
    void framed(const std::optional<PhotoBox>& box);
    void update_preview();
    void redraw();
    void continue_path();
    void undo();
    void resimplify();
    void busy(bool value);
    void auto_contour();
    void completed(const cv::Mat& mask);
    // `sentence`: the failure's sentence of ours, empty when it has none to show.
    void failed(const QString& sentence);
    void job_finished();
    void reject() override;
    void accept() override;

    cv::Mat source;  // RGBA, never changed
    cv::Mat base;    // the committed cut-out the rings act on
    cv::Mat result_mask;
    bool existing_cutout = false;
    cv::Mat auto_mask;  // empty: no automatic contour yet
    shell::JobThread* worker = nullptr;  // present while a job runs
    bool close_pending = false;
    bool had_closed = false;
    std::vector<PenState> history;  // oldest first
    std::optional<PenState> last_state;

    ColorSelector* palette = nullptr;
    std::map<QString, QPushButton*> tools;
    QPushButton* auto_button = nullptr;
    QSpinBox* simplify = nullptr;
    PenCanvas* left = nullptr;
    PhotoCanvas* right = nullptr;
    QComboBox* action = nullptr;
    QPushButton* continue_button = nullptr;
    QPushButton* redraw_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* fit_button = nullptr;
    QLabel* status = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* apply_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui(const QString& backdrop);
    void connect_signals();
    void set_action_quietly(int index);
};

}  // namespace korvex::raster
