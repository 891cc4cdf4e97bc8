// Fuzz target: decoding an image file of any supported format, as a photo import does; then the same bytes through
// the direct decoders that large scans take, whatever the size they declare (within a small pixel bound here).
#include "app/model/image_codec.h"
#include "app/model/rgba_decoders.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>

namespace {

// What large files alone reach in the program, reached here by files of any size: 4 Mpx keeps a run's memory low.
constexpr std::int64_t DIRECT_PIXELS = 4'000'000;

void check(const korvex::model::DirectDecode& direct)
{
    using Outcome = korvex::model::DirectDecode::Outcome;
    if (direct.outcome != Outcome::Decoded)
        return;
    const cv::Mat& rgba = direct.image.rgba;
    if (rgba.type() != CV_8UC4 || rgba.cols != direct.image.info.width || rgba.rows != direct.image.info.height ||
        std::int64_t(rgba.cols) * rgba.rows > DIRECT_PIXELS)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::filesystem::path path = fuzz::write_bytes("input.img", fuzz::as_text(data, size));
    fuzz::answers_or_refuses([&] {
        const model::DecodedImage image = model::decode_image_file(path);
        (void)model::apply_orientation(image.rgba, image.info.orientation);
        if (!image.info.icc.empty())
            (void)model::icc_to_srgb(image.rgba, image.info.icc);
    });
    const std::string bytes(fuzz::as_text(data, size));
    check(model::decode_png_direct(bytes, DIRECT_PIXELS));
    check(model::decode_tiff_direct(bytes, DIRECT_PIXELS, 64 << 20));
    check(model::decode_bmp_direct(bytes, DIRECT_PIXELS));
    return 0;
}
