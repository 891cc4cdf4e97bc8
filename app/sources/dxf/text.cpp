/*
 * Turns the text of drawings into pieces that can be laid out and drawn. Control codes and inline
 * formats are resolved first: plain_text handles "%%" codes, and mtext_runs splits multi-line text
 * into paragraphs of runs, calling font_family for the fonts it names. GlyphCache then measures
 * and outlines a string with Qt, working in multiples of the font's cap height. Its faces are made
 * on first use and share one count of stored outline pieces, which decides when the outlines of
 * all faces are dropped.
 */
#include "app/sources/dxf/text.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>

namespace korvex::sources::dxf {
namespace {

// Applied to each face on its own, and separately to its outlines and its advances.
constexpr std::size_t MAX_CACHED_RUNS = 50'000;
constexpr std::size_t MAX_CACHED_SEGMENTS = 2'000'000;  // outline pieces kept over all faces, about 200 MB
// Size at which Qt lays out glyphs. Results are multiplied by Face::unit, so it sets precision,
// not the size of the text.
constexpr int FONT_PIXELS = 256;
constexpr std::size_t MAX_LINE_BYTES = 4096;  // longer lines are cut: nothing on paper reads past that

std::string bounded(const std::string& text)
{
    if (text.size() <= MAX_LINE_BYTES)
        return text;
    // If byte 4096 is the second byte of a three-byte character, cut steps back to 4095, the lead
    // byte, and substr leaves the whole character out.
    std::size_t cut = MAX_LINE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return text.substr(0, cut);
}

}  // namespace

// Replaces "%%" codes in one pass, so text produced by a code is not scanned again. Letters count
// in either case; an unknown code stays in the text as written.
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
            // An empty string, unlike nullptr, means the code is known: these switches vanish from
            // the text without any effect on its format.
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
            // Exactly three digits are needed: "%%065" gives "A" and leaves i on the 5, so the
            // loop goes on behind it. "%%65" and "%%000" stay literal.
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

// Maps a font name or file to a family to draw with. "C:\Fonts\Sim_Sun.ttf" is cut to
// "Sim_Sun.ttf", then to "simsun", and gives "Noto Serif CJK SC". An empty result means no match,
// and GlyphCache::face picks its default family for it.
std::string font_family(std::string_view font)
{
    std::string name(font);
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string lower;
    for (const char c : name)
        if (c != ' ' && c != '_' && c != '-')
            lower += char(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t dot = lower.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lower.substr(dot + 1);
    if (dot != std::string::npos)
        lower.erase(dot);
    // An .shx name gives no family even when its stem would match an alias below.
    if (extension == "shx" || lower.empty())
        return {};
    struct Alias {
        std::string_view prefix;
        std::string_view family;
    };
    static constexpr Alias ALIASES[] = {
        {"simsun", "Noto Serif CJK SC"}, {"nsimsun", "Noto Serif CJK SC"},  {"宋体", "Noto Serif CJK SC"},
        {"songti", "Noto Serif CJK SC"}, {"stsong", "Noto Serif CJK SC"},   {"simkai", "Noto Serif CJK SC"},
        {"kaiti", "Noto Serif CJK SC"},  {"楷体", "Noto Serif CJK SC"},     {"simfang", "Noto Serif CJK SC"},
        {"fangsong", "Noto Serif CJK SC"}, {"仿宋", "Noto Serif CJK SC"},   {"simhei", "Noto Sans CJK SC"},
        {"黑体", "Noto Sans CJK SC"},    {"msyh", "Noto Sans CJK SC"},      {"microsoftyahei", "Noto Sans CJK SC"},
        {"微软雅黑", "Noto Sans CJK SC"}, {"dengxian", "Noto Sans CJK SC"}, {"arial", "DejaVu Sans"},
        {"helvetica", "DejaVu Sans"},    {"calibri", "DejaVu Sans"},        {"tahoma", "DejaVu Sans"},
        {"verdana", "DejaVu Sans"},      {"segoe", "DejaVu Sans"},          {"isocpeur", "DejaVu Sans"},
        {"times", "DejaVu Serif"},       {"georgia", "DejaVu Serif"},       {"cambria", "DejaVu Serif"},
        {"courier", "DejaVu Sans Mono"}, {"consola", "DejaVu Sans Mono"},
    };
    // Prefixes cover variants, as "timesnewroman" matches "times". The first match wins, so a
    // longer prefix with another family must stand before a shorter one that it starts with.
    for (const Alias& alias : ALIASES)
        if (lower.starts_with(alias.prefix))
            return std::string(alias.family);
    return {};
}

namespace {

// A number of an inline code, or nothing when it is not a finite number.
std::optional<double> code_number(std::string_view text)
{
    // strtod needs a terminated string, which a string_view doesn't promise. It stops at the first
    // character that doesn't fit, so "12abc" reads as 12.
    std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

// Walks the content once, with `format` as the current state that codes change and new runs copy.
// There is at least one paragraph, even for empty content. Too many paragraphs or runs end in a
// UserError; a code with an unusable number leaves the format as it was.
std::vector<std::vector<MtextRun>> mtext_runs(std::string_view content, const MtextFormat& base)
{
    std::vector<std::vector<MtextRun>> paragraphs(1);
    std::vector<MtextFormat> saved;  // formats of the enclosing groups
    MtextFormat format = base;
    constexpr std::size_t MAX_GROUPS = 64;
    std::size_t run_count = 0;
    const auto new_paragraph = [&] {
        if (paragraphs.size() >= MAX_MTEXT_PARAGRAPHS)
            throw UserError("多行文字超过 " + std::to_string(MAX_MTEXT_PARAGRAPHS) + " 段");
        paragraphs.emplace_back();
    };
    const auto new_run = [&](MtextRun run) {
        // Counts over all paragraphs, so many short paragraphs can't get round the limit.
        if (++run_count > MAX_MTEXT_RUNS)
            throw UserError("多行文字的格式片段超过 " + std::to_string(MAX_MTEXT_RUNS) + " 个");
        paragraphs.back().push_back(std::move(run));
    };
    const auto add = [&](std::string_view text) {
        std::vector<MtextRun>& runs = paragraphs.back();
        // Text joins the last run while the format is unchanged. A stacked run takes no further
        // text, so what follows it starts a new run even in the same format.
        if (runs.empty() || runs.back().stack || !(runs.back().format == format))
            new_run(MtextRun{.text = {}, .format = format});
        runs.back().text += text;
    };
    // The argument of a code, up to its ';' (or the end); i is left on the ';'.
    const auto argument = [&](std::size_t& i) {
        const std::size_t start = i + 1, end = content.find(';', start);
        i = end == std::string_view::npos ? content.size() : end;
        return content.substr(start, i - start);
    };
    // A trailing x makes the value a factor: "1.5x" on a height of 2.5 gives 3.75, while "1.5"
    // gives 1.5. Zero, negative and huge results are rejected, so repeated factors can't grow
    // without end.
    const auto scaled = [](std::string_view value, double current) -> std::optional<double> {
        const bool relative = !value.empty() && (value.back() == 'x' || value.back() == 'X');
        const std::optional<double> number = code_number(relative ? value.substr(0, value.size() - 1) : value);
        if (!number || !(*number > 0))
            return std::nullopt;
        const double result = relative ? current * *number : *number;
        return std::isfinite(result) && result < 1e12 ? std::optional<double>(result) : std::nullopt;
    };
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '{') {
            if (saved.size() < MAX_GROUPS)
                saved.push_back(format);
            continue;
        }
        if (c == '}') {
            // A '}' without an open group is dropped and changes nothing.
            if (!saved.empty()) {
                format = saved.back();
                saved.pop_back();
            }
            continue;
        }
        if (c == '^' && i + 1 < content.size() && (content[i + 1] == 'J' || content[i + 1] == 'I')) {
            if (content[++i] == 'J')
                new_paragraph();
            else
                add(" ");
            continue;
        }
        if (c != '\\' || i + 1 >= content.size()) {
            // Adding byte by byte keeps UTF-8 whole: bytes of a multi-byte character never equal
            // an ASCII code, so no format change can fall between them. A lone backslash at the
            // end is also kept as text.
            add(std::string_view(&content[i], 1));
            continue;
        }
        const char code = content[++i];
        switch (code) {
        case 'P':
        case 'N':
        case 'X': new_paragraph(); break;
        case '~': add(" "); break;
        case '\\':
        case '{':
        case '}': add(std::string_view(&content[i], 1)); break;
        case 'L': format.underline = true; break;
        case 'l': format.underline = false; break;
        case 'O': format.overline = true; break;
        case 'o': format.overline = false; break;
        case 'K': format.strike = true; break;
        case 'k': format.strike = false; break;
        case 'S': {
            std::string stacked(argument(i));
            MtextRun run{.text = {}, .format = format};
            const std::size_t split = stacked.find_first_of("^/#");
            // "1/2" gives stack '/', upper "1" and lower "2". Without a separator the whole
            // argument becomes the upper part, and stack is still set, which marks the run as
            // stacked.
            run.stack = split == std::string::npos ? '/' : stacked[split];
            run.upper = plain_text(stacked.substr(0, split));
            run.lower = split == std::string::npos ? std::string() : plain_text(stacked.substr(split + 1));
            new_run(std::move(run));
            break;
        }
        case 'H':
            if (const std::optional<double> height = scaled(argument(i), format.height))
                format.height = *height;
            break;
        case 'W':
            if (const std::optional<double> factor = scaled(argument(i), format.width_factor))
                format.width_factor = std::clamp(*factor, 0.01, 100.0);
            break;
        case 'Q':
            if (const std::optional<double> angle = code_number(argument(i)))
                format.oblique_deg = std::clamp(*angle, -85.0, 85.0);
            break;
        case 'C':
            if (const std::optional<double> index = code_number(argument(i)))
                format.aci = *index >= 1 && *index <= 255 ? int(*index) : 256, format.rgb = -1;
            break;
        case 'c':
            if (const std::optional<double> rgb = code_number(argument(i)))
                format.rgb = *rgb >= 0 && *rgb <= 0xFFFFFF ? int(*rgb) : -1;
            break;
        case 'f':
        case 'F': {
            // "\fSimSun|b1|i0|c134|p2;": the family, then bold and italic flags.
            const std::string_view font_code = argument(i);
            const std::size_t bar = font_code.find('|');
            format.font.family = font_family(font_code.substr(0, bar));
            format.font.bold = font_code.find("|b1") != std::string_view::npos;
            format.font.italic = font_code.find("|i1") != std::string_view::npos;
            break;
        }
        case 'A': case 'T': case 'p':
            // Read and discarded, so that the argument doesn't show up as text.
            argument(i);
            break;
        // An unknown code loses its backslash and shows its letter.
        default: add(std::string_view(&content[i], 1)); break;
        }
    }
    // Done last because runs are filled one character at a time: "%%c" can be recognised only once
    // its run is complete. Stacked parts were already converted above.
    for (std::vector<MtextRun>& runs : paragraphs)
        for (MtextRun& run : runs)
            run.text = plain_text(run.text);
    return paragraphs;
}

struct GlyphCache::Face {
    QFont font;
    // Factor from font pixels to cap heights: with a cap height of 180 pixels, a width of 90
    // becomes 0.5.
    double unit = 1;  // 1 / cap height in pixels
    std::unordered_map<std::string, GlyphRun> runs;
    std::unordered_map<std::string, double> advances;
};

struct GlyphCache::Impl {
    std::unordered_map<std::string, std::unique_ptr<Face>> faces;
    std::size_t segments = 0;  // in the runs of every face
};

GlyphCache::GlyphCache() : m_impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
GlyphCache::~GlyphCache() = default;

// Finds or builds the face for a family and style. Faces are not removed while the cache lives, so
// the reference stays good when runs and advances are cleared.
GlyphCache::Face& GlyphCache::face(const TextFont& font)
{
    const std::string key = font.family + (font.bold ? "|b" : "|") + (font.italic ? "i" : "");
    std::unique_ptr<Face>& slot = m_impl->faces[key];
    if (slot)
        return *slot;
    slot = std::make_unique<Face>();
    QFont& qfont = slot->font;
    qfont = QFont(QString::fromStdString(font.family.empty() ? std::string("Noto Sans CJK SC") : font.family));
    qfont.setPixelSize(FONT_PIXELS);
    // Hinting would shift outlines to the pixel grid of this size, and the shifts would be scaled
    // along with them.
    qfont.setHintingPreference(QFont::PreferNoHinting);
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    const double cap = QFontMetricsF(qfont).capHeight();
    // A font that reports no cap height is taken to have 0.7 of the pixel size, 179.2 pixels,
    // which also avoids dividing by zero.
    slot->unit = cap > 0 ? 1.0 / cap : 1.0 / (0.7 * FONT_PIXELS);
    return *slot;
}

double GlyphCache::advance(const std::string& full, const TextFont& font)
{
    Face& f = face(font);
    const std::string text = bounded(full);
    if (const auto it = f.advances.find(text); it != f.advances.end())
        return it->second;
    if (f.advances.size() > MAX_CACHED_RUNS)
        f.advances.clear();
    const double width = QFontMetricsF(f.font).horizontalAdvance(QString::fromUtf8(text)) * f.unit;
    return f.advances.emplace(text, width).first->second;
}

// The returned reference points into the cache and holds until a later call clears the runs, so
// callers should finish with it or copy it before asking for another run.
const GlyphRun& GlyphCache::run(const std::string& full, const TextFont& font)
{
    Face& f = face(font);
    const std::string text = bounded(full);
    if (const auto it = f.runs.find(text); it != f.runs.end())
        return it->second;
    // The segment total spans all faces, so all of them are emptied before it goes back to 0.
    // Clearing just this face would leave the count wrong.
    if (f.runs.size() > MAX_CACHED_RUNS || m_impl->segments > MAX_CACHED_SEGMENTS) {
        for (auto& [key, other] : m_impl->faces)
            other->runs.clear();
        m_impl->segments = 0;
    }
    QPainterPath qpath;
    qpath.addText(0, 0, f.font, QString::fromUtf8(text));
    const double s = f.unit;
    const auto at = [&](int i) {
        const QPainterPath::Element e = qpath.elementAt(i);
        // Qt's y axis points down; the sign is turned so that outlines rise above the baseline
        // with positive y.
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
            // Qt stores a cubic as three elements: two control points and the end point. The loop
            // skips the two it has used here.
            run.outlines.back().cubic_to(at(i), at(i + 1), at(i + 2));
            i += 2;
        }
    }
    run.advance = advance(text, font);
    for (const Path& outline : run.outlines)
        m_impl->segments += outline.segments.size() + 1;
    return f.runs.emplace(text, std::move(run)).first->second;
}

}  // namespace korvex::sources::dxf
