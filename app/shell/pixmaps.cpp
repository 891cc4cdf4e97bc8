#include "app/shell/pixmaps.h"

#include "platform/errors.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <string>

namespace korvex::shell {

QPixmap pixmap(const cv::Mat& im)
{
    if (im.empty() || im.depth() != CV_8U)
        throw ProgrammingError("pixmap: expected a non-empty 8-bit image");
    cv::Mat rgba;
    switch (im.channels()) {
    case 1: cv::cvtColor(im, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(im, rgba, cv::COLOR_RGB2RGBA); break;
    case 4: rgba = im.isContinuous() ? im : im.clone(); break;
    default: throw ProgrammingError("pixmap: " + std::to_string(im.channels()) + " channels");
    }
    const QImage wrapped(rgba.data, rgba.cols, rgba.rows, rgba.cols * 4, QImage::Format_RGBA8888);
    return QPixmap::fromImage(wrapped.copy());
}

}  // namespace korvex::shell
