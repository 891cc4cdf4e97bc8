// app/shell/line_breaks.h
// Splitting shown texts into lines at every kind of line break.
#pragma once

#include <QString>
#include <QStringList>

namespace korvex::shell {

// Lines between breaks: LF, CR, CR LF (one break), VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029.
// A break at the very end starts no further line; an empty text has no lines.  "a\r\nb\n" -> {"a", "b"}
QStringList split_lines(const QString& text);

}  // namespace korvex::shell
