// The mutable raster item: conversion, source-replacing patches, and a reduced display that keeps thin lines.
#include "app/canvas/raster_item.h"

#include "platform/errors.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace korvex::canvas::raster_item_test {
namespace {

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST(RasterItem, PatchesReplaceThePixelsAlphaIncluded)
{
    cv::Mat base(40, 60, CV_8UC4, cv::Scalar(200, 100, 50, 255));
    base(cv::Rect(30, 0, 30, 40)).setTo(cv::Scalar(0, 0, 0, 0));
    RasterItem item(base);
    struct Row { const char* name; ImageBox box; cv::Scalar patch; QPoint probe; QColor expected; };
    const Row rows[] = {
        {"transparent_clears", {0, 0, 4, 4}, cv::Scalar(9, 9, 9, 0), {1, 1}, QColor(9, 9, 9, 0)},
        {"half_alpha_exact", {5, 5, 7, 7}, cv::Scalar(10, 20, 30, 128), {6, 6}, QColor(10, 20, 30, 128)},
        {"opaque_over_transparent", {40, 10, 44, 14}, cv::Scalar(1, 2, 3, 255), {41, 11}, QColor(1, 2, 3, 255)},
        {"bottom_right_edge", {56, 36, 60, 40}, cv::Scalar(7, 8, 9, 255), {59, 39}, QColor(7, 8, 9, 255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        item.patch(row.box, cv::Mat(row.box.height(), row.box.width(), CV_8UC4, row.patch));
        EXPECT_EQ(at(item.image, row.probe.x(), row.probe.y()), row.expected);
    }
    EXPECT_EQ(at(item.image, 20, 20), QColor(200, 100, 50, 255)) << "outside every box nothing changed";
    EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 60, 40));

    // Grey and RGB pixels are shown opaque; a patch of the wrong size is a programming error.
    item.patch({10, 10, 12, 12}, cv::Mat(2, 2, CV_8UC1, cv::Scalar(77)));
    EXPECT_EQ(at(item.image, 11, 11), QColor(77, 77, 77, 255));
    EXPECT_THROW(item.patch({0, 0, 3, 3}, cv::Mat(2, 2, CV_8UC4)), ProgrammingError);
}

TEST(RasterItem, HoldsItsOwnCopy)
{
    cv::Mat source(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    RasterItem item(source);
    source.setTo(cv::Scalar(9, 9, 9));
    EXPECT_EQ(at(item.image, 5, 5), QColor(1, 2, 3, 255));
    EXPECT_EQ(item.image.format(), QImage::Format_RGBA8888);
    bool gone = false;
    {
        auto* owned = new RasterItem(source);
        owned->on_destroyed = [&gone] { gone = true; };
        QGraphicsScene scene;
        scene.addItem(owned);
        scene.clear();
    }
    EXPECT_TRUE(gone);
}

TEST(RasterItem, ReductionLevelsAreHalfOctaves)
{
    struct Row { double scale; double level; };
    for (const Row& row : {Row{1.0, 1.0}, Row{3.0, 1.0}, Row{0.8, 1.0}, Row{0.7, std::sqrt(0.5)}, Row{0.5, 0.5},
                           Row{0.3, 0.25 * std::sqrt(2.0)}, Row{0.1, 0.125}})
        EXPECT_NEAR(reduction_level(row.scale), row.level, 1e-12) << row.scale;
}

// The darkest value along a one-pixel vertical line of a drawing, shown at `scale` in a view: 255 means the
// line vanished from that row.
int faintest_row_of_line(double scale)
{
    cv::Mat page(1200, 2400, CV_8UC4, cv::Scalar::all(255));
    page.col(1203).setTo(cv::Scalar(0, 0, 0, 255));
    QGraphicsScene scene;
    auto* item = new RasterItem(page);
    scene.addItem(item);
    scene.setSceneRect(0, 0, page.cols, page.rows);
    QImage shot(int(std::ceil(page.cols * scale)), int(std::ceil(page.rows * scale)), QImage::Format_RGB32);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    scene.render(&painter, QRectF(0, 0, page.cols * scale, page.rows * scale), scene.sceneRect());
    painter.end();
    int worst = 0;
    for (int y = 2; y < shot.height() - 2; ++y) {
        int darkest = 255;
        for (int x = 0; x < shot.width(); ++x)
            darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        worst = std::max(worst, darkest);
    }
    return worst;
}

TEST(RasterItem, AOnePixelLineStaysVisibleWhenReduced)
{
    // Smooth pixmap scaling samples two of every fifteen columns at this scale and drops the line entirely;
    // the area-averaged display darkens every row by about the line's share of the pixel.
    for (const double scale : {0.13, 0.21, 0.37, 0.6}) {
        // A quarter of the line's full share leaves room for the painter's last, smooth step.
        EXPECT_LT(faintest_row_of_line(scale), 255 - int(0.25 * 255 * scale)) << "scale " << scale;
    }
}

}  // namespace
}  // namespace korvex::canvas::raster_item_test
