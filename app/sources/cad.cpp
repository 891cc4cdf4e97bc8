#include "app/sources/cad.h"

#include "app/model/project.h"
#include "platform/errors.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace korvex::sources {

PreparedCAD prepare_cad(const model::Project&, const fs::path& path, const std::optional<std::string>&,
                        const Progress&, const Cancel&)
{
    const fs::path source = fs::weakly_canonical(fs::absolute(path));
    std::string suffix = source.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (suffix == ".dxf")
        return {.dxf = source.string(), .original = source.string(), .native_original = source.string()};
    if (suffix != ".dwg")
        throw UserError("仅支持DXF或DWG文件");
    throw UserError("未找到ODA或内置DWG转换器，请重新完整解压安装包。");
}

}  // namespace korvex::sources
