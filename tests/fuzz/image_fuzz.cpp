// Fuzz target: decoding an image file of any supported format, as a photo import does.
#include "app/model/image_codec.h"
#include "tests/fuzz/fuzz_support.h"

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
    return 0;
}
