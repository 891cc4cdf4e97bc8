// app/window/path_texts.h
// File paths in the window's QStrings as the text of records (platform::path_text), so that a name that is not
// UTF-8 keeps its bytes from a drop or a dialog to the reader that opens it.
#pragma once

#include "platform/qpath_text.h"

#include <QString>

class QUrl;

namespace korvex::window {

using platform::chosen_path;
using platform::qpath_text;
using platform::qtext_path;

// The path text of a dropped local file. Its bytes come from the URL's percent-encoding, which keeps them where
// toLocalFile() replaces those that are not UTF-8.
QString dropped_path(const QUrl& url);

}  // namespace korvex::window
