#include "app/shell/program_identity.h"

#include "app/model/view.h"

namespace korvex::shell {

QString display_version()
{
    return QStringLiteral("2.1 正式版");
}

const std::filesystem::path& program_root()
{
    return model::ROOT();
}

std::filesystem::path assets_folder()
{
    return program_root() / "assets";
}

}  // namespace korvex::shell
