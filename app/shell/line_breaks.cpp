/*
 * Cuts a text in one pass, where start marks the beginning of the line not yet added.
 */
#include "app/shell/line_breaks.h"

namespace korvex::shell {

namespace {

bool is_break(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E:
    case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        if (!is_break(text[i]))
            continue;
        lines.append(text.mid(start, i - start));
        // Skips the LF of a CR LF pair, which would otherwise add an empty line. The reverse,
        // "\n\r", counts as two breaks.
        if (text[i] == QLatin1Char('\r') && i + 1 < length && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < length)
        lines.append(text.mid(start));
    return lines;
}

}  // namespace korvex::shell
