/*
 * Turns an OpenCV image into a QPixmap in three steps: the samples are reduced to 8 bits, the
 * channels are expanded to RGBA, and the buffer is copied into Qt.
 */
#include "app/shell/pixmaps.h"

#include "platform/errors.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <string>

namespace korvex::shell {

namespace {

// 8 bits per channel the way the image reader reduces wider samples: 16-bit by 257 (65535 -> 255),
// floating point from 0..1, other integer depths saturated.
cv::Mat eight_bit(const cv::Mat& im)
{
    if (im.depth() == CV_8U)
        return im;
    cv::Mat out;
    switch (im.depth()) {
    case CV_16U: im.convertTo(out, CV_8U, 1.0 / 257.0); break;
    case CV_32F:
    case CV_64F: im.convertTo(out, CV_8U, 255.0); break;
    // These depths are clipped without scaling: 300 becomes 255 and -5 becomes 0.
    default: im.convertTo(out, CV_8U); break;
    }
    return out;
}

}  // namespace

QPixmap pixmap(const cv::Mat& im)
{
    if (im.empty())
        throw ProgrammingError("pixmap: expected a non-empty image");
    const cv::Mat narrow = eight_bit(im);
    cv::Mat rgba;
    switch (narrow.channels()) {
    case 1: cv::cvtColor(narrow, rgba, cv::COLOR_GRAY2RGBA); break;
    case 2: {  // grey and alpha
        cv::Mat planes[2];
        cv::split(narrow, planes);
        const cv::Mat merged[4] = {planes[0], planes[0], planes[0], planes[1]};
        cv::merge(merged, 4, rgba);
        break;
    }
    case 3: cv::cvtColor(narrow, rgba, cv::COLOR_RGB2RGBA); break;
    // The QImage below assumes rows exactly cols * 4 bytes apart, so a view into a wider image is
    // cloned to close the gaps.
    case 4: rgba = narrow.isContinuous() ? narrow : narrow.clone(); break;
    default: throw ProgrammingError("pixmap: " + std::to_string(narrow.channels()) + " channels");
    }
    const QImage wrapped(rgba.data, rgba.cols, rgba.rows, rgba.cols * 4, QImage::Format_RGBA8888);
    // wrapped only borrows the pixels of rgba, which may be the caller's own; the copy gives Qt a
    // buffer that outlives both.
    return QPixmap::fromImage(wrapped.copy());
}

}  // namespace korvex::shell
