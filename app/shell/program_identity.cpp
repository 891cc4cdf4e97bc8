/*
 * Passes the build's version text and the model's root folder on to the shell, deriving the assets
 * folder.
 */
#include "app/shell/program_identity.h"

#include "app/model/view.h"

namespace korvex::shell {

QString display_version()
{
    return QString::fromStdString(entry::display_version());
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
