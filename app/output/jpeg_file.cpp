/*
 * Turns an 8-bit image into JPEG bytes with libjpeg, stores them in a new file and reads the
 * header of a file back. encode_jpeg() checks the pixels, builds the EXIF block and hands both to
 * compress(); write_jpeg() opens its file only once the bytes are complete. libjpeg errors leave
 * through longjmp, so compress() and parse_header() return an error text and their callers turn it
 * into an exception.
 */
#include "app/output/jpeg_file.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvex::output {

namespace {

// The manager has to stay the first field: fail() receives a pointer to it and casts that to the
// whole struct.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted while the codec
// object still exists, then control jumps to the setjmp of the function that made the call. A jump
// skips destructors, so no object that needs one may be created after that setjmp.
void fail(j_common_ptr info)
{
    auto* errors = reinterpret_cast<Errors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Replaces the default handler, which prints warnings to stderr.
void quiet(j_common_ptr, int) {}

// 300 becomes 300/1 and 299.72 becomes 2997200/10000. The bound of 4e9 keeps whole values below
// the 32-bit limit of 4294967295.
ExifRational rational(double value)
{
    // Whole resolutions (all the settings allow) are exact; others keep four decimals.
    if (value == std::floor(value) && value >= 0 && value < 4e9)
        return {ExifLong(value), 1};
    return {ExifLong(std::lround(value * 10000)), 10000};
}

// The APP1 payload: "Exif\0\0" and a little-endian TIFF block with IFD0 holding the three resolution tags.
std::string exif_block(double dpi)
{
    ExifData* data = exif_data_new();
    if (!data)
        throw std::bad_alloc();
    // Left on, the library adds every tag the standard calls mandatory; the block must hold these three only.
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    for (ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT}) {
        ExifEntry* entry = exif_entry_new();
        // The entry is attached before it is initialised, because libexif takes the byte order
        // from the block the entry belongs to. The content holds its own reference, so the one
        // from exif_entry_new is released at the end of each round.
        exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
        // Allocates the entry's data in the format of the tag; the setters below write into that
        // memory.
        exif_entry_initialize(entry, tag);
        if (tag == EXIF_TAG_RESOLUTION_UNIT)
            exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, 2);
        else
            exif_set_rational(entry->data, EXIF_BYTE_ORDER_INTEL, rational(dpi));
        exif_entry_unref(entry);
    }
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    // The library allocates the buffer, so it is copied into the string and then freed here.
    exif_data_save_data(data, &bytes, &size);
    exif_data_unref(data);
    std::string block(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return block;
}

// Compresses; returns an error text, empty on success. Objects with destructors live outside.
std::string compress(const cv::Mat& rgb, int quality, const std::string& exif, unsigned char*& out,
                     unsigned long& size)
{
    jpeg_compress_struct info;
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.emit_message = quiet;
    // Gives 0 on the first pass and 1 when fail() jumps back. It has to be set before the first
    // codec call that can fail.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return errors.message;
    }
    jpeg_create_compress(&info);
    // The caller passes a null buffer, so libjpeg allocates one with malloc, which is why
    // encode_jpeg() releases it with std::free. Pointer and size are final only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(rgb.cols);
    info.image_height = JDIMENSION(rgb.rows);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // RGB kept as RGB: one sample per pixel in every component, an Adobe marker (transform 0), no JFIF.
    jpeg_set_colorspace(&info, JCS_RGB);
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.write_JFIF_header = FALSE;
    // TRUE limits the quantisation values to 1..255, as baseline JPEG requires.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned int>(exif.size()));
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the row; the cast is needed because its interface takes no const
        // pointer. jpeg_write_scanlines advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPLE*>(rgb.ptr<JSAMPLE>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return {};
}

std::string parse_header(const std::string& bytes, JpegHeader& header)
{
    jpeg_decompress_struct info;
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.emit_message = quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return errors.message;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // Must be requested before the header is read, otherwise the APP1 content is skipped. 0xFFFF
    // covers the longest possible marker.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    header.width = int(info.image_width);
    header.height = int(info.image_height);
    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2)) {
        // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre gives 118 *
        // 2.54 = 299.72 dpi.
        const double unit = info.density_unit == 2 ? 2.54 : 1.0;
        header.dpi = {info.X_density * unit, info.Y_density * unit};
    } else {
        // APP1 segments without the Exif signature are passed over. The first one that has it ends
        // the search even if it states no resolution, and dpi then stays (0, 0).
        for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                const auto dpi = model::exif_resolution(
                    std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
                if (dpi)
                    header.dpi = *dpi;
                break;
            }
    }
    jpeg_destroy_decompress(&info);
    return {};
}

}  // namespace

std::string encode_jpeg(const cv::Mat& image, int quality, double dpi)
{
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4))
        throw ProgrammingError("encode_jpeg: an 8-bit RGB or RGBA image is required");
    const cv::Mat rgb = image.channels() == 4 ? model::to_rgb(image) : (image.isContinuous() ? image : image.clone());
    const std::string exif = exif_block(dpi);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A quality outside the range is pulled to its nearest end: 0 becomes 1 and 250 becomes 100.
    const std::string error = compress(rgb, std::clamp(quality, 1, 100), exif, out, size);
    std::string bytes;
    if (error.empty())
        bytes.assign(reinterpret_cast<const char*>(out), size);
    std::free(out);
    if (!error.empty())
        throw ProgrammingError("encode_jpeg: " + error);
    return bytes;
}

void write_jpeg(const cv::Mat& image, const std::filesystem::path& path, int quality, double dpi)
{
    const std::string bytes = encode_jpeg(image, quality, dpi);
    // O_EXCL refuses an existing file, so the unlink calls below can only concern a file created
    // here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw_os_error("写入图片", path, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write() may take fewer bytes than offered, so the loop goes on from the count reached;
        // an interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close() and unlink() can overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw_os_error("写入图片", path, error);
        }
        written += std::size_t(n);
    }
    // Some file systems report a failed write only on close, so this failure removes the file as
    // well.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw_os_error("写入图片", path, error);
    }
}

JpegHeader read_jpeg_header(const std::filesystem::path& path)
{
    const std::string bytes = platform::read_file(path);
    JpegHeader header;
    const std::string error = parse_header(bytes, header);
    // The codec's own text is dropped; the user sees only which file could not be read.
    if (!error.empty())
        throw UserError("图片无法读取：" + path.filename().string());
    return header;
}

}  // namespace korvex::output
