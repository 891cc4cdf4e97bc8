// Points the default settings stores of the whole executable at a temporary folder.
#include "tests/support/test_support.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<korvex::testing::TempDir>();
        const QString path = QString::fromStdString(m_dir->path().string());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<korvex::testing::TempDir> m_dir;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
