// tests/setup/cache_test_support.h
// Cache folders, settings and a home of a test's own.
#pragma once

#include "app/setup/cache_management.h"
#include "tests/support/test_support.h"

#include <QSettings>

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::setup {

namespace fs = std::filesystem;
using korvex::testing::TempDir;
using korvex::testing::write_text;

inline const std::string MARKER_TEXT = R"({"application": "Korvex", "purpose": "regenerable-cache", "schema": 1})";

// A home and XDG folders of the test's own, so the profile-folder rules see known folders.
struct Sandbox {
    TempDir dir;
    testing::ScopedEnv home{"HOME", (dir / "home").c_str()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "home" / "data").c_str()};
    testing::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "home" / "cache").c_str()};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "home" / "config").c_str()};
    Sandbox() { fs::create_directories(dir / "home"); }
    fs::path operator/(const std::string& name) const { return dir / name; }
};

// An entry folder holding the two mesh files.
inline fs::path make_entry(const fs::path& models, char fill, const std::string& json = "{}", const std::string& npz = "npz")
{
    const fs::path entry = models / std::string(64, fill);
    fs::create_directories(entry);
    write_text(entry / "mesh.json", json);
    write_text(entry / "mesh.npz", npz);
    return entry;
}

// A settings file of the test's own whose flushes can be made to fail.
class TestStore : public LocationStore {
public:
    explicit TestStore(const fs::path& file)
        : m_real(settings_store(std::make_shared<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)))
    {
    }
    void sync() override
    {
        m_real->sync();
        m_failed = broken;
    }
    std::string value(const std::string& key) override { return m_real->value(key); }
    void set_value(const std::string& key, const std::string& value) override
    {
        if (!broken)
            m_real->set_value(key, value);
    }
    void remove(const std::string& key) override
    {
        if (!broken)
            m_real->remove(key);
    }
    bool failed() override { return m_failed || m_real->failed(); }
    bool broken = false;

private:
    std::shared_ptr<LocationStore> m_real;
    bool m_failed = false;
};

// A manager over folders and a settings file of the test's own.
struct Managed {
    Sandbox box;
    std::shared_ptr<TestStore> settings = std::make_shared<TestStore>(box / "settings.ini");
    CacheManager manager{settings, box / "install", box / "user"};

    std::string saved() const
    {
        settings->sync();
        return settings->value("location");
    }
};

}  // namespace korvex::setup
