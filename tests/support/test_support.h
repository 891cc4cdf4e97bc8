// tests/support/test_support.h
// What many tests need: the shared fixture files and a temporary folder that cleans up after itself.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::testing {

// ../shared/fixtures beside the checkout, or $KORVEX_FIXTURES. Read only: copy before changing.
std::filesystem::path fixtures_dir();

// A fresh folder under the temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_text(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvex::testing
