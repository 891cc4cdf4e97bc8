// app/corrections/proportion_repair_ui.h
// The proportion repair dialog: the user names the view, the one direction that may change and the evidence;
// the dialog previews a repair or a restore and hands it back without touching the project.
#pragma once

#include "app/corrections/proportion_repair.h"
#include "app/model/scale_types.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace korvex::model {
struct Project;
}

namespace korvex::corrections {

// A previewed restore: the target view as it was when the restore was previewed.
struct RestorePreview {
    model::View snapshot;
};

// A view lies sideways when its meta "projection_axes_swapped" is true or, without that entry, when its
// "scale_review" record's entry is.
bool stored_swapped(const model::View& view);
model::Swaps stored_swaps(const std::vector<model::View>& views);

class ProportionRepairDialog : public QDialog {
    Q_OBJECT
public:
    // `views` is kept by reference and must outlive the dialog; it must not be empty.
    ProportionRepairDialog(model::Project& project, const std::vector<model::View>& views,
                           const std::optional<std::string>& active_uid, QWidget* parent = nullptr);

    void target_changed();
    void reference_changed();
    model::Sizes measurements() const;
    void accept() override;

    void invalidate();
    model::Swaps swapped_ids() const;
    void build_preview();
    void show_preview(const cv::Mat& before, const cv::Mat& after, const model::Sizes& sizes, const std::string& uid,
                      const model::Factors& factors, const std::optional<model::Factors>& after_factors = {},
                      const std::optional<model::Swaps>& before_swapped = {},
                      const std::optional<model::Swaps>& after_swapped = {});
    void preview_restore();

    // The view the target selector names.
    const model::View& target_view() const;

    model::Project& project;
    const std::vector<model::View>& views;
    std::map<std::string, const model::View*> by_id;
    std::optional<std::variant<RepairPreview, RestorePreview>> result_preview;
    bool restore_requested = false;

    QFormLayout* form = nullptr;
    QComboBox* target = nullptr;
    QComboBox* mode = nullptr;
    QComboBox* direction = nullptr;
    QCheckBox* target_swapped = nullptr;
    QComboBox* reference = nullptr;
    QComboBox* reference_direction = nullptr;
    QCheckBox* reference_swapped = nullptr;
    QCheckBox* scale_confirm = nullptr;
    QDoubleSpinBox* changed_mm = nullptr;
    QDoubleSpinBox* fixed_mm = nullptr;
    QLabel* mapping_note = nullptr;
    QPushButton* preview_button = nullptr;
    QPushButton* restore_button = nullptr;
    QLabel* before_image = nullptr;
    QLabel* after_image = nullptr;
    QTableWidget* constraints = nullptr;
    QLabel* status = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* apply_button = nullptr;
    bool _initializing = false;

private:
    // Back to idle: no result, apply disabled.
    void clear_result();
    // Runs a preview step; a user-facing refusal lands in `status` and the dialog stays idle.
    template <class F>
    void guarded(F&& work);
};

}  // namespace korvex::corrections
