// app/output/export_preview_dialog.h
// "导出尺寸确认": steps through the views to export on their Word pages at the real output size, adjusts a
// group's output size on a copy of the project and chooses the outputs. The given project is never changed.
#pragma once

#include "app/model/project.h"
#include "app/output/output_render.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace korvex::output {

class PagePreview;

class ExportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    // Fails as prepare_output does, or when a view's image cannot be read for its thumbnail.
    ExportPreviewDialog(const model::Project& project, const std::vector<const model::View*>& views,
                        const model::Settings& settings, QWidget* parent = nullptr,
                        const std::vector<std::string>& warnings = {});
    ~ExportPreviewDialog() override;

    // The checked outputs in the order jpg, docx, zip.
    std::vector<std::string> outputs() const;
    // OK needs the images or the Word document.
    void validate();
    void show_view(int index);
    // The output size of the shown view's group, stored in `working` without an undo step when accepted.
    void adjust_size();
    void previous();
    void next();

    model::Project working;
    std::vector<const model::View*> views;  // in `working`, in the one view order
    model::Settings settings;
    QListWidget* list = nullptr;
    PagePreview* page = nullptr;
    QLabel* page_number = nullptr;
    QLabel* group_label = nullptr;
    QPushButton* adjust = nullptr;
    QLabel* summary = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> checks;  // jpg, docx, zip
    QLabel* message = nullptr;
    QDialogButtonBox* bb = nullptr;
    OutputLayout layout_data;
    cv::Mat current_image;

private:
    bool canvas_on() const;
};

}  // namespace korvex::output
