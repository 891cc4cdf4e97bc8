/*
 * Renders the first page of a PDF held in memory to a pixel matrix with MuPDF, and counts dark
 * pixels in a part of such a matrix. A MuPDF failure is kept as text and thrown as a C++ exception
 * only after the context is dropped.
 */
#include "tests/dxf/pdf_raster.h"

#include <mupdf/fitz.h>

#include <stdexcept>
#include <string>

namespace korvex::testing {

RasterPage rasterize(const QByteArray& pdf, double dpi)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    // Replaces MuPDF's warning output with a function that does nothing, which keeps the test log
    // readable.
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    RasterPage page;
    fz_buffer* buffer = nullptr;
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    fz_pixmap* pix = nullptr;
    std::string error;
    fz_try(ctx)
    {
        buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(pdf.constData()),
                                                size_t(pdf.size()));
        stream = fz_open_buffer(ctx, buffer);
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        fz_page* first = fz_load_page(ctx, doc, 0);
        const fz_rect box = fz_bound_page(ctx, first);
        // The page is loaded just for its bounds, in points; the pixmap call below loads it again
        // by number.
        fz_drop_page(ctx, first);
        page.width_pt = box.x1 - box.x0;
        page.height_pt = box.y1 - box.y0;
        // A point is 1/72 inch, so 144 dpi gives a zoom of 2.
        const float zoom = float(dpi / 72.0);
        pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix), n = fz_pixmap_components(ctx, pix);
        // The matrix first only wraps MuPDF's samples, with their own row stride; clone copies
        // them before the pixmap is dropped below.
        page.rgb = cv::Mat(h, w, CV_8UC(n), fz_pixmap_samples(ctx, pix), size_t(fz_pixmap_stride(ctx, pix))).clone();
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) error = fz_caught_message(ctx);
    fz_drop_context(ctx);
    if (!error.empty())
        throw std::runtime_error("MuPDF: " + error);
    return page;
}

int dark_pixels(const cv::Mat& rgb, const cv::Rect& area, int below)
{
    // An area reaching past the image is cut to it, and one wholly outside counts 0.
    const cv::Rect clipped = area & cv::Rect(0, 0, rgb.cols, rgb.rows);
    int count = 0;
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y)
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
            // Reading Vec3b requires three 8-bit channels per pixel.
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            count += p[0] < below && p[1] < below && p[2] < below;
        }
    return count;
}

}  // namespace korvex::testing
