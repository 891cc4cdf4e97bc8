#include "app/sources/dxf/text.h"

#include "app/model/text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QString>

#include <unordered_map>

namespace korvex::sources::dxf {
namespace {

constexpr std::size_t MAX_CACHED_RUNS = 50'000;
constexpr int FONT_PIXELS = 256;
constexpr std::size_t MAX_LINE_BYTES = 4096;  // longer lines are cut: nothing on paper reads past that

std::string bounded(const std::string& text)
{
    if (text.size() <= MAX_LINE_BYTES)
        return text;
    std::size_t cut = MAX_LINE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return text.substr(0, cut);
}

bool is_cjk(char32_t c)
{
    return c >= 0x2E80;
}

}  // namespace

std::string plain_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '%') {
            const char code = char(std::tolower(static_cast<unsigned char>(text[i + 2])));
            const char* replacement = nullptr;
            switch (code) {
            case 'c': replacement = "\u2300"; break;
            case 'd': replacement = "\u00B0"; break;
            case 'p': replacement = "\u00B1"; break;
            case '%': replacement = "%"; break;
            case 'u':
            case 'o':
            case 'k': replacement = ""; break;
            default: break;
            }
            if (replacement) {
                out += replacement;
                i += 2;
                continue;
            }
            // "%%nnn": a character by its decimal code.
            std::size_t j = i + 2;
            int value = 0;
            while (j < text.size() && j < i + 5 && text[j] >= '0' && text[j] <= '9')
                value = value * 10 + (text[j++] - '0');
            if (j == i + 5 && value > 0) {
                out += model::to_utf8(std::u32string(1, char32_t(value)));
                i = j - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> mtext_paragraphs(std::string_view content)
{
    std::vector<std::string> paragraphs(1);
    auto skip_to_semicolon = [&](std::size_t& i) {
        const std::size_t end = content.find(';', i);
        i = end == std::string_view::npos ? content.size() : end;
    };
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '{' || c == '}')
            continue;
        if (c == '^' && i + 1 < content.size() && (content[i + 1] == 'J' || content[i + 1] == 'I')) {
            if (content[i + 1] == 'J')
                paragraphs.emplace_back();
            else
                paragraphs.back() += ' ';
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= content.size()) {
            paragraphs.back() += c;
            continue;
        }
        const char code = content[++i];
        switch (code) {
        case 'P':
        case 'N':
        case 'X': paragraphs.emplace_back(); break;
        case '~': paragraphs.back() += ' '; break;
        case '\\':
        case '{':
        case '}': paragraphs.back() += code; break;
        case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
        case 'S': {
            const std::size_t start = i + 1;
            skip_to_semicolon(i);
            std::string stacked(content.substr(start, i - start));
            for (char& s : stacked)
                if (s == '^' || s == '#')
                    s = '/';
            while (!stacked.empty() && stacked.front() == '/')
                stacked.erase(stacked.begin());
            while (!stacked.empty() && stacked.back() == '/')
                stacked.pop_back();
            paragraphs.back() += stacked;
            break;
        }
        case 'A': case 'C': case 'c': case 'f': case 'F': case 'H': case 'Q': case 'T': case 'W': case 'p':
            skip_to_semicolon(i);
            break;
        default: paragraphs.back() += code; break;
        }
    }
    for (std::string& paragraph : paragraphs)
        paragraph = plain_text(paragraph);
    return paragraphs;
}

struct GlyphCache::Impl {
    QFont font;
    double unit = 1;  // 1 / cap height in pixels
    std::unordered_map<std::string, GlyphRun> runs;
    std::unordered_map<std::string, double> advances;
};

GlyphCache::GlyphCache() : m_impl(std::make_unique<Impl>())
{
    m_impl->font = QFont(QStringLiteral("Noto Sans CJK SC"));
    m_impl->font.setPixelSize(FONT_PIXELS);
    m_impl->font.setHintingPreference(QFont::PreferNoHinting);
    const double cap = QFontMetricsF(m_impl->font).capHeight();
    m_impl->unit = cap > 0 ? 1.0 / cap : 1.0 / (0.7 * FONT_PIXELS);
}

GlyphCache::~GlyphCache() = default;

double GlyphCache::advance(const std::string& full)
{
    const std::string text = bounded(full);
    if (const auto it = m_impl->advances.find(text); it != m_impl->advances.end())
        return it->second;
    if (m_impl->advances.size() > MAX_CACHED_RUNS)
        m_impl->advances.clear();
    const double width = QFontMetricsF(m_impl->font).horizontalAdvance(QString::fromUtf8(text)) * m_impl->unit;
    return m_impl->advances.emplace(text, width).first->second;
}

const GlyphRun& GlyphCache::run(const std::string& full)
{
    const std::string text = bounded(full);
    if (const auto it = m_impl->runs.find(text); it != m_impl->runs.end())
        return it->second;
    if (m_impl->runs.size() > MAX_CACHED_RUNS)
        m_impl->runs.clear();
    QPainterPath qpath;
    qpath.addText(0, 0, m_impl->font, QString::fromUtf8(text));
    const double s = m_impl->unit;
    const auto at = [&](int i) {
        const QPainterPath::Element e = qpath.elementAt(i);
        return Vec2{e.x * s, -e.y * s};
    };
    GlyphRun run;
    for (int i = 0; i < qpath.elementCount(); ++i) {
        const QPainterPath::Element e = qpath.elementAt(i);
        if (e.isMoveTo()) {
            run.outlines.push_back({});
            run.outlines.back().start = at(i);
            run.outlines.back().closed = true;
        } else if (run.outlines.empty()) {
            continue;
        } else if (e.isLineTo()) {
            run.outlines.back().line_to(at(i));
        } else if (e.isCurveTo() && i + 2 < qpath.elementCount()) {
            run.outlines.back().cubic_to(at(i), at(i + 1), at(i + 2));
            i += 2;
        }
    }
    run.advance = advance(text);
    return m_impl->runs.emplace(text, std::move(run)).first->second;
}

std::vector<std::string> wrap_paragraph(const std::string& full, double width, GlyphCache& glyphs)
{
    const std::string paragraph = bounded(full);
    if (!(width > 0) || glyphs.advance(paragraph) <= width)
        return {paragraph};
    const std::u32string chars = model::to_code_points(paragraph);
    const auto fits = [&](std::size_t begin, std::size_t end) {
        return glyphs.advance(model::to_utf8(chars.substr(begin, end - begin))) <= width;
    };
    const auto can_break = [&](std::size_t at) {
        return chars[at] == U' ' || is_cjk(chars[at]) || is_cjk(chars[at - 1]);
    };
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < chars.size()) {
        // The longest run that fits, by bisection: a line costs a few measurements, not one per character.
        std::size_t lo = begin + 1, hi = chars.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi + 1) / 2;
            if (fits(begin, mid))
                lo = mid;
            else
                hi = mid - 1;
        }
        std::size_t end = lo;
        if (end < chars.size()) {
            std::size_t at = end;
            while (at > begin + 1 && !can_break(at))
                --at;
            if (at > begin + 1 || can_break(at))
                end = at;
        }
        lines.push_back(model::to_utf8(chars.substr(begin, end - begin)));
        begin = end;
        while (begin < chars.size() && chars[begin] == U' ')
            ++begin;
    }
    return lines;
}

}  // namespace korvex::sources::dxf
