// Fuzz target: reading a mesh record back from its two files and checking it, as the mesh cache does, then what
// the model dialog does with a record that passed: the part list, a selection, the translucent draw order and a
// small preview render in one of the display styles.
// Input layout: two bytes (little-endian) giving the length of mesh.json, its text, then the bytes of mesh.npz.
// The last byte also picks the display style, so every style sees every record shape.
#include "app/three_d/appearance.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/preview_render.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    using namespace korvex::three_d;
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t declared = size < 2 ? 0 : std::size_t(data[0]) | (std::size_t(data[1]) << 8);
    const std::string_view rest = input.substr(std::min<std::size_t>(size, 2));
    const std::size_t json_size = std::min(declared, rest.size());
    fuzz::write_bytes("mesh.json", rest.substr(0, json_size));
    fuzz::write_bytes("mesh.npz", rest.substr(json_size));
    std::optional<ModelMesh> mesh;
    fuzz::answers_or_refuses([&] {
        ModelMesh read = read_mesh(fuzz::scratch());
        validate_mesh(read);
        mesh = std::move(read);
    });
    if (!mesh)
        return 0;
    const std::string_view style = RENDER_STYLES[size == 0 ? 0 : data[size - 1] % RENDER_STYLES.size()];
    fuzz::answers_or_refuses([&] {
        const std::vector<int> ids = available_ids(*mesh);
        if (ids.empty())
            std::abort();  // a record that passed has a triangle, and so a part
        const ModelMesh styled = with_appearance(*mesh, style);
        (void)render_preview(styled, DEFAULT_FRONT, DEFAULT_UP, std::nullopt, cv::Size(48, 40), 2);
        // The last part translucent, the first one selected: the blended draw order.
        Overrides overrides;
        overrides[ids.back()] = PartOverride{cv::Vec3d(0.9, 0.2, 0.1), 0.5};
        const ModelMesh display = preview_appearance(styled, overrides, {ids.front()});
        (void)preview_order(display, DEFAULT_FRONT);
        (void)render_preview(display, DEFAULT_UP, DEFAULT_FRONT, std::nullopt, cv::Size(40, 48), 1);
        // The first part alone (a strict subset when there are several), re-centred with its own candidates.
        const ModelMesh shown = select_parts(*mesh, std::vector<int>{ids.front()});
        (void)render_preview(with_appearance(shown, style), cv::Vec3d(1, 1, 1), DEFAULT_UP, std::nullopt,
                             cv::Size(40, 48), 1);
    });
    return 0;
}
