/*
 * Decodes whole PNG, TIFF and BMP files held in memory into 8-bit RGBA pixels with straight alpha,
 * together with a record of size, mode, density and the like. Each decoder reads the header first,
 * tests the size against the pixel limit, then allocates the result and fills it. Input that a
 * decoder does not take comes back early with a cause and an untouched outcome, while broken data
 * and failed allocation have outcomes of their own. libpng reports failure by a long jump, libtiff
 * by text gathered in a string, and BMP is parsed by hand. No state is kept between calls, and the
 * input bytes must stay in place for the length of a call.
 */
#include "app/model/rgba_decoders.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <png.h>
#include <tiffio.h>
#include <vector>

namespace korvex::model {

namespace {

// The general readers report a resolution only when it differs from Qt's default of 2835 dots a metre, in whole
// dots a metre: the same rule here, so that a file gives one record whichever reader decodes it.
std::optional<std::pair<double, double>> resolution(double x_per_metre, double y_per_metre)
{
    // Rounding comes before the comparison: 72 dots an inch is 2834.6 a metre, becomes 2835 and
    // reports nothing. 300 an inch is 11811 a metre and comes back as 299.9994.
    const long x = std::lround(x_per_metre), y = std::lround(y_per_metre);
    if (x == 2835 && y == 2835)
        return std::nullopt;
    return std::pair{double(x) * 0.0254, double(y) * 0.0254};
}

DirectDecode damaged(std::string words)
{
    DirectDecode out;
    out.outcome = DirectDecode::Outcome::Damaged;
    out.words = std::move(words);
    return out;
}

// The result's memory, or false when this process cannot be given it (an address-space limit, a full machine).
bool allocated(cv::Mat& rgba, int rows, int cols)
{
    // Both kinds of exception end here, so a decoder can free its library handles and answer with
    // no_memory() instead of throwing.
    try {
        rgba.create(rows, cols, CV_8UC4);
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

DirectDecode no_memory()
{
    DirectDecode out;
    out.outcome = DirectDecode::Outcome::NoMemory;
    return out;
}

// ---- PNG through libpng, row by row into the result ----

struct PngSource {
    // Borrowed, not owned. `at` is the next unread offset and stays at or below the size, which
    // the subtraction in png_take relies on.
    const std::string* bytes;
    std::size_t at;
};

// Reached through libpng's error pointer. The message sits in a plain array because a long jump
// runs no destructors, so a std::string built on the way could leak.
struct PngFailure {
    std::jmp_buf jump;
    char words[256];
};

// libpng requires that its error handler not return. The message is copied, cut to 255 characters
// if longer, before control goes back to the setjmp in decode_png_direct.
[[noreturn]] void png_fail(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->words, sizeof failure->words, "%s", message);
    std::longjmp(failure->jump, 1);
}

// Warnings are dropped and decoding goes on.
void png_quiet(png_structp, png_const_charp) {}

void png_take(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Comparing with what remains, rather than adding length to the offset, cannot overflow.
    // png_error does not return, so the copy below runs with enough bytes.
    if (source->bytes->size() - source->at < length)
        png_error(png, "file cut short");
    std::memcpy(out, source->bytes->data() + source->at, length);
    source->at += length;
}

// Names the layout stored in the file, not the RGBA that is handed out. Grey of 2, 4 or 8 bits
// gives "L"; grey with an alpha channel falls to the default, "RGBA".
std::string png_mode(int colour, int depth, bool transparent_colour)
{
    switch (colour) {
    case PNG_COLOR_TYPE_PALETTE: return depth == 1 ? "1" : "P";  // as the general reader's two-colour layout
    case PNG_COLOR_TYPE_GRAY: return transparent_colour ? "RGBA" : depth == 1 ? "1" : depth == 16 ? "I;16" : "L";
    case PNG_COLOR_TYPE_RGB: return transparent_colour ? "RGBA" : "RGB";
    default: return "RGBA";
    }
}

// ---- TIFF through libtiff's RGBA reader over the bytes in memory ----

struct TiffSource {
    const std::string* bytes;
    // May lie past the end after a seek; tiff_read then gives 0 bytes.
    toff_t at;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
    const toff_t total = source->bytes->size();
    // Must precede the subtraction below: the offsets are unsigned, so a position past the end
    // would wrap to a huge count.
    if (size <= 0 || source->at >= total)
        return 0;
    const auto count = tmsize_t(std::min<toff_t>(toff_t(size), total - source->at));
    std::memcpy(out, source->bytes->data() + source->at, std::size_t(count));
    source->at += toff_t(count);
    return count;
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes->size() : 0;
    // Tested before adding, so the position cannot wrap around. toff_t(-1) is the failure value.
    if (offset > UINT64_MAX - base)
        return toff_t(-1);
    source->at = base + offset;
    return source->at;
}

int tiff_close(thandle_t)
{
    // Nothing to release: the bytes belong to the decoder's caller.
    return 0;
}

toff_t tiff_size(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->bytes->size();
}

// Strips are read in place, not copied.
int tiff_map(thandle_t handle, void** base, toff_t* size)
{
    // The cast drops const because the callback's signature wants a plain pointer; the file is
    // opened with "r". Returning 1 tells libtiff that the mapping holds.
    const std::string& bytes = *static_cast<TiffSource*>(handle)->bytes;
    *base = const_cast<char*>(bytes.data());
    *size = bytes.size();
    return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* words, const char* module, const char* format, va_list arguments)
{
    // The string given to the TiffFile constructor, which decode_tiff_direct reads after a
    // failure.
    auto& text = *static_cast<std::string*>(words);
    if (text.empty()) {  // the first failure is the cause; what follows from it adds nothing
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        text = std::string(module ? module : "libtiff") + ": " + buffer;
    }
    // A non-zero return tells libtiff the message is dealt with, so its global handler does not
    // print it as well.
    return 1;
}

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Describes the stored file, as png_mode does. A palette wins over alpha, and 2 to 8 bits of grey
// all give "L".
std::string tiff_mode(int photometric, int bits, bool alpha)
{
    switch (photometric) {
    case PHOTOMETRIC_PALETTE: return "P";
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return alpha ? "RGBA" : bits == 1 ? "1" : "L";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    default: return alpha ? "RGBA" : "RGB";
    }
}

// libtiff's RGBA reader premultiplies what it gives; the result keeps straight alpha.
void unpremultiply(cv::Mat& rgba)
{
    for (int y = 0; y < rgba.rows; ++y) {
        unsigned char* p = rgba.ptr(y);
        for (int x = 0; x < rgba.cols; ++x, p += 4) {
            // Alpha 0 would divide by zero and has no colour to recover; at 255 the colours are
            // already right.
            const int a = p[3];
            if (a == 0 || a == 255)
                continue;
            // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The
            // cap is for colours above their alpha: 200 at alpha 100 would give 510.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(std::min(255, (p[c] * 255 + a / 2) / a));
        }
    }
}

// Owns the libtiff handle. libtiff keeps the address of m_source, and a copy would close the
// handle twice, so copying is deleted. The bytes and the words passed in must outlive the object.
class TiffFile {
public:
    TiffFile(const std::string& bytes, std::string& words) : m_source{&bytes, 0}
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &words);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
        m_tiff = TIFFClientOpenExt("image", "r", &m_source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
        // The options are needed just for the opening call, so they are freed whether or not it
        // succeeded. After a failure get() gives null.
        TIFFOpenOptionsFree(options);
    }
    ~TiffFile()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    TIFF* get() const { return m_tiff; }

private:
    TiffSource m_source;
    TIFF* m_tiff = nullptr;
};

// T must be the exact type libtiff stores for the tag: the call is variadic, so a narrower T would
// be written past its end unnoticed. An absent tag takes the library's default where it has one,
// else the fallback.
template <class T>
T tiff_field(TIFF* tiff, ttag_t tag, T fallback)
{
    T value = fallback;
    if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1)
        return fallback;
    return value;
}

// Goes from the last byte down, so the first ends up lowest: 36 04 (hex) gives 0x0436 = 1078.
// Bounds are the caller's duty, and count may be at most 4.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

DirectDecode decode_png_direct(const std::string& bytes, std::int64_t max_pixels)
{
    // Every object with a destructor exists before setjmp, so the long jump of a failure skips none.
    DirectDecode out;
    // Set before the first check, so that each early return of out carries it.
    out.cause = "尺寸超出可读范围的 PNG";
    PngFailure failure{};
    PngSource source{&bytes, 8};
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_quiet);
    if (!png)
        return out;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return out;
    }
    // Returns 0 when first called; a libpng failure later resumes here with 1. png and info are
    // not reassigned in between, so both can still be freed.
    if (setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return damaged(std::string("libpng: ") + failure.words);
    }
    // The source starts at offset 8, behind the signature checked above; libpng has to be told, or
    // it would look for the signature there.
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // the pixel limit below bounds the size
    // Limits what one chunk may take, such as a compressed profile when expanded, to 64 ×
    // 1,048,576 bytes.
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_read_fn(png, &source, png_take);
    // Reads the chunks ahead of the pixel data, so the size is known before any pixel memory is
    // requested.
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    // Division avoids forming the product. With a limit of 100 and height 30 the quotient is 3:
    // width 3 passes (90 pixels), width 4 does not (120).
    if (width == 0 || height == 0 || std::int64_t(width) > max_pixels / std::int64_t(height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return out;  // the caller's checks refuse it
    }
    const bool transparent_colour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    out.image.info.width = int(width);
    out.image.info.height = int(height);
    out.image.info.format = "PNG";
    out.image.info.mode = png_mode(colour, depth, transparent_colour);
    png_uint_32 x_density = 0, y_density = 0;
    int unit = 0;
    // Without the metre unit the two numbers give just a pixel aspect ratio, so no density is
    // recorded.
    if (png_get_pHYs(png, info, &x_density, &y_density, &unit) && unit == PNG_RESOLUTION_METER)
        out.image.info.dpi = resolution(x_density, y_density);
    png_charp profile_name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    int compression = 0;
    // The profile's memory belongs to info, so it is copied before info is destroyed.
    if (png_get_iCCP(png, info, &profile_name, &compression, &profile, &profile_length) && profile_length > 0)
        out.image.info.icc.assign(reinterpret_cast<const char*>(profile), profile_length);

    // These settings bring every colour type to four 8-bit samples: palettes and low depths are
    // widened, a transparent colour becomes alpha, 16 bits are scaled to 8 and grey is tripled.
    png_set_expand(png);
    png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Opaque alpha is added just where the file has neither an alpha channel nor a transparent
    // colour, which the expansion already turns into alpha.
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !transparent_colour)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Has to be called before png_read_update_info. Gives 7 passes for an interlaced file,
    // otherwise 1.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes this many bytes into a row of width * 4, so a difference must stop here.
    // The error goes through the setjmp above and ends as damaged.
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4)
        png_error(png, "rows not of four 8-bit samples");
    if (!allocated(out.image.rgba, int(height), int(width))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return no_memory();
    }
    // Interlaced passes fill in the rows already written: each row is its own final place.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, out.image.rgba.ptr(int(y)), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.outcome = DirectDecode::Outcome::Decoded;
    return out;
}

DirectDecode decode_tiff_direct(const std::string& bytes, std::int64_t max_pixels, std::int64_t max_extra)
{
    DirectDecode out;
    // Declared before file and so destroyed after it: the error handler may still write here while
    // the handle closes.
    std::string words;
    const TiffFile file(bytes, words);
    TIFF* tiff = file.get();
    if (!tiff)
        return damaged(words.empty() ? "libtiff: not readable" : words);
    // An absent width or height reads as 0 and is turned away below.
    const auto width = tiff_field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    const auto height = tiff_field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    const auto bits = tiff_field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto samples = tiff_field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto sample_format = tiff_field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto planar = tiff_field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto photometric = tiff_field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // The cause is replaced ahead of each group of checks, so an early return names the one that
    // stopped it.
    out.cause = "高位深或浮点样本的 TIFF 大图";
    if (bits > 8 || sample_format != SAMPLEFORMAT_UINT || width == 0 || height == 0 ||
        std::int64_t(width) > max_pixels / std::int64_t(height))
        return out;
    out.cause = "此种颜色编码的 TIFF 大图";
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message))
        return out;
    // The RGBA reader holds one strip or tile (of every plane, when the planes are stored apart) at a time.
    const std::int64_t unit = std::int64_t(TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    // With separate planes, 4 samples and strips of 1,000,000 bytes this is 4,000,000. The figure
    // stays in out even when it exceeds max_extra.
    out.extra = unit * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    out.cause = "整幅只分成少数大数据块的 TIFF 大图";
    if (out.extra > max_extra)
        return out;

    // Allocated before TIFFRGBAImageBegin, so a failure leaves no reader state to free. A freshly
    // created Mat has no gaps between rows, as the one-block raster needs.
    cv::Mat rgba;
    if (!allocated(rgba, int(height), int(width)))
        return no_memory();
    TIFFRGBAImage image{};
    // The 1 makes the reader stop at the first error instead of carrying on with part of the
    // picture missing.
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message))
        return damaged(std::string("libtiff: ") + message);
    image.req_orientation = image.orientation;  // rows as stored: the orientation is the caller's to apply
    const bool alpha = image.alpha != 0;
    // Packed as A, B, G, R from the high byte: R, G, B, A in memory on this little-endian processor.
    static_assert(std::endian::native == std::endian::little);
    const int read = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(rgba.data), width, height);
    // Comes before the result is tested, so the reader's state is released on both paths.
    TIFFRGBAImageEnd(&image);
    if (!read)
        return damaged(words.empty() ? "libtiff: image data not readable" : words);
    // Without alpha each pixel is opaque and the pass would change nothing.
    if (alpha)
        unpremultiply(rgba);

    // Shares the pixel memory; nothing is copied.
    out.image.rgba = rgba;
    out.image.info.width = int(width);
    out.image.info.height = int(height);
    out.image.info.format = "TIFF";
    out.image.info.mode = tiff_mode(photometric, bits, alpha);
    const auto orientation = tiff_field<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Values outside 1 to 8, such as 0 or 9, become 1, rows and columns as stored.
    out.image.info.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    float x_resolution = 0, y_resolution = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x_resolution) == 1 &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y_resolution) == 1) {
        // Both units are turned into dots a metre: 300 an inch and 118.11 a centimetre each round
        // to 11811. With no absolute unit the density stays unset.
        const auto unit_tag = tiff_field<std::uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (unit_tag == RESUNIT_INCH)
            out.image.info.dpi = resolution(x_resolution / 0.0254, y_resolution / 0.0254);
        else if (unit_tag == RESUNIT_CENTIMETER)
            out.image.info.dpi = resolution(x_resolution * 100.0, y_resolution * 100.0);
    }
    // The profile's memory belongs to the handle, which closes when this function returns, hence
    // the copy.
    std::uint32_t profile_length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profile_length, &profile) == 1 && profile && profile_length > 0)
        out.image.info.icc.assign(static_cast<const char*>(profile), profile_length);
    out.outcome = DirectDecode::Outcome::Decoded;
    return out;
}

// Extracts the fields without judging them; decode_bmp_direct decides what it can take.
std::optional<BmpHeader> bmp_header(const std::string& bytes)
{
    // 14 bytes of file header plus the 12 of the shortest header. Other headers then need 54
    // bytes, which covers the fixed offsets read here and in decode_bmp_direct.
    if (bytes.size() < 26 || bytes.compare(0, 2, "BM") != 0)
        return std::nullopt;
    const std::uint32_t header = little_endian(bytes, 14, 4);
    const bool core = header == 12;  // the old OS/2 header: 16-bit sizes
    if (bytes.size() < 14 + std::size_t(core ? 12 : 40))
        return std::nullopt;
    BmpHeader out;
    out.header = header;
    out.width = core ? little_endian(bytes, 18, 2) : little_endian(bytes, 18, 4);
    // Held in 64 bits so that negating works for the lowest 32-bit value: -2147483648 becomes
    // 2147483648.
    const std::int64_t signed_height =
        core ? std::int16_t(little_endian(bytes, 20, 2)) : std::int32_t(little_endian(bytes, 22, 4));
    out.height = std::uint64_t(signed_height < 0 ? -signed_height : signed_height);
    out.top_down = signed_height < 0;
    out.bits = little_endian(bytes, core ? 24 : 28, 2);
    out.compression = core ? 0 : little_endian(bytes, 30, 4);
    out.data = little_endian(bytes, 10, 4);
    // With no offset given, the pixels are taken to follow the header: 14 + 40 = 54.
    if (out.data == 0)
        out.data = 14 + std::size_t(header);
    return out;
}

DirectDecode decode_bmp_direct(const std::string& bytes, std::int64_t max_pixels)
{
    DirectDecode out;
    out.cause = "压缩或特殊位深的 BMP 大图";
    const std::optional<BmpHeader> header = bmp_header(bytes);
    // The order matters: a zero width is caught before the division by it.
    if (!header || header->compression != 0 || header->width == 0 || header->height == 0 ||
        header->width > std::uint64_t(max_pixels) || header->height > std::uint64_t(max_pixels) / header->width)
        return out;
    const std::uint32_t bits = header->bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return out;
    const bool core = header->header == 12;
    const int width = int(header->width), height = int(header->height);
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, 16 bytes.
    const std::uint64_t row_bytes = (header->width * bits + 31) / 32 * 4;
    // The offset is tested first so the subtraction cannot wrap. Past this point every row lies
    // inside the bytes, and the loop below reads without further checks.
    if (header->data > bytes.size() || row_bytes > (bytes.size() - header->data) / header->height)
        return damaged("BMP: pixel data cut short");

    std::vector<cv::Vec4b> palette;
    if (bits <= 8) {
        const std::size_t entry = core ? 3 : 4, at = 14 + std::size_t(header->header);
        const std::uint32_t used = core ? 0 : little_endian(bytes, 46, 4);
        // 0 means a full table, and a count too large for the depth is treated alike.
        const std::size_t count = used > 0 && used < (1u << bits) ? used : (1u << bits);
        // Entries stop where the pixels begin: with the table at 54 and the pixels at 854, (854 -
        // 54) / 4 = 200 can be read.
        const std::size_t available = header->data > at ? (header->data - at) / entry : 0;
        // One entry for each value the bits can hold, so the pixel loops need no range check.
        palette.assign(1u << bits, cv::Vec4b(0, 0, 0, 255));  // an index past the table reads black
        for (std::size_t i = 0; i < std::min(count, available); ++i) {
            const auto c = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + i * entry + k]); };
            palette[i] = cv::Vec4b(c(2), c(1), c(0), 255);
        }
    }
    if (!allocated(out.image.rgba, height, width))
        return no_memory();
    for (int row = 0; row < height; ++row) {
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data() + header->data + row * row_bytes);
        // Rows are stored bottom first unless top_down is set: of 10 rows, stored row 0 goes to
        // row 9.
        auto* d = out.image.rgba.ptr<cv::Vec4b>(header->top_down ? row : height - 1 - row);
        switch (bits) {
        // The fourth byte is skipped rather than used as alpha, in line with the mode "RGB"
        // recorded below.
        case 32:
            for (int x = 0; x < width; ++x, s += 4)
                d[x] = cv::Vec4b(s[2], s[1], s[0], 255);
            break;
        case 24:
            for (int x = 0; x < width; ++x, s += 3)
                d[x] = cv::Vec4b(s[2], s[1], s[0], 255);
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                d[x] = palette[s[x]];
            break;
        case 4:
            // The high half comes first: byte 0xA3 gives index 10, then 3.
            for (int x = 0; x < width; ++x)
                d[x] = palette[(s[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
            break;
        default:
            // The highest bit is the leftmost pixel: x = 9 takes byte 1, shifted right by 6.
            for (int x = 0; x < width; ++x)
                d[x] = palette[(s[x / 8] >> (7 - x % 8)) & 1];
            break;
        }
    }
    out.image.info.width = width;
    out.image.info.height = height;
    out.image.info.format = "BMP";
    out.image.info.mode = bits == 1 ? "1" : bits <= 8 ? "P" : "RGB";
    // The 12-byte header has no density fields; the others store dots a metre at 38 and 42.
    if (!core)
        out.image.info.dpi = resolution(std::int32_t(little_endian(bytes, 38, 4)), std::int32_t(little_endian(bytes, 42, 4)));
    out.outcome = DirectDecode::Outcome::Decoded;
    return out;
}

}  // namespace korvex::model
