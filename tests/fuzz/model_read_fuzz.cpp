// Fuzz target: reading a STEP or IGES model as the model worker does, through the assembly walk, the part mesher
// (long boundary segments cut, free-form faces on a rebuilt circle grid, faces in parallel), the face and edge
// passes, then the mesh record written, read back and checked as the window does with the worker's answer.
// Input layout: one byte, then the model file. Bit 0 of the byte picks IGES (set) or STEP, bit 1 the fast read
// (set) or the fine one.
#include "app/three_d/mesh_files.h"
#include "app/three_d/step_reader.h"
#include "tests/fuzz/fuzz_support.h"

#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    using namespace korvex::three_d;
    if (size == 0)
        return 0;
    const bool iges = (data[0] & 1) != 0;
    const double tolerance = (data[0] & 2) != 0 ? 0.35 : 0.08;
    const std::filesystem::path model =
        fuzz::write_bytes(iges ? "model.iges" : "model.step", fuzz::as_text(data + 1, size - 1));
    fuzz::answers_or_refuses([&] {
        const ModelMesh mesh = read_step(model, tolerance);
        const std::filesystem::path answer = fuzz::scratch() / "answer";
        std::filesystem::create_directories(answer);
        write_mesh(answer, mesh);
        validate_mesh(read_mesh(answer));
    });
    return 0;
}
