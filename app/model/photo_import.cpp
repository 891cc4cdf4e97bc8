/*
 * An image file is read, fingerprinted and classified, then assembled into a view that is returned
 * without being added to the project. Warnings gather in a local list along the way and move into
 * the view near the end.
 */
#include "app/model/photo_import.h"

#include "app/model/ids.h"
#include "app/model/image_backgrounds.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "platform/path_text.h"

#include <span>

namespace korvex::model {

View import_photo(const Project& project, const std::filesystem::path& path)
{
    const auto [image, info] = read_image(path);
    std::vector<std::string> warnings{"方向、比例及产品状态待核对"};
    if (const auto w = info.find("icc_warning"); w != info.end() && w->is_string() && !w->get<std::string>().empty())
        warnings.push_back(w->get<std::string>());
    const std::string digest = fingerprint(path);
    for (const View& existing : project.views) {
        const auto sha = existing.meta.find("sha256");
        // A matching digest only adds a warning; the import continues, and the break keeps that
        // warning to one however many views match.
        if (sha != existing.meta.end() && *sha == digest) {
            warnings.push_back("检测到相同源文件，已保留，请核对是否重复");
            break;
        }
    }
    const std::string suggested = classify(image);
    View view{.image = project.png(image), .source = platform::path_text(std::filesystem::canonical(path))};
    view.kind = "photo";
    view.lineart = false;
    // The file's information replaces the whole meta value, so it must be assigned before the keys
    // below are added.
    view.meta = info;
    view.meta["sha256"] = digest;
    view.meta["suggested_type"] = suggested;
    view.meta["native"] = project.stash(path);
    const std::string stem = path.stem().string();
    // The first STANDARD entry found anywhere in the file name's stem wins, so the order of
    // STANDARD decides when several match.
    for (std::string_view name : STANDARD) {
        if (stem.find(name) != std::string::npos) {
            view.name = std::string(name);
            warnings.push_back("视图名称来自文件名，仅作建议，需核对实际方向");
            break;
        }
    }
    view.warnings = std::move(warnings);
    inherit_backgrounds(project, std::span<View>(&view, 1));
    return view;
}

}  // namespace korvex::model
