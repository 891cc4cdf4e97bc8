#include "tests/support/test_support.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>

namespace korvex::testing {

std::filesystem::path fixtures_dir()
{
    if (const char* value = std::getenv("KORVEX_FIXTURES"); value != nullptr && *value != '\0')
        return value;
    return KORVEX_DEFAULT_FIXTURES;
}

TempDir::TempDir() : m_path(platform::make_temp_folder("korvex-test-")) {}

TempDir::~TempDir()
{
    std::error_code error;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

void write_text(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace korvex::testing
