// platform/qpath_text.h
// Paths in Qt's strings as the text of records (path_text.h), so that a name that is not UTF-8 keeps its bytes
// from a dialog or a setting to the code that opens it.
#pragma once

#include <QString>

#include <filesystem>

namespace korvex::platform {

// A path as text, and back: "/a/\xB2\xE2.jpg" <-> "/a/\uEFB2\uEFE2.jpg"; a UTF-8 path stays as it is.
QString qpath_text(const std::filesystem::path& path);
std::filesystem::path qtext_path(const QString& text);

// What the user reads of a path or a path text: "/a/\uEFB2\uEFE2.jpg" -> "/a/\uFFFD\uFFFD.jpg".
QString qreadable_name(const QString& text);

// The path text of a path a file dialog gave: Qt reads names as UTF-8 and replaces the bytes that are not, so
// such a path is looked up by how its names read (resolve_lossy_path).
QString chosen_path(const QString& path);

}  // namespace korvex::platform
