// Fuzz target: opening a project file (the archive, its checks, project.json and every record in it), then what
// showing and saving it does: each view's pixels, and a save that must open again.
#include "app/model/project.h"
#include "app/model/working_pair.h"
#include "tests/fuzz/fuzz_support.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::filesystem::path path = fuzz::write_bytes("input.orv", fuzz::as_text(data, size));
    std::optional<model::Project> project;
    fuzz::answers_or_refuses([&] { project = model::Project::load(path); });
    if (!project)
        return 0;
    for (const model::View& view : project->views)
        fuzz::answers_or_refuses([&] { (void)model::working_pair(view); });
    const std::filesystem::path saved = fuzz::scratch() / "saved.orv";
    fuzz::answers_or_refuses([&] {
        project->save(saved);
        std::filesystem::remove_all(model::Project::load(saved).work);
    });
    std::filesystem::remove(saved);
    std::filesystem::remove_all(project->work);
    return 0;
}
