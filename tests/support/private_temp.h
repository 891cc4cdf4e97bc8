// tests/support/private_temp.h
// Each test program gets a temporary folder of its own: TMPDIR points into it while the tests run and it is
// removed with everything in it when they end. Project work folders (which the program never deletes), the
// worker processes' task folders and whatever a killed child leaves behind go with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace korvex::testing {

class PrivateTemp {
public:
    PrivateTemp()
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        std::error_code error;
        const std::filesystem::path parent =
            m_old && std::filesystem::is_directory(*m_old, error) ? std::filesystem::path(*m_old) : "/tmp";
        std::string pattern = (parent / "korvex-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            m_path = pattern;
            ::setenv("TMPDIR", m_path.c_str(), 1);
        }
    }
    ~PrivateTemp()
    {
        if (m_path.empty())
            return;
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

private:
    std::optional<std::string> m_old;
    std::filesystem::path m_path;
};

}  // namespace korvex::testing
