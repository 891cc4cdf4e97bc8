/*
 * Lets a user pick a colour by clicking one stored pixel of a picture. A left press on the canvas
 * becomes a scene point, sample() turns it into a pixel and a hex key, risky_sample() judges the
 * spot, and sync_apply() derives from key, sampling_risk and the tick whether the result may be
 * applied. accept() relies on that button's state, so code that changes one of the three has to
 * end in sync_apply().
 */
#include "app/raster/color_sample_ui.h"

#include "app/model/image_codec.h"
#include "app/raster/image_palette.h"
#include "app/shell/dialog_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

PixelCanvas::PixelCanvas(const cv::Mat& image, QWidget* parent) : PhotoCanvas(image, parent)
{
    set_mode("sample");
    setObjectName("colourSampleCanvas");
}

void PixelCanvas::mousePressEvent(QMouseEvent* event)
{
    // Other buttons keep the base canvas's handling; a left press never reaches it and only
    // reports a point.
    if (event->button() != Qt::LeftButton) {
        PhotoCanvas::mousePressEvent(event);
        return;
    }
    emit sampled(mapToScene(event->position().toPoint()));
    event->accept();
}

bool risky_sample(const cv::Mat& rgba, int x, int y)
{
    // (x, y) must lie inside the picture, which keeps the clipped patch non-empty. At (0, 0) the 5
    // x 5 square shrinks to the 3 x 3 pixels that exist.
    const cv::Rect patch = cv::Rect(x - 2, y - 2, 5, 5) & cv::Rect(0, 0, rgba.cols, rgba.rows);
    int spread = 0;
    for (int c = 0; c < 3; ++c) {
        cv::Mat channel;
        cv::extractChannel(rgba(patch), channel, c);
        double lo = 0, hi = 0;
        cv::minMaxLoc(channel, &lo, &hi);
        spread = std::max(spread, int(hi - lo));
    }
    // In a 1000 x 600 picture the border is max(2, 48) = 48: a click at x = 48 halfway down passes
    // on distance, x = 49 is risky even on a flat colour. The minimum of 2 takes over when the
    // shorter side is under 25 pixels.
    const double border = std::max(2.0, 0.08 * std::min(rgba.cols, rgba.rows));
    const int distance = std::min({x, y, rgba.cols - 1 - x, rgba.rows - 1 - y});
    return distance > border || spread > 12;
}

ColorSampleDialog::ColorSampleDialog(const cv::Mat& source, QWidget* parent) : QDialog(parent)
{
    setObjectName("photoEditDialog");
    setWindowTitle("吸管取色 · 二维导出背景");
    shell::fit_dialog(this, 940, 680);
    image = model::to_rgba(source);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);
    root->setSpacing(8);
    root->addWidget(new shell::IconText("从当前图片取底色", "palette", "blue", "dialogHeading", true));
    root->addWidget(photo_label("请点击图片边缘的底色，避免取到产品。按像素取色；滚轮缩放，中键拖动。"));
    canvas = new PixelCanvas(image);
    canvas->setBackgroundBrush(preview_brush("transparent"));
    root->addWidget(canvas, 1);
    feedback = photo_label("尚未取色。界面灰底、透明区域和图像外部不能取色。");
    root->addWidget(feedback);
    auto* value_row = new QHBoxLayout;
    swatch = new QLabel;
    swatch->setFixedSize(48, 24);
    value_row->addWidget(swatch);
    value_label = new QLabel("候选底色：尚未取色");
    value_row->addWidget(value_label, 1);
    root->addLayout(value_row);
    confirm_background = new QCheckBox("我确认采样点是背景，未取到产品颜色");
    confirm_background->hide();
    root->addWidget(confirm_background);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_button = shell::decorate(new QPushButton("确认底色并应用"), "check", "white");
    apply_button->setProperty("primary", true);
    cancel_button = new QPushButton("取消");
    buttons->addWidget(apply_button);
    buttons->addWidget(cancel_button);
    root->addLayout(buttons);
    apply_button->setEnabled(false);

    connect(apply_button, &QPushButton::clicked, this, &ColorSampleDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_background, &QCheckBox::toggled, this, &ColorSampleDialog::sync_apply);
    connect(canvas, &PixelCanvas::sampled, this, &ColorSampleDialog::sample);
    // Fitting waits for the event loop, because the layout has not yet sized the canvas here.
    QTimer::singleShot(0, canvas, [this] { canvas->fit(); });
}

void ColorSampleDialog::sample(QPointF point)
{
    // floor, not a plain cast: -0.3 must become -1 and be refused, where truncation would give
    // pixel 0.
    const int x = int(std::floor(point.x())), y = int(std::floor(point.y()));
    // The previous sample is dropped before the new point is judged, so a refused click leaves
    // nothing to apply and an old confirmation cannot cover a new pixel.
    key.reset();
    confirm_background->setChecked(false);
    sampling_risk = false;
    confirm_background->hide();
    // The bounds tests come first because at() may only read an existing pixel.
    if (x < 0 || y < 0 || x >= image.cols || y >= image.rows || image.at<cv::Vec4b>(y, x)[3] != 255) {
        feedback->setText("请在图像的不透明区域内取色，不能采样图像外部或透明边缘。");
        swatch->setAutoFillBackground(false);
        value_label->setText("候选底色：无有效采样");
        sync_apply();
        return;
    }
    const cv::Vec4b p = image.at<cv::Vec4b>(y, x);
    // Two padded digits per channel: (255, 8, 160) gives "#ff08a0".
    key = QString("#%1%2%3")
              .arg(int(p[0]), 2, 16, QChar('0'))
              .arg(int(p[1]), 2, 16, QChar('0'))
              .arg(int(p[2]), 2, 16, QChar('0'));
    sampling_risk = risky_sample(image, x, y);
    confirm_background->setVisible(sampling_risk);
    const QString shown = key->toUpper();
    feedback->setText(QString("候选底色 %1 · 像素 (%2, %3)。").arg(shown).arg(x).arg(y) +
                      (sampling_risk ? "采样位置可能包含产品或杂色，请重新取底色，或明确确认。"
                                     : "确认后同步本项目全部二维视图。"));
    QPalette palette = swatch->palette();
    palette.setColor(swatch->backgroundRole(), QColor(p[0], p[1], p[2]));
    swatch->setAutoFillBackground(true);
    swatch->setPalette(palette);
    value_label->setText("候选底色：" + shown);
    swatch->setToolTip(shown);
    sync_apply();
}

void ColorSampleDialog::sync_apply()
{
    apply_button->setEnabled(key && (!sampling_risk || confirm_background->isChecked()));
}

void ColorSampleDialog::accept()
{
    if (apply_button->isEnabled())
        QDialog::accept();
}

}  // namespace korvex::raster
