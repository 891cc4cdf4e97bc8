#include "app/shell/identity.h"

#include "platform/paths.h"

namespace korvex::shell {

std::filesystem::path assets_folder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path plain = platform::program_path().parent_path() / "assets";
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(plain, error);
        return error ? plain : resolved;
    }();
    return folder;
}

}  // namespace korvex::shell
