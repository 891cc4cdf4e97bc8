// app/raster/color_sample_ui.h
// The eyedropper for the project's export background: reads the stored pixel under a click, never the screen,
// and asks for an explicit confirmation when the sample may hold product colour or noise.
#pragma once

#include "app/raster/photo_ui.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace korvex::raster {

// Reports left presses as scene points (one unit per image pixel).
class PixelCanvas : public PhotoCanvas {
    Q_OBJECT
public:
    explicit PixelCanvas(const cv::Mat& image, QWidget* parent = nullptr);

signals:
    void sampled(QPointF point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class ColorSampleDialog : public QDialog {
    Q_OBJECT
public:
    // `image`: CV_8UC1, CV_8UC3 (RGB) or CV_8UC4 (RGBA); the dialog samples its own RGBA copy.
    explicit ColorSampleDialog(const cv::Mat& image, QWidget* parent = nullptr);

    // One click at a scene point: a valid sample sets `key`, a risky one also asks for the confirmation.
    void sample(QPointF point);
    void sync_apply();
    void accept() override;

    cv::Mat image;
    std::optional<QString> key;  // "#" and six lower-case hex digits
    bool sampling_risk = false;
    PixelCanvas* canvas = nullptr;
    QLabel* feedback = nullptr;
    QLabel* swatch = nullptr;
    QLabel* value_label = nullptr;
    QCheckBox* confirm_background = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// Whether a sample at (x, y) of `rgba` is risky: farther from every edge than max(2, 8 % of the shorter side), or
// a channel range above 12 in the 5 x 5 patch around it (clipped at the edges, alpha ignored).
bool risky_sample(const cv::Mat& rgba, int x, int y);

}  // namespace korvex::raster
