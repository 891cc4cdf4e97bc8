// app/raster/perspective_dialog.h
// The perspective correction dialog: four numbered corners on the view's image, the face's width-to-height ratio
// estimated or typed in, a live corrected preview, rulers and reference lines on both sides. It changes neither
// the view nor the project; its opener reads `reset_requested` and `result_record` after an accepted end.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <QDialog>
#include <QPointF>

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;

namespace korvex::raster {

class PerspectiveGuides;
class PhotoCanvas;
struct ReferenceLine;

// One four-corner correction, corners in pixels of the image it was made on.
struct PerspectiveRecord {
    std::vector<std::vector<double>> points;  // top-left, top-right, bottom-right, bottom-left
    double ratio = 1.0;                       // width / height of the corrected face
    std::string ratio_source;                 // "estimated" from the corners or "actual" from typed sizes
};

// {"points": [[x, y], ...], "ratio": r, "ratio_source": "..."}: the details of the edit step "透视校正".
model::Json record_json(const PerspectiveRecord& record);

// The start corners: the inclusive corners of the box of non-transparent pixels, the whole image without any.
//   transparent but for (10, 20) up to (110, 70) -> (10, 20), (109, 20), (109, 69), (10, 69)
std::vector<QPointF> default_corners(const cv::Mat& rgba);

// The preview's reduction: the longer side at most 1400, sides rounded half to even and at least 1.
//   2800 x 1401 -> 0.5, 1400 x 700
double preview_factor(cv::Size source);
cv::Size preview_size(cv::Size source);

// Whether the view has a correction that "撤回上次校正" can take back: its last edit step is one, or, without
// steps, its meta holds a non-empty "perspective".
bool can_remove_correction(const model::View& view);

// "源图 2 · 结果 1 · 源图 Y 12.3px"; `selected` is the active side's visible selection, if any.
QString guide_summary(std::size_t left_count, std::size_t right_count, bool active_is_left,
                      const ReferenceLine* selected);

class PerspectiveDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the view's working image; a failure to read it is the caller's.
    explicit PerspectiveDialog(const model::View& view, QWidget* parent = nullptr);
    ~PerspectiveDialog() override;

    PerspectiveRecord record() const;
    void update_preview();
    void schedule();
    void mode_changed();
    void reset_corners();
    void fit();
    void zoom_actual();
    void activate_reference_guides(PerspectiveGuides* side);
    void show_reference_guides(bool value);
    void clear_reference_guides();
    void delete_selected_guide();
    void update_guide_controls();
    // "撤回上次校正": ends accepted with `reset_requested`, whatever the corners are.
    void clear();
    // Recomputes the preview, checks the correction on the full image, and ends accepted only when both pass.
    void accept() override;
    void done(int result) override;

    const model::View* view = nullptr;
    cv::Mat source;
    QPointF origin;
    bool reset_requested = false;
    std::optional<PerspectiveRecord> result_record;
    std::vector<QPointF> default_points;

    QComboBox* ratio_mode = nullptr;
    QDoubleSpinBox* width = nullptr;
    QDoubleSpinBox* height = nullptr;
    QPushButton* fit_button = nullptr;
    QPushButton* actual_button = nullptr;
    PhotoCanvas* left = nullptr;
    PhotoCanvas* right = nullptr;
    PerspectiveGuides* guides = nullptr;
    PerspectiveGuides* result_guides = nullptr;
    PerspectiveGuides* active_guides = nullptr;
    QPushButton* guide_visibility = nullptr;
    QPushButton* guide_delete = nullptr;
    QPushButton* guide_clear = nullptr;
    QLabel* guide_count = nullptr;
    QLabel* status = nullptr;
    QPushButton* reset_points = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* apply_button = nullptr;
    QTimer* timer = nullptr;

private:
    void build_ui(bool removable);
    void connect_signals();
    cv::Mat m_sample;  // the preview's reduced copy of `source`
};

}  // namespace korvex::raster
