// app/output/export_preferences.h
// The per-user export choices kept between exports in the settings area "Export": destination, merge switch,
// ZIP switch and the four name templates. They belong to the user, never to a project file.
#pragma once

#include "app/output/export_naming.h"

#include <QString>

#include <memory>

class QSettings;
class QVariant;

namespace korvex::output {

inline constexpr const char* DESTINATION_KEY = "export/defaultDirectory";
inline constexpr const char* MERGE_KEY = "export/mergeDocuments";
inline constexpr const char* ZIP_KEY = "export/includeZip";
inline constexpr const char* NAMING_PREFIX = "export/naming/";
inline constexpr const char* CANVAS_KEY = "export/unifiedCanvas";

// A fresh store of the area "Export" (organisation "Korvex", application "Export").
std::unique_ptr<QSettings> export_settings();

// A stored switch: off exactly when its text, lower-cased, is "false" or "0".
bool stored_flag(const QVariant& value);

// The stored merge switch and templates; absent or unreadable templates give the defaults, and the layout name
// "外观设计视图排布" of older versions reads as today's default.
ExportOptions saved_options(QSettings& settings);

// The remembered destination, or "" when none is stored or the stored value is no text.
QString saved_destination(QSettings& settings);

}  // namespace korvex::output
