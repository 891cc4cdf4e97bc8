// native/strided.h
// Element access through a Mat's logical shape and byte strides, so the kernels take any layout.
#pragma once

#include "native/render_native.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvex::native {

struct Strided {
    unsigned char* data = nullptr;
    int ndim = 0;
    std::int64_t shape[4] = {0, 0, 0, 0};
    std::int64_t stride[4] = {0, 0, 0, 0};

    template <class T>
    T& at(std::int64_t i, std::int64_t j) const
    {
        return *reinterpret_cast<T*>(data + i * stride[0] + j * stride[1]);
    }
    template <class T>
    T& at(std::int64_t i, std::int64_t j, std::int64_t k) const
    {
        return *reinterpret_cast<T*>(data + i * stride[0] + j * stride[1] + k * stride[2]);
    }
    // A vector is a 2-D array with one row or one column.
    template <class T>
    T& item(std::int64_t t) const
    {
        const std::int64_t step = (shape[0] == 1 && shape[1] != 1) ? stride[1] : stride[0];
        return *reinterpret_cast<T*>(data + t * step);
    }
    bool is_vector(std::int64_t m) const
    {
        return ndim == 2 && shape[0] * shape[1] == m && (shape[0] == 1 || shape[1] == 1 || m == 0);
    }
    bool has_shape(std::int64_t a, std::int64_t b) const { return ndim == 2 && shape[0] == a && shape[1] == b; }
    bool has_shape(std::int64_t a, std::int64_t b, std::int64_t c) const
    {
        return ndim == 3 && shape[0] == a && shape[1] == b && shape[2] == c;
    }
    bool same_shape(const Strided& other) const
    {
        return ndim == other.ndim && std::equal(shape, shape + ndim, other.shape);
    }
    std::int64_t rows() const { return ndim == 0 ? 0 : shape[0]; }
};

// Every corner index of an (m, 3) int32 triangle array addresses one of n points; a ValueError otherwise.
inline void require_corner_indices(const Strided& triangles, std::int64_t n)
{
    for (std::int64_t t = 0; t < triangles.rows(); ++t)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t index = triangles.at<std::int32_t>(t, k);
            if (index < 0 || index >= n)
                throw ValueError("");
        }
}

// Checks the element size (TypeError) and describes the array.
Strided strided(const cv::Mat& m, std::size_t element_size, const char* kernel);

// Integer pixel index of a real coordinate already known to lie in [lo, hi]; NaN gives lo.
inline std::int64_t clamp_index(double value, double lo, double hi)
{
    if (!(value >= lo))
        return static_cast<std::int64_t>(lo);
    if (value > hi)
        return static_cast<std::int64_t>(hi);
    return static_cast<std::int64_t>(value);
}

// The inclusive index range [floor(lo), ceil(hi)] clipped to [0, limit - 1], clamped in floating point before any
// conversion so that NaN, infinite or huge coordinates can never produce an index outside the buffer.
// Returns false when the range is empty.
inline bool clipped_range(double lo, double hi, std::int64_t limit, std::int64_t& first, std::int64_t& last)
{
    const double a = std::max(0.0, std::floor(lo));
    const double b = std::min(static_cast<double>(limit - 1), std::ceil(hi));
    if (!(a <= b))  // also NaN
        return false;
    first = static_cast<std::int64_t>(a);
    last = static_cast<std::int64_t>(b);
    return true;
}

// Narrows the columns [first, last] of one row to those whose centre px can pass  w(px) >= -tolerance  for the
// barycentric weight w(px) = (constant + slope · px) / d, keeping a column to spare (the bound is known to within
// half a column, and rounding to whole columns outwards keeps every column that can pass). Only a shortcut: every
// column kept still gets the exact test, and a row whose bound is not known to within half a column (a nearly
// constant weight) is left as it is.
// inverse_slope: 1 / slope, which callers narrowing many rows of one triangle work out once (its rounding moves
// the bound by far less than a column).
inline void narrow_columns(double constant, double slope, double inverse_slope, double d, double tolerance,
                           double error_scale, std::int64_t& first, std::int64_t& last)
{
    if (slope == 0.0 || first > last)
        return;
    // The bound's error in columns is about 1e-15 · error_scale / |slope|; compared without dividing, as this
    // runs for every row of every triangle.
    if (!(1e-15 * error_scale < 0.5 * std::fabs(slope)))
        return;
    const double bound = -(tolerance * d + constant) * inverse_slope - 0.5;  // the column where w crosses -tolerance
    if ((slope > 0.0) == (d > 0.0)) {  // w grows along the row
        const double lo = std::floor(bound) - 1.0;
        if (lo > static_cast<double>(last))
            first = last + 1;
        else if (lo > static_cast<double>(first))
            first = static_cast<std::int64_t>(lo);
    } else {
        const double hi = std::ceil(bound) + 1.0;
        if (hi < static_cast<double>(first))
            last = first - 1;
        else if (hi < static_cast<double>(last))
            last = static_cast<std::int64_t>(hi);
    }
}

// A channel value computed in floating point, stored as a byte with the fraction dropped.
inline unsigned char truncated_byte(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<unsigned char>(value);
}

// x to the power 32 by five squarings: the highlight exponent, without a pow call per pixel.
inline double power32(double x)
{
    x *= x;
    x *= x;
    x *= x;
    x *= x;
    return x * x;
}

// The fixed light and its half vector toward the viewer (0, 0, 1).
struct Light {
    double lx, ly, lz;
    double hx, hy, hz;
};
Light make_light();

}  // namespace korvex::native
