// tests/support/private_settings.h
// Per-user settings of one test in a folder of its own: ctest runs tests as parallel processes, which would
// otherwise clear and write one shared store under each other.
#pragma once

#include "tests/support/test_support.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace korvex::testing {

class PrivateSettings {
public:
    PrivateSettings() : m_previous(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
    {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(m_folder.path().string()));
    }
    ~PrivateSettings()
    {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_previous);
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

private:
    TempDir m_folder;
    QString m_previous;
};

}  // namespace korvex::testing
