// tests/native/kernel_fixtures.h
// Small arrays for the kernel tests, written row by row.
#pragma once

#include "native/render_native.h"

#include <initializer_list>
#include <vector>

namespace korvex::native::testing {

// Builds small OpenCV matrices from literal values, so that a test can state its kernel inputs
// inline. The list builders allocate a matrix with one row per entry and copy the values in, so
// the result owns its data. Their element types must match the at<> calls that fill them, because
// OpenCV checks that only in debug builds.
inline cv::Mat rows_f64(std::initializer_list<std::vector<double>> rows, int cols = 3)
{
    cv::Mat m(static_cast<int>(rows.size()), cols, CV_64F);
    int i = 0;
    for (const auto& row : rows) {
        // Exactly cols values are taken per row: a shorter row throws std::out_of_range from at(),
        // while extra values are dropped silently.
        for (int j = 0; j < cols; ++j)
            m.at<double>(i, j) = row.at(j);
        ++i;
    }
    return m;
}

inline cv::Mat rows_i32(std::initializer_list<std::vector<int>> rows, int cols = 3)
{
    cv::Mat m(static_cast<int>(rows.size()), cols, CV_32S);
    int i = 0;
    for (const auto& row : rows) {
        for (int j = 0; j < cols; ++j)
            m.at<int>(i, j) = row.at(j);
        ++i;
    }
    return m;
}

inline cv::Mat column_i32(std::initializer_list<int> values)
{
    cv::Mat m(static_cast<int>(values.size()), 1, CV_32S);
    int i = 0;
    // A single index is enough for at() because the matrix has one column.
    for (int v : values)
        m.at<int>(i++) = v;
    return m;
}

inline cv::Mat column_f64(std::initializer_list<double> values)
{
    cv::Mat m(static_cast<int>(values.size()), 1, CV_64F);
    int i = 0;
    for (double v : values)
        m.at<double>(i++) = v;
    return m;
}

// k × 2 × 3 segments, each given as {ax, ay, az, bx, by, bz}.
inline cv::Mat segments(std::initializer_list<std::vector<double>> rows)
{
    // Each element holds a whole point in three channels, so column 0 is the start and column 1
    // the end.
    cv::Mat m(static_cast<int>(rows.size()), 2, CV_64FC3);
    int i = 0;
    for (const auto& r : rows) {
        m.at<cv::Vec3d>(i, 0) = cv::Vec3d(r.at(0), r.at(1), r.at(2));
        m.at<cv::Vec3d>(i, 1) = cv::Vec3d(r.at(3), r.at(4), r.at(5));
        ++i;
    }
    return m;
}

inline cv::Mat depth(int rows, int cols, double value = EMPTY_DEPTH)
{
    return cv::Mat(rows, cols, CV_64F, cv::Scalar(value));
}

inline cv::Mat image(int rows, int cols, cv::Vec4b value)
{
    return cv::Mat(rows, cols, CV_8UC4, cv::Scalar(value[0], value[1], value[2], value[3]));
}

// The same normal at every one of n vertices.
inline cv::Mat normals(int n, double x, double y, double z)
{
    cv::Mat m(n, 3, CV_64F);
    for (int i = 0; i < n; ++i) {
        m.at<double>(i, 0) = x;
        m.at<double>(i, 1) = y;
        m.at<double>(i, 2) = z;
    }
    return m;
}

// Pixels that differ between two images of one size.
inline int changed_pixels(const cv::Mat& a, const cv::Mat& b)
{
    // Counts a pixel once however many channels differ, alpha included. The loops take their
    // bounds from a, so b must be no smaller.
    int count = 0;
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < a.cols; ++j)
            count += a.at<cv::Vec4b>(i, j) != b.at<cv::Vec4b>(i, j);
    return count;
}

}  // namespace korvex::native::testing
