// Fuzz target: opening a project file (the archive, its checks, project.json and every record in it), then what
// showing and saving it does: each view's pixels, and a save that must open again.
// An input that starts with "{" is a project record: it is packed with four small pictures (assets/0.png to
// assets/3.png) into a well-formed archive first, so the records are fuzzed past the archive's checksums.
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/working_pair.h"
#include "tests/fuzz/fuzz_support.h"

#include <zip.h>

#include <cstdlib>
#include <optional>

namespace {

using namespace korvex;

void pack_record(const std::filesystem::path& path, std::string_view record)
{
    static const std::string picture = model::encode_png(cv::Mat(6, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        std::abort();
    const auto add = [&](const std::string& name, std::string_view bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0)
            std::abort();
    };
    add("project.json", record);
    for (int i = 0; i < 4; ++i)
        add("assets/" + std::to_string(i) + ".png", picture);
    if (zip_close(archive) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::as_text(data, size);
    std::filesystem::path path = fuzz::scratch() / "input.orv";
    if (!input.empty() && input.front() == '{')
        pack_record(path, input);
    else
        path = fuzz::write_bytes("input.orv", input);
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
