// app/window/path_texts.h
// File paths in the window's QStrings as the text of records (platform::path_text), so that a name that is not
// UTF-8 keeps its bytes from a drop or a dialog to the reader that opens it.
#pragma once

#include <QString>

#include <filesystem>

class QUrl;

namespace korvex::window {

// A path as text, and back: "/a/\xB2\xE2.jpg" <-> "/a/\uEFB2\uEFE2.jpg"; a UTF-8 path stays as it is.
QString qpath_text(const std::filesystem::path& path);
std::filesystem::path qtext_path(const QString& text);

// The path text of a dropped local file. Its bytes come from the URL's percent-encoding, which keeps them where
// toLocalFile() replaces those that are not UTF-8.
QString dropped_path(const QUrl& url);

// The path text of a file a dialog gave: Qt reads names as UTF-8 and replaces the bytes that are not, so such a
// path is looked up by how its names read (platform::resolve_lossy_path).
QString chosen_path(const QString& path);

}  // namespace korvex::window
