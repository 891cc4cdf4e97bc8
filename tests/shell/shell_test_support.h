// tests/shell/shell_test_support.h
// Settings stores in a temporary folder, so no test reads or writes the user's own settings.
#pragma once

#include "tests/support/test_support.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace korvex::testing {

// An INI store of its own in a fresh temporary folder.
class TempSettings {
public:
    TempSettings() : m_settings(QString::fromStdString((m_dir / "settings.ini").string()), QSettings::IniFormat) {}
    QSettings* get() { return &m_settings; }
    QSettings* operator->() { return &m_settings; }

private:
    TempDir m_dir;
    QSettings m_settings;
};

}  // namespace korvex::testing
