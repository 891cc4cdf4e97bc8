// tests/model/qt_encoded.h
// Image files as Qt's writers make them, for the readers' tests.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include <string>

namespace korvex::testing {

inline std::string qt_encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

}  // namespace korvex::testing
