#include "app/shell/program_identity.h"

#include "platform/paths.h"

namespace korvex::shell {

QString display_version()
{
    return QStringLiteral("2.1 正式版");
}

const std::filesystem::path& program_root()
{
    // The folder of the running executable, links resolved: build/bin here, the install's `app` folder there.
    static const std::filesystem::path root = std::filesystem::weakly_canonical(platform::program_path()).parent_path();
    return root;
}

std::filesystem::path assets_folder()
{
    return program_root() / "assets";
}

}  // namespace korvex::shell
