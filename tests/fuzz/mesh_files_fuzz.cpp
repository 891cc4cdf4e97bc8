// Fuzz target: reading a mesh record back from its two files and checking it, as the mesh cache does.
// Input layout: two bytes (little-endian) giving the length of mesh.json, its text, then the bytes of mesh.npz.
#include "app/three_d/mesh_files.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t declared = size < 2 ? 0 : std::size_t(data[0]) | (std::size_t(data[1]) << 8);
    const std::string_view rest = input.substr(std::min<std::size_t>(size, 2));
    const std::size_t json_size = std::min(declared, rest.size());
    fuzz::write_bytes("mesh.json", rest.substr(0, json_size));
    fuzz::write_bytes("mesh.npz", rest.substr(json_size));
    fuzz::answers_or_refuses([&] { three_d::validate_mesh(three_d::read_mesh(fuzz::scratch())); });
    return 0;
}
