// tests/shell/log_sandbox.h
// Points the per-user data folder and the temporary folder into a fresh folder and forgets the log state, so
// each test sees a process that has not looked for its log folder yet.
#pragma once

#include "app/shell/diagnostics.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace korvex::shell::testing {

class LogSandbox {
public:
    LogSandbox()
    {
        std::filesystem::create_directories(data());
        std::filesystem::create_directories(temp());
        set("XDG_DATA_HOME", m_saved_data, data());
        set("TMPDIR", m_saved_temp, temp());
        reset_log_state_for_tests();
    }
    ~LogSandbox()
    {
        reset_log_state_for_tests();
        restore("XDG_DATA_HOME", m_saved_data);
        restore("TMPDIR", m_saved_temp);
    }
    LogSandbox(const LogSandbox&) = delete;
    LogSandbox& operator=(const LogSandbox&) = delete;

    std::filesystem::path root() const { return m_root.path(); }
    std::filesystem::path data() const { return m_root.path() / "data"; }
    std::filesystem::path temp() const { return m_root.path() / "tmp"; }
    std::filesystem::path first_candidate() const { return data() / "Korvex" / "logs"; }

private:
    static void set(const char* name, std::optional<std::string>& saved, const std::filesystem::path& value)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        ::setenv(name, value.c_str(), 1);
    }
    static void restore(const char* name, const std::optional<std::string>& saved)
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }
    korvex::testing::TempDir m_root;
    std::optional<std::string> m_saved_data;
    std::optional<std::string> m_saved_temp;
};

inline std::string read_all(const std::filesystem::path& path)
{
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, count);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace korvex::shell::testing
