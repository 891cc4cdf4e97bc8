/*
 * Holds a picture as an RGBA8888 QImage that can be changed in place, and draws it from an
 * area-averaged copy when it is shown much smaller. paint() derives a level from the painter's
 * scale, and ensure_reduced() builds the copy for that level and keeps it until another is needed.
 * patch() changes `image` first and then the matching part of `reduced`, so the two stay in step,
 * while setPixmap() discards the copy. The OpenCV calls work directly on QImage memory through
 * wrap().
 */
#include "app/canvas/raster_item.h"

#include "app/model/resample.h"
#include "platform/errors.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::canvas {

namespace {

cv::Mat to_rgba(const cv::Mat& image)
{
    if (image.depth() != CV_8U)
        throw ProgrammingError("qimage: image depth " + std::to_string(image.depth()) + " is not 8-bit");
    cv::Mat rgba;
    switch (image.channels()) {
    case 1: cv::cvtColor(image, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(image, rgba, cv::COLOR_RGB2RGBA); break;
    // Shares the caller's pixels instead of copying them, so the result must be read or copied,
    // not written to.
    case 4: rgba = image; break;
    default: throw ProgrammingError("qimage: " + std::to_string(image.channels()) + " channels");
    }
    return rgba;
}

cv::Mat wrap(QImage& image)
{
    // The Mat borrows the image's memory and must not outlive it. The non-const bits() first
    // detaches a QImage that shares its data, so writing here does not change other copies.
    return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), std::size_t(image.bytesPerLine()));
}

}  // namespace

QImage qimage(const cv::Mat& image)
{
    const cv::Mat rgba = to_rgba(image);
    if (rgba.empty())
        return QImage();
    // This QImage constructor just borrows the memory of `rgba`, which may be freed on return;
    // copy() makes the result independent.
    return QImage(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888).copy();
}

double reduction_level(double scale)
{
    // Written as negations so that NaN also gives 1.
    if (!(scale < 1.0) || !(scale > 0))
        return 1.0;
    // For scale 0.3, twice the log2 is -3.47, rounded up to -3, giving a level of 0.354. The 1e-9
    // keeps exact levels in place: rounding noise just above -2 for 0.5 would otherwise jump to
    // 0.707.
    const double k = std::ceil(2 * std::log2(scale) - 1e-9);
    return k >= 0 ? 1.0 : std::pow(2.0, k / 2);
}

RasterItem::RasterItem(const cv::Mat& source) : image(qimage(source)) {}

RasterItem::~RasterItem()
{
    if (on_destroyed)
        on_destroyed();
}

QRectF RasterItem::boundingRect() const
{
    return QRectF(0, 0, image.width(), image.height());
}

void RasterItem::ensure_reduced(double level)
{
    // Compares the level alone, not the pixels, so whoever changes `image` must patch or clear
    // `reduced`.
    if (!reduced.isNull() && reduced_scale == level)
        return;
    const cv::Size size(std::max(1, int(std::ceil(image.width() * level))),
                        std::max(1, int(std::ceil(image.height() * level))));
    const cv::Mat small = model::resample(wrap(image), size, model::Filter::box);
    reduced = QImage(small.data, small.cols, small.rows, int(small.step), QImage::Format_RGBA8888).copy();
    reduced_scale = level;
}

void RasterItem::patch_reduced(const ImageBox& box)
{
    if (reduced.isNull())
        return;
    const double level = reduced_scale;
    // Rounds outwards so that partly touched reduced pixels are redone: at level 0.5 a box from 11
    // to 20 covers reduced columns 5 to 10, which are averaged from source columns 10 to 20.
    const int rx0 = std::max(0, int(std::floor(box.left * level)));
    const int ry0 = std::max(0, int(std::floor(box.top * level)));
    const int rx1 = std::min(reduced.width(), int(std::ceil(box.right * level)));
    const int ry1 = std::min(reduced.height(), int(std::ceil(box.bottom * level)));
    if (rx1 <= rx0 || ry1 <= ry0)
        return;
    // The source pixels the reduced block covers, so its edges average what the full reduction averaged.
    const int sx0 = std::max(0, int(std::floor(rx0 / level)));
    const int sy0 = std::max(0, int(std::floor(ry0 / level)));
    const int sx1 = std::min(image.width(), int(std::ceil(rx1 / level)));
    const int sy1 = std::min(image.height(), int(std::ceil(ry1 / level)));
    const cv::Mat block = model::resample(wrap(image)(cv::Rect(sx0, sy0, sx1 - sx0, sy1 - sy0)),
                                          cv::Size(rx1 - rx0, ry1 - ry0), model::Filter::box);
    // The block has the size of the target region, so copyTo() writes into the memory of `reduced`
    // and allocates nothing.
    block.copyTo(wrap(reduced)(cv::Rect(rx0, ry0, rx1 - rx0, ry1 - ry0)));
}

void RasterItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The world transform includes the view's zoom; abs() lets a mirrored view reduce as well.
    const double scale = std::abs(painter->worldTransform().m11());
    const double level = reduction_level(scale);
    if (level >= 1.0) {
        painter->drawImage(QPointF(0, 0), image);
        return;
    }
    ensure_reduced(level);
    painter->drawImage(boundingRect(), reduced);
}

void RasterItem::patch(const ImageBox& box, const cv::Mat& pixels)
{
    if (pixels.cols != box.width() || pixels.rows != box.height())
        throw ProgrammingError("RasterItem::patch: image " + std::to_string(pixels.cols) + "x" +
                               std::to_string(pixels.rows) + " for a box " + std::to_string(box.width()) + "x" +
                               std::to_string(box.height()));
    // Source replacement, alpha included, as a byte copy: exact for partly transparent pixels, which a painter
    // on a straight-alpha surface would round through premultiplication. Whatever lies off the image is clipped.
    const cv::Rect target = cv::Rect(box.left, box.top, box.width(), box.height()) &
                            cv::Rect(0, 0, image.width(), image.height());
    // Subtracting the box corner turns image coordinates into those of `pixels`: for a box
    // starting at -4, copying begins at its column 4.
    if (!target.empty())
        to_rgba(pixels)(target - cv::Point(box.left, box.top)).copyTo(wrap(image)(target));
    // Must follow the copy above, since it averages from the updated `image`.
    patch_reduced(box);
    update(QRectF(box.left, box.top, box.width(), box.height()));
}

QPixmap RasterItem::pixmap() const
{
    return QPixmap::fromImage(image);
}

void RasterItem::setPixmap(const QPixmap& pm)
{
    // Has to come before `image` is replaced, because boundingRect() takes its size from it.
    prepareGeometryChange();
    image = pm.toImage().convertToFormat(QImage::Format_RGBA8888);
    reduced = QImage();
    update();
}

}  // namespace korvex::canvas
