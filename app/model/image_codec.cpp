#include "app/model/image_codec.h"

#include "app/model/png_reader.h"
#include "app/model/png_writer.h"
#include "app/model/rgba_decoders.h"
#include "app/model/strict_json.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_BLEND_AVX2 1
#else
#define KORVEX_BLEND_AVX2 0
#endif

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>
#include <libexif/exif-data.h>

namespace korvex::model {
namespace fs = std::filesystem;

namespace {

// What decoding may hold at once, the decoder's buffers and the RGBA result together, judged from the header
// before decoding: 16-bit and float layouts and progressive JPEG coefficients take several times the result.
constexpr std::int64_t MAX_DECODE_BYTES = 1'300'000'000;

// The largest file held whole for decoding: an uncompressed 32-bit BMP at the pixel limit, with room for its
// headers and palette.
constexpr std::uintmax_t MAX_IMAGE_FILE_BYTES = std::uintmax_t(MAX_IMAGE_PIXELS) * 4 + (16u << 20);

std::string file_label(const fs::path& path)
{
    return path.filename().string();
}

std::string unreadable(const fs::path& path, const std::string& reason)
{
    return "无法读取图片“" + file_label(path) + "”：" + reason + "。请确认文件完整且是受支持的图片格式。";
}

[[noreturn]] void refuse(const fs::path& path, const std::string& reason)
{
    throw UserError(unreadable(path, reason));
}

// The same, for a decoder's failure: what the decoder said is the cause, for the details and the log only.
[[noreturn]] void refuse_undecodable(const fs::path& path, const std::string& decoder_words)
{
    throw_with_cause(UserError(unreadable(path, "图片数据已损坏，无法解码")), decoder_words);
}

void check_declared_size(const fs::path& path, std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        refuse(path, "图片尺寸无效");
    if (width > MAX_IMAGE_PIXELS / height)  // sides may come straight from a header: no product that overflows
        throw UserError("图片“" + file_label(path) + "”过大（" + std::to_string(width) + "×" + std::to_string(height) +
                        " 像素），超过 3 亿像素的上限。请先缩小图片再导入。");
}

// `bytes`: what decoding the file would hold at once, by its header's size and layout; `cause`: what makes that
// more than the RGBA result ("渐进式编码的大图").
[[noreturn]] void refuse_decode_bytes(const fs::path& path, std::int64_t bytes, const std::string& cause)
{
    throw UserError("图片“" + file_label(path) + "”解码约需 " + std::to_string(bytes / 1'000'000) + " MB 内存，超过 " +
                    std::to_string(MAX_DECODE_BYTES / 1'000'000) + " MB 的上限（" + cause +
                    "）。请先缩小图片或另存为普通 8 位 JPEG、PNG 再导入。");
}

void check_decode_bytes(const fs::path& path, std::int64_t bytes, const std::string& cause)
{
    if (bytes > MAX_DECODE_BYTES)
        refuse_decode_bytes(path, bytes, cause);
}

// ---- EXIF (orientation and resolution from IFD0) ----

struct ExifFacts {
    int orientation = 1;
    std::optional<std::pair<double, double>> dpi;
};

ExifFacts read_exif(const unsigned char* data, unsigned int size)
{
    ExifFacts facts;
    ExifData* exif = exif_data_new();
    if (!exif)
        return facts;
    // The library would otherwise add the "mandatory" tags it finds missing, inventing a 72 dpi resolution.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, data, size);
    const ExifByteOrder order = exif_data_get_byte_order(exif);
    ExifContent* ifd0 = exif->ifd[EXIF_IFD_0];
    auto entry = [&](ExifTag tag) { return ifd0 ? exif_content_get_entry(ifd0, tag) : nullptr; };
    if (ExifEntry* e = entry(EXIF_TAG_ORIENTATION); e && e->format == EXIF_FORMAT_SHORT && e->components >= 1)
        facts.orientation = exif_get_short(e->data, order);
    ExifEntry* x = entry(EXIF_TAG_X_RESOLUTION);
    ExifEntry* y = entry(EXIF_TAG_Y_RESOLUTION);
    if (x && y && x->format == EXIF_FORMAT_RATIONAL && y->format == EXIF_FORMAT_RATIONAL && x->components >= 1 &&
        y->components >= 1) {
        const ExifRational rx = exif_get_rational(x->data, order);
        const ExifRational ry = exif_get_rational(y->data, order);
        double dx = rational_to_real(rx.numerator, rx.denominator);
        double dy = rational_to_real(ry.numerator, ry.denominator);
        if (ExifEntry* u = entry(EXIF_TAG_RESOLUTION_UNIT);
            u && u->format == EXIF_FORMAT_SHORT && exif_get_short(u->data, order) == 3) {
            dx *= 2.54;
            dy *= 2.54;
        }
        facts.dpi = std::pair{dx, dy};
    }
    exif_data_unref(exif);
    return facts;
}

// ---- JPEG through libjpeg-turbo: the header, profile and markers are ours to see, and a cut-off file is
// an error rather than a grey-padded picture ----

// A progressive file refines its picture scan by scan; the usual scripts use about ten. Each scan passes over
// every block of its components, so a file of many (empty) scans costs time without bound.
constexpr int MAX_JPEG_SCANS = 100;

struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool damaged;      // the library warned of missing or broken scan data and padded it
    JOCTET* icc_data;  // here, not in a local, so it survives the long jump
};

void jpeg_fail(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// The library goes on past damaged scan data, filling in zeros: a scan cut short by any marker (an end marker
// appended to half a file), a bad code, scans out of the progression's order. Harmless notes (padding before a
// marker, an unknown JFIF revision) pass.
constexpr const char* JPEG_CUT_SHORT = "文件数据不完整或已损坏";
constexpr const char* JPEG_TOO_MANY_SCANS = "渐进式图片的扫描段过多";

void jpeg_note(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: errors->damaged = true; break;
    default: break;
    }
}

// Called as the library reads on, at least once per row of blocks.
void jpeg_watch(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MAX_JPEG_SCANS) {
        std::snprintf(errors->message, sizeof errors->message, "%s", JPEG_TOO_MANY_SCANS);
        std::longjmp(errors->jump, 1);
    }
}

// Bytes of the coefficients a file of several scans keeps for the whole picture while it is read.
std::int64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info)
{
    std::int64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto padded = [](std::int64_t blocks, int factor) { return (blocks + factor - 1) / factor * factor; };
        bytes += padded(component.width_in_blocks, component.h_samp_factor) *
                 padded(component.height_in_blocks, component.v_samp_factor) * std::int64_t(sizeof(JBLOCK));
    }
    return bytes;
}

// Whether every coefficient a progressive file began to send was sent in full (its last refinement reached
// bit 0) and every component has its DC values: a file cut between two scans, an end marker appended, passes
// every other check.
bool jpeg_progression_complete(const jpeg_decompress_struct& info)
{
    if (!info.progressive_mode || !info.coef_bits)
        return true;
    for (int c = 0; c < info.num_components; ++c) {
        if (info.coef_bits[c][0] != 0)
            return false;
        for (int k = 1; k < DCTSIZE2; ++k)
            if (info.coef_bits[c][k] > 0)
                return false;
    }
    return true;
}

bool is_jpeg(const std::string& bytes)
{
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Fills `out` (stored orientation, RGBA); returns an error text, empty on success, "oversized" for a declared
// size or decoded bytes above the limit, one of our sentences (JPEG_CUT_SHORT, JPEG_TOO_MANY_SCANS), else
// libjpeg's own words. Every C++ object with a destructor exists before setjmp, so the long jump skips none.
std::string decode_jpeg_raw(const std::string& bytes, DecodedImage& out, std::int64_t& decode_bytes)
{
    jpeg_decompress_struct info;
    JpegErrors errors{};
    cv::Mat row;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.emit_message = jpeg_note;
    errors.progress.progress_monitor = jpeg_watch;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(errors.icc_data);
        return errors.message;
    }
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    out.info.width = int(info.image_width);
    out.info.height = int(info.image_height);
    if (std::int64_t(info.image_width) * info.image_height > MAX_IMAGE_PIXELS) {
        jpeg_destroy_decompress(&info);
        return "oversized";
    }
    decode_bytes = std::int64_t(info.image_width) * info.image_height * 4;
    if (jpeg_has_multiple_scans(&info))
        decode_bytes += jpeg_coefficient_bytes(info);
    if (decode_bytes > MAX_DECODE_BYTES) {
        jpeg_destroy_decompress(&info);
        return "oversized";
    }

    out.info.format = "JPEG";
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    out.info.mode = cmyk ? "CMYK" : grey ? "L" : "RGB";
    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2)) {
        const double unit = info.density_unit == 2 ? 2.54 : 1.0;
        out.info.dpi = std::pair{info.X_density * unit, info.Y_density * unit};
    }
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            const ExifFacts facts = read_exif(m->data, m->data_length);
            out.info.orientation = facts.orientation;
            if (!out.info.dpi)
                out.info.dpi = facts.dpi;
            break;
        }
    }
    unsigned int icc_length = 0;
    if (jpeg_read_icc_profile(&info, &errors.icc_data, &icc_length) && icc_length > 0)
        out.info.icc.assign(reinterpret_cast<const char*>(errors.icc_data), icc_length);
    std::free(errors.icc_data);
    errors.icc_data = nullptr;

    info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int channels = info.output_components;
    out.rgba.create(int(info.output_height), int(info.output_width), CV_8UC4);
    row.create(1, int(info.output_width), CV_8UC(channels));
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW target = channels == 4 && !cmyk ? out.rgba.ptr<JSAMPLE>(y) : row.ptr<JSAMPLE>(0);
        jpeg_read_scanlines(&info, &target, 1);
        if (channels == 4 && !cmyk)
            continue;
        const unsigned char* s = row.ptr<unsigned char>(0);
        unsigned char* d = out.rgba.ptr<unsigned char>(y);
        for (int x = 0; x < out.rgba.cols; ++x, d += 4) {
            if (cmyk) {
                // The plain conversion: R = (255 - C) * (255 - K) / 255. Adobe files store 255 - C already.
                const bool inverted = info.saw_Adobe_marker;
                auto rest = [&](int v) { return inverted ? v : 255 - v; };
                const int k = rest(s[4 * x + 3]);
                d[0] = static_cast<unsigned char>(rest(s[4 * x]) * k / 255);
                d[1] = static_cast<unsigned char>(rest(s[4 * x + 1]) * k / 255);
                d[2] = static_cast<unsigned char>(rest(s[4 * x + 2]) * k / 255);
            } else {
                d[0] = d[1] = d[2] = s[x];
            }
            d[3] = 255;
        }
    }
    const bool complete = jpeg_progression_complete(info);  // before the image's memory is let go
    jpeg_finish_decompress(&info);
    const bool damaged = errors.damaged || !complete;
    jpeg_destroy_decompress(&info);
    return damaged ? JPEG_CUT_SHORT : "";
}

// ---- every other format through Qt's readers ----

std::string qt_mode(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return "1";
    case QImage::Format_Indexed8: return "P";
    case QImage::Format_Grayscale8: return "L";
    case QImage::Format_Grayscale16: return "I;16";
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGB16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGB30:
    case QImage::Format_BGR30: return "RGB";
    default: return "RGBA";
    }
}

int orientation_of(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// Converted a band of rows at a time: a whole converted copy beside the decoded image and the result doubled
// what a large file cost.
cv::Mat rgba_from_qimage(const QImage& image)
{
    constexpr int BAND = 256;
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    const bool same = image.format() == QImage::Format_RGBA8888;
    for (int top = 0; top < image.height(); top += BAND) {
        const int rows = std::min(BAND, image.height() - top);
        QImage band(image.constScanLine(top), image.width(), rows, image.bytesPerLine(), image.format());
        if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
            image.format() == QImage::Format_MonoLSB)
            band.setColorTable(image.colorTable());
        const QImage converted = same ? band : band.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.ptr(top + y), converted.constScanLine(y), size_t(image.width()) * 4);
    }
    return out;
}

// ---- PNG chunk lengths, checked before libpng sees them ----

// Ancillary chunks (text, EXIF, profiles) hold a few megabytes at most; libpng would allocate and clear any
// declared length before finding the file too short.
constexpr std::uint32_t MAX_ANCILLARY_CHUNK = 64u << 20;

bool is_png(const std::string& bytes)
{
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

std::uint32_t big_endian_32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Walks length, type, data, CRC up to IEND; what lies after a complete chunk is left to the decoder.
void check_png_chunks(const std::string& bytes, const fs::path& path)
{
    std::size_t at = 8;
    while (bytes.size() - at >= 8) {
        const std::uint32_t length = big_endian_32(bytes, at);
        const std::string_view type(bytes.data() + at + 4, 4);
        if (bytes.size() - at < 12 || length > bytes.size() - at - 12)
            refuse(path, "文件数据不完整");
        const bool ancillary = (static_cast<unsigned char>(type[0]) & 0x20) != 0;
        if (ancillary && length > MAX_ANCILLARY_CHUNK)
            refuse(path, "附加数据块过大");
        if (type == "IEND")
            return;
        at += 12 + std::size_t(length);
    }
}

// The quick reader of plain PNGs inflates the whole image data at once beside the RGBA result; 0 for a file
// it leaves to the general reader.
std::int64_t plain_png_bytes(const std::string& bytes)
{
    if (bytes.size() < 8 + 8 + 13 || bytes.compare(12, 4, "IHDR") != 0)
        return 0;
    const std::int64_t width = big_endian_32(bytes, 16), height = big_endian_32(bytes, 20);
    const int depth = static_cast<unsigned char>(bytes[24]), colour = static_cast<unsigned char>(bytes[25]);
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
    // Sides reach 2^32 - 1: their product is compared by division, where it cannot overflow.
    if (depth != 8 || channels == 0 || width == 0 || height > MAX_IMAGE_PIXELS / width)
        return 0;  // the general reader's business, a size beyond the pixel limit included
    return height * (1 + width * channels) + width * height * 4;
}

// ---- BMP data length, checked before Qt's reader, which draws a cut-off file's missing rows as black ----

// Whether run-length coded rows reach their end (the end-of-bitmap code, or every row filled) before the file
// does.
bool rle_complete(const std::string& bytes, std::size_t at, std::uint64_t width, std::uint64_t rows, bool four_bit)
{
    std::uint64_t row = 0, x = 0;
    while (bytes.size() - at >= 2 && row < rows) {
        const auto count = static_cast<unsigned char>(bytes[at]), code = static_cast<unsigned char>(bytes[at + 1]);
        at += 2;
        if (count > 0) {  // a run of one value
            x += count;
        } else if (code == 0) {  // end of line
            ++row;
            x = 0;
        } else if (code == 1) {  // end of bitmap
            return true;
        } else if (code == 2) {  // a move right and down
            if (bytes.size() - at < 2)
                return false;
            x += static_cast<unsigned char>(bytes[at]);
            row += static_cast<unsigned char>(bytes[at + 1]);
            at += 2;
        } else {  // `code` pixels as they are, padded to whole 16-bit words
            const std::size_t data = four_bit ? (std::size_t(code) + 1) / 2 : code;
            const std::size_t padded = data + data % 2;
            if (bytes.size() - at < padded)
                return false;
            at += padded;
            x += code;
        }
    }
    return row >= rows || (row + 1 == rows && x >= width);
}

// False when a BMP's pixel data ends before the rows its header declares.
bool bmp_complete(const std::string& bytes)
{
    const std::optional<BmpHeader> header = bmp_header(bytes);
    if (!header || header->data > bytes.size())
        return false;
    if (header->compression == 1 || header->compression == 2)
        return rle_complete(bytes, header->data, header->width, header->height, header->compression == 2);
    if (header->bits > 32)
        return false;  // nothing Qt reads either; bounds the product below
    const std::uint64_t row_bytes = (header->width * header->bits + 31) / 32 * 4;
    return header->height == 0 || row_bytes <= (bytes.size() - header->data) / header->height;
}

// Qt's reader gives a top-down BMP (a negative height) no size until it has decoded it.
QSize declared_size(QImageReader& reader, const std::string& bytes)
{
    const QSize size = reader.size();
    if (size.isValid() || reader.format().toLower() != "bmp")
        return size;
    const std::optional<BmpHeader> header = bmp_header(bytes);
    if (!header || header->width > std::uint64_t(INT_MAX) || header->height > std::uint64_t(INT_MAX))
        return size;
    return QSize(int(header->width), int(header->height));
}

// A file whose general reader would hold more than the bound (`general_bytes`) at once: decoded straight into
// the result where a direct decoder reads it (the RGBA result itself stays within the bound up to the pixel
// limit), else refused for what makes it costly.
DecodedImage decode_directly(const std::string& bytes, const fs::path& path, const QByteArray& format,
                             std::int64_t pixels, std::int64_t general_bytes)
{
    DirectDecode direct;
    if (format == "png")
        direct = decode_png_direct(bytes, MAX_IMAGE_PIXELS);
    else if (format == "bmp")
        direct = decode_bmp_direct(bytes, MAX_IMAGE_PIXELS);
    else
        direct = decode_tiff_direct(bytes, MAX_IMAGE_PIXELS, MAX_DECODE_BYTES - pixels * 4);
    if (direct.outcome == DirectDecode::Outcome::Damaged)
        refuse_undecodable(path, direct.words);
    if (direct.outcome == DirectDecode::Outcome::NotMine)
        refuse_decode_bytes(path, std::max(general_bytes, pixels * 4 + direct.extra), direct.cause);
    if (direct.outcome == DirectDecode::Outcome::NoMemory)
        throw UserError("图片“" + file_label(path) + "”解码需要约 " + std::to_string(pixels * 4 / 1'000'000) +
                        " MB 内存，现在无法分配。请关闭其他程序后重试，或先缩小图片再导入。");
    check_declared_size(path, direct.image.info.width, direct.image.info.height);
    return std::move(direct.image);
}

DecodedImage decode_with_qt(const std::string& bytes, const fs::path& path)
{
    // Legitimate large scans exceed Qt's default 256 MB; our own checks below bound what Qt allocates, and this
    // limit stands behind them for a reader whose decoded layout is not the one it declared.
    QImageReader::setAllocationLimit(int(MAX_DECODE_BYTES / (1024 * 1024)) + 1);
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        refuse(path, "无法识别的图片格式");
    // Only what photos come as (JPEG has its own reader above): Qt's other readers (GIF, MNG, WebP, icons...)
    // include some that decode the whole file before anyone learns its size, or draw a cut-off file as blank.
    const QByteArray qt_format = reader.format().toLower();
    if (qt_format != "png" && qt_format != "bmp" && qt_format != "tif" && qt_format != "tiff")
        refuse(path, "不支持的图片格式（" + qt_format.toUpper().toStdString() + "），请使用JPEG、PNG、BMP或TIFF");
    const QSize declared = declared_size(reader, bytes);
    if (!declared.isValid())
        refuse(path, "无法在解码前得知图片尺寸");
    check_declared_size(path, declared.width(), declared.height());
    // The decoded image in the reader's own layout (16-bit and float ones are 8 or 16 bytes a pixel), then the
    // RGBA result. A reader that does not say is taken at the widest.
    const QImage::Format layout = reader.imageFormat();
    const int bits = layout == QImage::Format_Invalid ? 128 : int(QImage::toPixelFormat(layout).bitsPerPixel());
    const std::int64_t pixels = std::int64_t(declared.width()) * declared.height();
    if (qt_format == "bmp" && !bmp_complete(bytes))
        refuse(path, "文件数据不完整");
    if (pixels * bits / 8 + pixels * 4 > MAX_DECODE_BYTES)
        return decode_directly(bytes, path, qt_format, pixels, pixels * bits / 8 + pixels * 4);
    DecodedImage out;
    out.info.format = reader.format().toUpper().toStdString();
    if (out.info.format == "TIF")
        out.info.format = "TIFF";
    out.info.orientation = orientation_of(reader.transformation());
    QImage image;
    if (!reader.read(&image) || image.isNull())
        refuse_undecodable(path, "Qt: " + reader.errorString().toStdString());
    check_declared_size(path, image.width(), image.height());
    out.info.width = image.width();
    out.info.height = image.height();
    out.info.mode = qt_mode(image.format());
    if (image.format() == QImage::Format_Indexed8 && image.hasAlphaChannel())
        out.info.mode = "P";
    out.info.icc = image.colorSpace().iccProfile().toStdString();
    // Qt cannot say "no resolution"; a value other than its own default is one the file declared.
    const QImage plain(1, 1, QImage::Format_RGB32);
    if (image.dotsPerMeterX() != plain.dotsPerMeterX() || image.dotsPerMeterY() != plain.dotsPerMeterY())
        out.info.dpi = std::pair{image.dotsPerMeterX() * 0.0254, image.dotsPerMeterY() * 0.0254};
    out.rgba = rgba_from_qimage(image);
    return out;
}

void require_8bit(const cv::Mat& image, const char* function)
{
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        throw ProgrammingError(std::string(function) + ": expected a non-empty 8-bit grey, RGB or RGBA image");
}

}  // namespace

DecodedImage decode_image_file(const fs::path& path)
{
    std::string bytes;
    try {
        bytes = platform::read_outside_file(path, MAX_IMAGE_FILE_BYTES);
    } catch (const MissingFile&) {
        throw MissingFile(path, "找不到图片文件“" + file_label(path) + "”。");
    }
    if (bytes.empty())
        refuse(path, "文件是空的");
    if (is_png(bytes)) {
        check_png_chunks(bytes, path);
        if (bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0)  // sides of up to 2^32 - 1, as stored
            check_declared_size(path, big_endian_32(bytes, 16), big_endian_32(bytes, 20));
        // The quick reader only where its whole inflated data fits beside the result; larger ones go row by row.
        std::optional<PlainPng> plain;
        if (plain_png_bytes(bytes) <= MAX_DECODE_BYTES)
            plain = decode_plain_png(bytes, MAX_IMAGE_PIXELS);
        if (plain) {
            DecodedImage out;
            out.info.width = plain->rgba.cols;
            out.info.height = plain->rgba.rows;
            out.info.mode = plain->mode;
            out.info.format = "PNG";
            out.rgba = plain->rgba;
            return out;
        }
    }
    if (!is_jpeg(bytes))
        return decode_with_qt(bytes, path);
    DecodedImage out;
    std::int64_t decode_bytes = 0;
    const std::string failure = decode_jpeg_raw(bytes, out, decode_bytes);
    if (failure == "oversized") {
        check_declared_size(path, out.info.width, out.info.height);
        check_decode_bytes(path, decode_bytes, "渐进式编码的大图");
    }
    if (failure == JPEG_CUT_SHORT || failure == JPEG_TOO_MANY_SCANS)
        refuse(path, failure);
    if (!failure.empty())
        refuse_undecodable(path, "libjpeg: " + failure);
    check_declared_size(path, out.info.width, out.info.height);
    return out;
}

cv::Mat apply_orientation(const cv::Mat& image, int orientation)
{
    cv::Mat out;
    switch (orientation) {
    case 2: cv::flip(image, out, 1); break;
    case 3: cv::rotate(image, out, cv::ROTATE_180); break;
    case 4: cv::flip(image, out, 0); break;
    case 5: cv::transpose(image, out); break;
    case 6: cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE); break;
    case 7: cv::transpose(image, out); cv::rotate(out, out, cv::ROTATE_180); break;
    case 8: cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: out = image.clone(); break;
    }
    return out;
}

namespace {

struct LcmsContext {
    cmsContext context = nullptr;
    std::string error;
    LcmsContext()
    {
        context = cmsCreateContext(nullptr, this);
        cmsSetLogErrorHandlerTHR(context, [](cmsContext c, cmsUInt32Number, const char* text) {
            auto* self = static_cast<LcmsContext*>(cmsGetContextUserData(c));
            if (self->error.empty())
                self->error = text;
        });
    }
    ~LcmsContext() { cmsDeleteContext(context); }
};

const char* colour_space_name(cmsColorSpaceSignature space)
{
    switch (space) {
    case cmsSigGrayData: return "灰度";
    case cmsSigCmykData: return "CMYK";
    case cmsSigCmyData: return "CMY";
    case cmsSigLabData: return "Lab";
    default: return "非 RGB";
    }
}

}  // namespace

cv::Mat icc_to_srgb(const cv::Mat& rgba, const std::string& icc_profile)
{
    if (rgba.type() != CV_8UC4)
        throw ProgrammingError("icc_to_srgb: expected CV_8UC4");
    LcmsContext lcms;
    cmsHPROFILE source = cmsOpenProfileFromMemTHR(lcms.context, icc_profile.data(), cmsUInt32Number(icc_profile.size()));
    if (!source)
        throw UserError("配置文件无法解析" + (lcms.error.empty() ? std::string() : "（" + lcms.error + "）"));
    const cmsColorSpaceSignature space = cmsGetColorSpace(source);
    if (space != cmsSigRgbData) {
        cmsCloseProfile(source);
        throw UserError(std::string("配置文件描述的是") + colour_space_name(space) + "数据，不是 RGB 数据");
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(lcms.context);
    cmsHTRANSFORM transform = cmsCreateTransformTHR(lcms.context, source, TYPE_RGBA_8, srgb, TYPE_RGBA_8,
                                                    INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    if (!transform)
        throw UserError("色彩转换无法建立" + (lcms.error.empty() ? std::string() : "（" + lcms.error + "）"));
    cv::Mat out(rgba.size(), CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y)
        cmsDoTransform(transform, rgba.ptr(y), out.ptr(y), cmsUInt32Number(rgba.cols));
    cmsDeleteTransform(transform);
    return out;
}

cv::Mat read_rgba(const fs::path& path)
{
    return decode_image_file(path).rgba;
}

cv::Size image_file_size(const fs::path& path)
{
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAutoTransform(false);
    std::string head(64, '\0');
    if (reader.format().toLower() == "bmp") {
        std::ifstream file(path, std::ios::binary);
        head.resize(std::size_t(file.read(head.data(), std::streamsize(head.size())).gcount()));
    }
    const QSize size = declared_size(reader, head);
    if (!size.isValid()) {
        if (!fs::exists(path))
            throw MissingFile(path);
        refuse(path, "无法识别图片格式");
    }
    return {size.width(), size.height()};
}

cv::Mat read_grey(const fs::path& path)
{
    return to_grey(read_rgba(path));
}

std::string encode_png(const cv::Mat& image)
{
    require_8bit(image, "encode_png");
    return parallel_png(image);
}

void write_png(const cv::Mat& image, const fs::path& path)
{
    const std::string bytes = encode_png(image);
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw OsError("写入图片", path, file.exists() ? EEXIST : EACCES);
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.flush()) {
        file.remove();
        throw OsError("写入图片", path, EIO);
    }
}

std::optional<std::pair<double, double>> exif_resolution(std::string_view app1)
{
    return read_exif(reinterpret_cast<const unsigned char*>(app1.data()), static_cast<unsigned int>(app1.size())).dpi;
}

cv::Mat to_rgba(const cv::Mat& image)
{
    require_8bit(image, "to_rgba");
    cv::Mat out;
    if (image.channels() == 4)
        out = image.clone();
    else
        cv::cvtColor(image, out, image.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_RGB2RGBA);
    return out;
}

cv::Mat to_rgb(const cv::Mat& image)
{
    require_8bit(image, "to_rgb");
    cv::Mat out;
    if (image.channels() == 3)
        out = image.clone();
    else
        cv::cvtColor(image, out, image.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_RGBA2RGB);
    return out;
}

cv::Mat to_grey(const cv::Mat& image)
{
    require_8bit(image, "to_grey");
    if (image.channels() == 1)
        return image.clone();
    cv::Mat out(image.size(), CV_8UC1);
    const int n = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const unsigned char* s = image.ptr<unsigned char>(y);
        unsigned char* d = out.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x, s += n)
            d[x] = static_cast<unsigned char>((s[0] * 299 + s[1] * 587 + s[2] * 114) / 1000);
    }
    return out;
}

namespace {

// bg + (fg - bg) * a / 255 rounded to nearest is round(t / 255) with t = fg * a + bg * (255 - a), which stays
// within 16 bits; (t + 128 + ((t + 128) >> 8)) >> 8 is that rounding, exact over the whole range. Full alpha
// gives the pixel itself and none the background, so no pixel needs a branch.
inline unsigned char blend(int fg, int bg, int a)
{
    const int t = fg * a + bg * (255 - a) + 128;
    return static_cast<unsigned char>((t + (t >> 8)) >> 8);
}

#if KORVEX_BLEND_AVX2
// blend on 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i blend_lanes(__m256i fg, __m256i bg, __m256i a)
{
    const __m256i t = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(fg, a), _mm256_mullo_epi16(bg, _mm256_sub_epi16(_mm256_set1_epi16(255), a))),
        _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Eight pixels a step, in 16-bit lanes; returns the first column left for the plain loop. Reads and writes 16
// bytes at 3 × x + 12, so it stops while those stay inside the rows.
__attribute__((target("avx2"))) int blend_row_avx2(const unsigned char* f, const unsigned char* b, unsigned char* d,
                                                   int cols)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alphas = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                                            7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; 3 * x + 28 <= 3 * cols; x += 8) {
        const __m256i fg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + 4 * x));
        const __m256i bg = _mm256_shuffle_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 3 * x + 12),
                                reinterpret_cast<const __m128i*>(b + 3 * x)),
            spread);
        const __m256i a = _mm256_shuffle_epi8(fg, alphas);
        const __m256i low = blend_lanes(_mm256_unpacklo_epi8(fg, zero), _mm256_unpacklo_epi8(bg, zero),
                                _mm256_unpacklo_epi8(a, zero));
        const __m256i high = blend_lanes(_mm256_unpackhi_epi8(fg, zero), _mm256_unpackhi_epi8(bg, zero),
                                 _mm256_unpackhi_epi8(a, zero));
        const __m256i out = _mm256_packus_epi16(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x),
                         _mm_shuffle_epi8(_mm256_castsi256_si128(out), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 12),
                         _mm_shuffle_epi8(_mm256_extracti128_si256(out, 1), pack));
    }
    return x;
}
#endif

// The first column of a row left for the plain loop: the processor's vector loop has done those before it.
int blend_row_quickly([[maybe_unused]] const unsigned char* f, [[maybe_unused]] const unsigned char* b,
                      [[maybe_unused]] unsigned char* d, [[maybe_unused]] int cols)
{
#if KORVEX_BLEND_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return blend_row_avx2(f, b, d, cols);
#endif
    return 0;
}

}  // namespace

cv::Mat paste_through_alpha(const cv::Mat& background_rgb, const cv::Mat& rgba)
{
    if (background_rgb.type() != CV_8UC3 || rgba.type() != CV_8UC4 || background_rgb.size() != rgba.size())
        throw ProgrammingError("paste_through_alpha: expected an RGB background and an RGBA image of one size");
    cv::Mat out(rgba.size(), CV_8UC3);
    for (int y = 0; y < rgba.rows; ++y) {
        const unsigned char* f = rgba.ptr<unsigned char>(y);
        const unsigned char* b = background_rgb.ptr<unsigned char>(y);
        unsigned char* d = out.ptr<unsigned char>(y);
        for (int x = blend_row_quickly(f, b, d, rgba.cols); x < rgba.cols; ++x)
            for (int c = 0; c < 3; ++c)
                d[3 * x + c] = blend(f[4 * x + c], b[3 * x + c], f[4 * x + 3]);
    }
    return out;
}

ChannelRange channel_range(const cv::Mat& image, const cv::Rect& region)
{
    require_8bit(image, "channel_range");
    const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() <= 0)
        throw ProgrammingError("channel_range: empty region");
    std::vector<cv::Mat> planes;
    cv::split(image(inside), planes);
    ChannelRange range;
    for (size_t c = 0; c < planes.size(); ++c) {
        double low = 0, high = 0;
        cv::minMaxLoc(planes[c], &low, &high);
        range.low[c] = int(low);
        range.high[c] = int(high);
    }
    return range;
}

}  // namespace korvex::model
