// app/output/compare_dialog.h
// One view's output without and with its group's size rule, side by side on pages of one size, so both show at
// one magnification. "采用此大小" accepts, "返回调整" rejects.
#pragma once

#include "app/model/strict_json.h"

#include <QDialog>
#include <QSizeF>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

class QPushButton;

namespace korvex::output {

class PagePreview;

// The page that holds both images at `dpi`: each side the larger need, never below A4.
QSizeF common_page(const cv::Mat& before, const cv::Mat& after, int dpi);

class CompareDialog : public QDialog {
    Q_OBJECT
public:
    // `policy`: the rule considered, shown by its label (fails as size_label does). `count`: the group's views.
    CompareDialog(const cv::Mat& before, const cv::Mat& after, const QString& name, int dpi,
                  const model::Json& policy, QWidget* parent = nullptr, std::optional<int> count = std::nullopt);
    ~CompareDialog() override;

    std::vector<PagePreview*> pages;  // without the rule first
    QPushButton* back = nullptr;
    QPushButton* adopt = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace korvex::output
