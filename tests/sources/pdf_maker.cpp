/*
 * Builds PDF files from MakerPage descriptions through MuPDF's object-level API, and supplies a
 * synthetic photo and deliberately heavy pages to put in them. For each page, write_pdf gathers
 * images, forms and an optional Type 3 font in one resource dictionary, wraps a page around it and
 * appends that to the document. The local helpers turn text into PDF objects and matrix channels
 * into pixmaps. A MuPDF error during a write surfaces as std::runtime_error once the document and
 * context are dropped. The page builders only fill in a description; nothing reaches disk until it
 * is passed to write_pdf.
 */
#include "tests/sources/pdf_maker.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace korvex::testing {
namespace {

// The text decides the PDF type: a leading slash gives a name, one number a real, any other count
// an array. "/Indexed" becomes a name, "8" a real and "1 0" an array of two. Parsing stops at the
// first token that is not a number, so text without a leading number gives an empty array.
pdf_obj* value_object(fz_context* ctx, pdf_document* doc, const std::string& text)
{
    if (!text.empty() && text[0] == '/')
        return pdf_new_name(ctx, text.c_str() + 1);
    std::istringstream in(text);
    std::vector<double> numbers;
    for (double v; in >> v;)
        numbers.push_back(v);
    if (numbers.size() == 1)
        return pdf_new_real(ctx, float(numbers[0]));
    pdf_obj* array = pdf_new_array(ctx, doc, int(numbers.size()));
    for (double v : numbers)
        pdf_array_push_real(ctx, array, v);
    return array;
}

// Copies channel_count neighbouring 8-bit channels of m, beginning at channel first, so first +
// channel_count must not exceed m.channels(). With RGBA input, (1, 3) extracts alpha as grey and
// (3, 0) the colour. The caller drops the result.
fz_pixmap* pixmap_of(fz_context* ctx, const cv::Mat& m, int channel_count, int first)
{
    fz_colorspace* cs = channel_count == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    fz_pixmap* pix = fz_new_pixmap(ctx, cs, m.cols, m.rows, nullptr, 0);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            for (int c = 0; c < channel_count; ++c)
                pix->samples[y * pix->stride + x * channel_count + c] = m.ptr<unsigned char>(y)[x * m.channels() + first + c];
    return pix;
}

void put_keys(fz_context* ctx, pdf_document* doc, pdf_obj* obj,
              const std::vector<std::pair<std::string, std::string>>& keys)
{
    for (const auto& [key, value] : keys)
        pdf_dict_puts_drop(ctx, obj, key.c_str(), value_object(ctx, doc, value));
}

}  // namespace

void write_pdf(const std::filesystem::path& path, const std::vector<MakerPage>& pages,
               const std::string& user_password)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    bool failed = false;
    fz_try(ctx)
    {
        doc = pdf_create_document(ctx);
        for (const MakerPage& page : pages) {
            pdf_obj* resources = pdf_new_dict(ctx, doc, 2);
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4);
            for (const MakerImage& image : page.images) {
                const cv::Mat& m = image.pixels;
                fz_image* mask = nullptr;
                // A fourth channel becomes a separate grey image used as the soft mask: a pixel
                // (200, 100, 50, 128) is stored as colour 200, 100, 50 and mask value 128.
                if (m.channels() == 4) {
                    fz_pixmap* alpha = pixmap_of(ctx, m, 1, 3);
                    mask = fz_new_image_from_pixmap(ctx, alpha, nullptr);
                    fz_drop_pixmap(ctx, alpha);
                }
                fz_pixmap* colour = pixmap_of(ctx, m, m.channels() == 1 ? 1 : 3, 0);
                fz_image* im = fz_new_image_from_pixmap(ctx, colour, mask);
                pdf_obj* ref = pdf_add_image(ctx, doc, im);
                put_keys(ctx, doc, ref, image.keys);
                // The SMask dictionary comes from the mask built above, so smask_keys belong with
                // four-channel pixels.
                if (!image.smask_keys.empty())
                    put_keys(ctx, doc, pdf_dict_get(ctx, ref, PDF_NAME(SMask)), image.smask_keys);
                // This hands over our reference to ref, so keys have to be added before it.
                pdf_dict_puts_drop(ctx, xobjects, image.name.c_str(), ref);
                fz_drop_image(ctx, im);
                fz_drop_image(ctx, mask);
                fz_drop_pixmap(ctx, colour);
            }
            // Forms find each other by name in the shared XObject dictionary when drawn, so their
            // order here does not matter. The BBox clips each to the page's unrotated size.
            for (const auto& [name, content] : page.forms) {
                pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
                pdf_dict_put_name(ctx, dict, PDF_NAME(Type), "XObject");
                pdf_dict_put_name(ctx, dict, PDF_NAME(Subtype), "Form");
                pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), fz_make_rect(0, 0, float(page.width), float(page.height)));
                fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
                pdf_obj* ref = pdf_add_stream(ctx, doc, buf, dict, 0);
                pdf_dict_puts_drop(ctx, xobjects, name.c_str(), ref);
                fz_drop_buffer(ctx, buf);
                pdf_drop_obj(ctx, dict);
            }
            if (!page.type3_glyph.empty()) {
                // The font and its glyph share the page's resources, so the dictionary becomes an object of its own.
                pdf_obj* shared = pdf_add_object_drop(ctx, doc, resources);
                resources = shared;
                pdf_obj* font = pdf_new_dict(ctx, doc, 10);
                pdf_dict_put_name(ctx, font, PDF_NAME(Type), "Font");
                pdf_dict_put_name(ctx, font, PDF_NAME(Subtype), "Type3");
                pdf_dict_put_rect(ctx, font, PDF_NAME(FontBBox), fz_make_rect(0, 0, 1000, 1000));
                pdf_dict_put_matrix(ctx, font, PDF_NAME(FontMatrix), fz_scale(0.001f, 0.001f));
                pdf_obj* encoding = pdf_dict_put_dict(ctx, font, PDF_NAME(Encoding), 2);
                pdf_obj* differences = pdf_dict_put_array(ctx, encoding, PDF_NAME(Differences), 2);
                // Code 97 is the letter a, so the string (a) selects the glyph procedure stored
                // under "a" in CharProcs.
                pdf_array_push_int(ctx, differences, 97);
                pdf_array_push_name(ctx, differences, "a");
                pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 97);
                pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 97);
                pdf_array_push_int(ctx, pdf_dict_put_array(ctx, font, PDF_NAME(Widths), 1), 1000);
                // d0 must come first in a glyph procedure and states its advance, matching Widths:
                // 1000 units times the 0.001 font matrix is 1, or 12 points at size 12.
                const std::string procedure = "1000 0 d0 " + page.type3_glyph;
                fz_buffer* buf = fz_new_buffer_from_copied_data(
                    ctx, reinterpret_cast<const unsigned char*>(procedure.data()), procedure.size());
                pdf_obj* glyph = pdf_add_stream(ctx, doc, buf, nullptr, 0);
                fz_drop_buffer(ctx, buf);
                pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, font, PDF_NAME(CharProcs), 1), "a", glyph);
                // The font refers back to the dictionary that lists it. This cycle can be written
                // only because both are indirect objects.
                pdf_dict_put(ctx, font, PDF_NAME(Resources), shared);
                pdf_obj* fonts = pdf_dict_put_dict(ctx, shared, PDF_NAME(Font), 1);
                pdf_dict_puts_drop(ctx, fonts, "T3", pdf_add_object_drop(ctx, doc, font));
            }
            fz_buffer* contents = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char*>(page.content.data()), page.content.size());
            pdf_obj* obj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, float(page.width), float(page.height)),
                                        page.rotate, resources, contents);
            if (!page.annotations.empty()) {
                pdf_obj* annots = pdf_dict_put_array(ctx, obj, PDF_NAME(Annots), 1);
                // Rectangles are in PDF user space, so y is the lower edge and counts upwards.
                for (const cv::Rect2d& r : page.annotations) {
                    pdf_obj* annot = pdf_new_dict(ctx, doc, 4);
                    pdf_dict_put_name(ctx, annot, PDF_NAME(Type), "Annot");
                    pdf_dict_put_name(ctx, annot, PDF_NAME(Subtype), "Square");
                    pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect),
                                      fz_make_rect(float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height)));
                    pdf_array_push_drop(ctx, annots, pdf_add_object_drop(ctx, doc, annot));
                }
            }
            // Position -1 appends, keeping page numbers in the order of the vector.
            pdf_insert_page(ctx, doc, -1, obj);
            pdf_drop_obj(ctx, obj);
            pdf_drop_obj(ctx, resources);
            fz_drop_buffer(ctx, contents);
        }
        pdf_write_options options = pdf_default_write_options;
        if (!user_password.empty()) {
            options.do_encrypt = PDF_ENCRYPT_AES_256;
            // Copying one byte less than the buffer keeps the terminating zero of the default
            // options; a longer password is cut.
            std::strncpy(options.upwd_utf8, user_password.c_str(), sizeof options.upwd_utf8 - 1);
            std::strncpy(options.opwd_utf8, "owner", sizeof options.opwd_utf8 - 1);
        }
        pdf_save_document(ctx, doc, path.c_str(), &options);
    }
    fz_always(ctx) pdf_drop_document(ctx, doc);
    // Only noted here and thrown after the context is dropped, so the C++ exception does not leave
    // from inside MuPDF's own error handling.
    fz_catch(ctx) failed = true;
    fz_drop_context(ctx);
    if (failed)
        throw std::runtime_error("test PDF could not be written");
}

// Moves the drawing of the nested forms into the glyph, so the page content itself only shows one
// letter.
MakerPage type3_forms_page()
{
    MakerPage page = nested_forms_page();
    page.type3_glyph = page.content;
    page.content = "BT /T3 12 Tf 100 100 Td (a) Tj ET";
    return page;
}

cv::Mat test_photo(int width, int height)
{
    cv::Mat rgb(height, width, CV_8UC3);
    // Integer gradients make the pixels repeatable: red runs from 40 to at most 219 and green from
    // 60 to at most 209. At width 400, column 200 has red 40 + 180 * 200 / 400 = 130.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(40 + 180 * x / width), uchar(60 + 150 * y / height), 90);
    // The dark corner covers a fifth of each side, 80 by 40 for a 400 by 200 photo, and at least
    // one pixel.
    rgb(cv::Rect(0, 0, std::max(1, width / 5), std::max(1, height / 5))).setTo(cv::Scalar(10, 10, 10));
    return rgb;
}

MakerPage nested_forms_page()
{
    MakerPage page{.content = "/F9 Do"};
    page.forms.emplace_back("F0", "1 0 0 1 1 1 cm 0 0 2 2 re f");
    // Each level draws the one below ten times, so F1 paints 10 squares, F2 100 and F9
    // 1,000,000,000, from a file holding just ten short streams.
    for (int level = 1; level <= 9; ++level) {
        std::string draws;
        for (int i = 0; i < 10; ++i)
            draws += "/F" + std::to_string(level - 1) + " Do ";
        page.forms.emplace_back("F" + std::to_string(level), draws);  // resources inherited from the page
    }
    return page;
}

}  // namespace korvex::testing
