/*
 * Turns a tool name and a pixel ratio into a ready cursor and remembers recent results.
 * tool_cursor checks the name against the SPECS table, then the cache, and a miss makes
 * make_cursor read the SVG, drop its tile while copying the XML, and paint the art over a white
 * ring. An exception on that path leaves before the cache is touched. The cache is a plain list
 * shared by all calls, and pixmaps belong to the GUI thread, so calls have to come from that
 * thread.
 */
#include "app/shell/tool_cursors.h"

#include "app/model/text.h"
#include "app/shell/program_identity.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <list>
#include <utility>

namespace korvex::shell {

namespace {

const QString SVG_NAMESPACE = QStringLiteral("http://www.w3.org/2000/svg");
constexpr std::size_t CACHE_SIZE = 32;
constexpr int CURSOR_SIDE = 30;

const CursorSpec* find_spec(const QString& name)
{
    for (const CursorSpec& recipe : SPECS)
        if (name == QLatin1String(recipe.name))
            return &recipe;
    return nullptr;
}

// Looks at the start tag alone and compares attribute values as text, so x="3.0" would not match.
// Extra attributes do not prevent a match.
bool is_paper_tile(const QXmlStreamReader& reader)
{
    if (reader.namespaceUri() != SVG_NAMESPACE || reader.name() != QLatin1String("rect"))
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    const std::pair<const char*, const char*> expected[] = {
        {"fill", "url(#paper)"}, {"x", "3"}, {"y", "3"}, {"width", "18"}, {"height", "18"}, {"rx", "2"}};
    for (const auto& [name, value] : expected)
        if (!attributes.hasAttribute(QString::fromLatin1(name)) ||
            attributes.value(QString::fromLatin1(name)) != QLatin1String(value))
            return false;
    return true;
}

struct CacheEntry {
    QString name;
    double dpr;
    QCursor cursor;
};

// Most recently used first.
std::list<CacheEntry>& cursor_cache()
{
    static std::list<CacheEntry> cache;
    return cache;
}

QCursor make_cursor(const CursorSpec& recipe, const QString& name, double dpr)
{
    // A NaN or a ratio under 1 gives the plain 30-pixel cursor; a ratio of 1.5 gives 45 pixels a
    // side.
    const double ratio = std::isnan(dpr) ? 1.0 : std::max(1.0, dpr);
    const int size = int(model::round_half_even(CURSOR_SIDE * ratio));
    // The ratio is set here so that painters on the pixmap work in the same 30 by 30 units at
    // every size. The fill is needed because a new pixmap's contents are undefined.
    auto blank = [&] {
        QPixmap pixmap(size, size);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        return pixmap;
    };
    QPixmap art = blank();
    {
        // Each painter lives in its own block, so it has ended before its pixmap is copied or
        // drawn elsewhere.
        QPainter painter(&art);
        QSvgRenderer renderer(_cursor_art(name));
        // The two units left free on each side keep the ring, which reaches 0.75 further out, from
        // being cut off.
        renderer.render(&painter, QRectF(2, 2, 26, 26));
    }
    // The art's coverage in white: the halo ringing the drawing where it borders transparent pixels.
    QPixmap halo = art.copy();
    halo.setDevicePixelRatio(ratio);
    {
        QPainter painter(&halo);
        // SourceIn takes the colour from the fill and the opacity from what is already there, so a
        // half-transparent edge pixel turns white but stays half transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, CURSOR_SIDE, CURSOR_SIDE), QColor(QStringLiteral("white")));
    }
    QPixmap result = blank();
    {
        QPainter painter(&result);
        // Source rectangles count real pixels while targets count cursor units: at 1.5, 45 pixels
        // land on 30 units, one to one on the screen.
        const QRectF source(0, 0, size, size);
        const QPointF offsets[] = {{-0.75, 0}, {0.75, 0}, {0, -0.75}, {0, 0.75}};
        for (const QPointF& offset : offsets)
            painter.drawPixmap(QRectF(offset.x(), offset.y(), CURSOR_SIDE, CURSOR_SIDE), halo, source);
        // Drawn last, so the white copies show only where they stick out past the art.
        painter.drawPixmap(QRectF(0, 0, CURSOR_SIDE, CURSOR_SIDE), art, source);
    }
    return QCursor(result, recipe.hot_x, recipe.hot_y);
}

}  // namespace

const std::filesystem::path& ART()
{
    static const std::filesystem::path folder = assets_folder() / "icons" / "color";
    return folder;
}

// Copies the document token by token and leaves the matching elements out, instead of cutting the
// bytes, so nested content and prefixes are handled by the XML reader.
QByteArray without_paper_tile(const QByteArray& svg)
{
    QXmlStreamReader reader(svg);
    reader.setNamespaceProcessing(true);
    QByteArray output;
    QXmlStreamWriter writer(&output);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        if (reader.isStartElement()) {
            // The root is never removed: only children of an element can be tiles.
            if (depth > 0 && is_paper_tile(reader)) {
                // Reads up to the tile's own end tag, so neither its children nor that end tag
                // reach the code below, and depth needs no correction.
                reader.skipCurrentElement();
                continue;
            }
            ++depth;
            // Written by qualified name, so the document keeps its own prefixes and namespace declarations.
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                if (declaration.prefix().isEmpty())
                    writer.writeDefaultNamespace(declaration.namespaceUri().toString());
                else
                    writer.writeNamespace(declaration.namespaceUri().toString(), declaration.prefix().toString());
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            continue;
        }
        if (reader.isEndElement())
            --depth;
        writer.writeCurrentToken(reader);
    }
    // Also reached for input that is empty or stops inside an element. The partial output is
    // dropped.
    if (reader.hasError())
        throw UserError("光标图形不是有效的 SVG 文件：" + reader.errorString().toStdString());
    return output;
}

QByteArray _cursor_art(const QString& name, const std::filesystem::path& folder)
{
    const std::string bytes = platform::read_file(folder / (name + QStringLiteral("-blue.svg")).toStdString());
    return without_paper_tile(QByteArray::fromStdString(bytes));
}

QCursor tool_cursor(const QString& name, double dpr)
{
    // Looked up before the cache, so an unknown name throws on every call and never becomes an
    // entry.
    const CursorSpec* recipe = find_spec(name);
    if (recipe == nullptr)
        throw ProgrammingError("Unknown tool cursor");
    auto& cache = cursor_cache();
    const auto hit = std::find_if(cache.begin(), cache.end(), [&](const CacheEntry& entry) {
        // NaN never equals itself; without the second test each NaN request would miss and add
        // another entry. The key is the ratio as asked for, so 0.5 and 1.0 are separate entries
        // that look the same.
        return entry.name == name && (entry.dpr == dpr || (std::isnan(entry.dpr) && std::isnan(dpr)));
    });
    if (hit != cache.end()) {
        // Moves the entry to the front without copying it, which keeps the list in order of use.
        cache.splice(cache.begin(), cache, hit);
        return cache.front().cursor;
    }
    QCursor cursor = make_cursor(*recipe, name, dpr);
    cache.push_front({name, dpr, cursor});
    // The 33rd entry pushes out the one at the back, the least recently used.
    if (cache.size() > CACHE_SIZE)
        cache.pop_back();
    return cursor;
}

}  // namespace korvex::shell
