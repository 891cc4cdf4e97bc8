// app/output/output_size_dialog.h
// Sets the output size rule of one view's product group, previewing the exact export pixels on a Word page.
// Works on a copy of the project: the caller stores value() once the dialog is accepted.
#pragma once

#include "app/model/project.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <optional>
#include <string>

class QDialogButtonBox;
class QPushButton;
class QTimer;

namespace korvex::output {

class OutputSizeControls;
class PagePreview;

class OutputSizeDialog : public QDialog {
    Q_OBJECT
public:
    // Fails with clean_size's sentence for an invalid stored rule, and as the export does when the view's
    // original output cannot be rendered. `settings`: the output settings in force (default the project's).
    OutputSizeDialog(const model::Project& project, const model::View& view,
                     const std::optional<model::Settings>& settings = std::nullopt, QWidget* parent = nullptr);
    ~OutputSizeDialog() override;

    model::Json value() const;
    // Renders the view under the chosen rule; a failure is shown as "无法预览：…" and blocks acceptance.
    void update_preview();
    void show_comparison();
    // Accepts only when a fresh preview succeeded and the unified canvas is off.
    void accept() override;

    model::Project working;
    model::Settings settings;
    std::string uid;
    std::string group;
    QTimer* timer = nullptr;
    PagePreview* page = nullptr;
    OutputSizeControls* controls = nullptr;
    QPushButton* compare = nullptr;
    QDialogButtonBox* bb = nullptr;
    cv::Mat before_image;
    cv::Mat image;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const model::View& view() const;
    QPushButton* ok_button() const;
    bool canvas_on() const;
};

}  // namespace korvex::output
