// Text, multi-line text and multileaders of the front end.
#include "app/sources/dxf/frontend.h"

#include "app/model/text.h"
#include "app/sources/dxf/reader.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <tuple>

namespace korvex::sources::dxf {
namespace {

constexpr double DEG = std::numbers::pi / 180;

// 17 significant digits bring back the same double when the text is parsed. draw_mleader and
// draw_dimension need this because they hand positions and sizes to draw_mtext as tag text.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Code points of UTF-8 text that are drawn: blanks are not.
std::size_t characters(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a character and are passed over, so the four bytes of "é
    // x" count as 2. U+0020 is the one blank left out.
    return std::size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80 && c != ' '; }));
}

}  // namespace

// The run belongs to the glyph cache, so its outlines are copied through the map and never changed
// in place. The outlines are at text height 1: callers put the height into the map's scaling.
void Frontend::fill_text_line(const std::string& text, const TextFont& font, const Affine& map, Rgb colour)
{
    const GlyphRun& run = m_context.glyphs().run(text, font);
    std::vector<Path> outlines;
    outlines.reserve(run.outlines.size());
    for (const Path& outline : run.outlines)
        outlines.push_back(transformed(outline, map));
    fill(std::move(outlines), colour, FillRule::Winding);
}

// Group 7 names the style. A style without a font file lends its own name as the family, and an
// unknown style gives the default font.
TextFont Frontend::style_font(const Entity& e) const
{
    const TextStyle* style = m_context.document().find_style(e.text(7, "Standard"));
    return style ? TextFont{font_family(style->font.empty() ? style->name : style->font)} : TextFont{};
}

void Frontend::draw_text(const Entity& e, const Properties& p)
{
    const std::string content = plain_text(e.text(1));
    // A line is drawn up to its first 4096 bytes (GlyphCache), so it never spends more characters than that.
    if (content.empty() || !spend_text(std::min<std::size_t>(characters(content), 4096)))
        return;
    const TextStyle* style = m_context.document().find_style(e.text(7, "Standard"));
    const TextFont font = style_font(e);
    double h = e.real(40, 0);
    // Written as a negation so that NaN is caught together with zero and negative heights. The
    // style's fixed height comes next, then 2.5.
    if (!(h > 0))
        h = style && style->height > 0 ? style->height : 2.5;
    double wf = e.real(41, style ? style->width_factor : 1);
    if (!(wf > 0))
        wf = 1;
    // The limit of 85 degrees keeps the tangent in the shear finite, at about 11.4 at most.
    const double oblique = std::clamp(e.real(51, style ? style->oblique_deg : 0), -85.0, 85.0) * DEG;
    double rotation = e.real(50) * DEG;
    // ATTRIB keeps its vertical justification in group 74, TEXT in 73.
    const int hj = e.integer(72), vj = e.type == "ATTRIB" ? e.integer(74) : e.integer(73);
    // The floor keeps the division by advance below defined for text without any width.
    const double advance = std::max(m_context.glyphs().advance(content, font), 1e-9);
    const Vec2 p10 = e.point(10), p11 = e.find(11) ? e.point(11) : p10;

    Vec2 anchor = p10;
    double sx = h * wf, sy = h, dx = 0, dy = 0;
    // Aligned (3) and fitted (5) text is stretched from point 10 to point 11, whose direction
    // replaces the angle. With an advance of 4 and a span of 20, sx is 5; aligned text then also
    // gets height 5 at width factor 1, while fitted text keeps h. Coincident points give no
    // direction and fall through to the next branch.
    if ((hj == 3 || hj == 5) && length(p11 - p10) > 0) {
        const double span = length(p11 - p10);
        rotation = std::atan2(p11.y - p10.y, p11.x - p10.x);
        sx = span / advance;
        if (hj == 3)
            sy = sx / wf;
    } else if (hj != 0 || vj != 0) {
        // Other justified text hangs on point 11. For h 10, advance 4, width factor 1, centred (1)
        // and top (3), the width is 40, so dx is -20 and dy is -10.
        anchor = p11;
        const double w = advance * sx;
        dx = (hj == 1 || hj == 4) ? -w / 2 : hj == 2 ? -w : 0;
        dy = hj == 4 || vj == 2 ? -sy / 2 : vj == 1 ? 0.3 * sy : vj == 3 ? -sy : 0;
    }
    // Bit 2 mirrors the text left to right, bit 4 turns it upside down; both may be set.
    const int generation = e.integer(71);
    const Affine mirror = Affine::scaling(generation & 2 ? -1 : 1, generation & 4 ? -1 : 1);
    const Affine shear{1, 0, std::tan(oblique), 1, 0, 0};
    // Applied from the last call up: scale, slant, shift by the justification, mirror, turn, move
    // to the anchor, then into the entity's coordinate system. Because the shift comes before
    // mirroring and turning, both happen about the anchor rather than about the start of the text.
    const Affine map = ocs_of(e)
                           .after(Affine::translate(anchor.x, anchor.y))
                           .after(Affine::rotate(rotation))
                           .after(mirror)
                           .after(Affine::translate(dx, dy))
                           .after(shear)
                           .after(Affine::scaling(sx, sy));
    fill_text_line(content, font, map, p.colour);
}

namespace {

constexpr double STACK_SCALE = 0.7;  // stacked fractions are drawn at this part of the text height
// Words and CJK characters of one MTEXT laid out: each is held with its text until the text is drawn.
constexpr std::size_t MAX_MTEXT_PIECES = 200'000;

// A piece of a laid-out MTEXT line: a run's text (or stacked fraction) at x from the line's start.
struct Piece {
    // Points into the paragraphs held by draw_mtext, which must stay alive and unmoved until the
    // last piece is drawn.
    const MtextRun* run = nullptr;
    std::string text;
    double x = 0, width = 0;
};

// height is that of the tallest run placed on the line; a paragraph without pieces keeps the base
// height so that it still takes up room.
struct TextLine {
    std::vector<Piece> pieces;
    double width = 0, height = 0;
};

// Takes in all code points from U+2E80 up, so Hangul, full-width forms and emoji allow a line
// break on both sides just like ideographs.
bool is_cjk(char32_t c) { return c >= 0x2E80; }

}  // namespace

// A run's true colour wins over its indexed colour, and an index outside 1 to 255 leaves the
// entity's colour. Under the Black policy, formatting in the text has no say.
Rgb Frontend::text_colour(const MtextFormat& format, const Properties& p) const
{
    if (m_config.colour_policy == ColourPolicy::Black)
        return p.colour;
    Rgb colour = p.colour;
    // Packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0.
    if (format.rgb >= 0)
        colour = {std::uint8_t(format.rgb >> 16), std::uint8_t(format.rgb >> 8), std::uint8_t(format.rgb)};
    else if (format.aci >= 1 && format.aci <= 255)
        colour = aci_colour(format.aci);
    const Rgb& bg = m_config.background;
    // White would vanish on a light background, so it turns black once the channels add up to more
    // than half of 765: a grey of 128 (384) switches it, 127 (381) does not.
    if (colour == Rgb{255, 255, 255} && bg.r + bg.g + bg.b > 382)
        colour = {0, 0, 0};
    return colour;
}

// Works in stages: join the content, split it into formatted runs, charge its characters, break it
// into lines, set the baselines, then draw. Failures up to the line breaking skip the entity
// before anything is drawn. draw_mleader and draw_dimension send their labels through here as
// MTEXT entities built on the spot.
void Frontend::draw_mtext(const Entity& e, const Properties& p)
{
    std::string content;
    bool chunked = false;
    for (const Tag& tag : e.tags)
        if (tag.code == 3 || tag.code == 1) {
            chunked = chunked || tag.code == 3;
            content += tag.value;
        }
    // Writers cut long contents into pieces of 250 bytes, also inside a "\U+XXXX": decoded again once joined.
    if (chunked)
        content = decode_escapes(content);
    const double h = e.real(40, 2.5);
    if (!(h > 0))
        return skip_entity(e, "文字高度无效");
    MtextFormat base;
    base.height = h;
    base.font = style_font(e);
    std::vector<std::vector<MtextRun>> paragraphs;
    try {
        paragraphs = mtext_runs(content, base);
    } catch (const UserError& error) {  // more paragraphs or runs than one text can hold
        return skip_entity(e, error.what());
    }
    // Counted before the layout, which costs more than the drawing: a text beyond what is left is not laid out.
    std::size_t text_characters = 0;
    for (const std::vector<MtextRun>& runs : paragraphs)
        for (const MtextRun& run : runs)
            text_characters += characters(run.text) + characters(run.upper) + characters(run.lower);
    if (!spend_text(text_characters))
        return;

    // Columns: the text flows down one column of the defined height, then on in the next.
    const int column_count = e.integer(75) != 0 ? std::clamp(e.integer(76, 1), 1, 100) : 1;
    const double column_height = e.real(46, 0) > 0 ? e.real(46) : e.real(50, 0);
    // A single column or a missing height turns columns off, and the text then runs down without a
    // limit.
    const bool columns = column_count > 1 && column_height > 0;
    // A width of zero or less means no wrapping: lines then end only with their paragraph.
    const double width = columns ? e.real(48, e.real(41, 0)) : e.real(41, 0);
    const double gutter = e.real(49, 0);
    const int attach = std::clamp(e.integer(71, 1), 1, 9);
    const double spacing = std::clamp(e.real(44, 1), 0.25, 4.0);
    GlyphCache& glyphs = m_context.glyphs();

    // Width in drawing units. A stack is as wide as its wider half: with advances of 1 and 2,
    // height 10 and width factor 1 it takes 2 * 10 * 0.7 = 14.
    const auto measure = [&](const MtextRun& run, const std::string& text) {
        const MtextFormat& f = run.format;
        if (!run.stack)
            return glyphs.advance(text, f.font) * f.height * f.width_factor;
        return std::max(glyphs.advance(run.upper, f.font), glyphs.advance(run.lower, f.font)) * f.height *
               f.width_factor * STACK_SCALE;
    };
    // Lines of pieces: runs split where a line may break (after blanks, around CJK characters), wrapped at width.
    std::vector<TextLine> lines;
    std::size_t pieces = 0;
    try {
        for (const std::vector<MtextRun>& runs : paragraphs) {
            // A paragraph opens its line at the base height, which stands if nothing is placed on
            // it.
            lines.emplace_back();
            lines.back().height = base.height;
            bool first = true;
            // Puts one unbreakable piece on the current line or on a new one. Pieces must come in
            // reading order, since x is the line's width so far.
            const auto place = [&](const MtextRun& run, std::string text) {
                if (++pieces > MAX_MTEXT_PIECES)
                    throw UserError("多行文字超过 " + std::to_string(MAX_MTEXT_PIECES) + " 个词");
                const double w = measure(run, text);
                TextLine* line = &lines.back();
                // With width 100 and 60 used, a word of 30 fits and one of 45 opens a new line. An
                // empty line takes its piece however wide, which avoids blank lines before long
                // words; the small factor absorbs rounding in the summed widths.
                if (width > 0 && !line->pieces.empty() && line->width + w > width * (1 + 1e-9)) {
                    lines.emplace_back();
                    line = &lines.back();
                    // Starts at zero so that the pieces that land here set the height, not the
                    // base format.
                    line->height = 0;
                    if (text == " ")
                        return;  // a blank at a break is not drawn
                }
                // The first piece replaces the base height, so a paragraph written wholly in
                // smaller text gets closer lines.
                if (line->pieces.empty() && first)
                    line->height = 0;
                first = false;
                line->pieces.push_back({&run, std::move(text), line->width, w});
                line->width += w;
                line->height = std::max(line->height, run.format.height);
            };
            for (const MtextRun& run : runs) {
                if (run.stack) {
                    place(run, {});
                    continue;
                }
                // A word wider than the whole width is cut where it must be.
                const auto place_word = [&](const std::u32string& word) {
                    if (word.empty())
                        return;
                    // A word that fits the width, or has no width to fit, stays in one piece and
                    // moves to the next line whole.
                    if (!(width > 0) || measure(run, model::to_utf8(word)) <= width)
                        return place(run, model::to_utf8(word));
                    std::u32string part;
                    double part_width = 0;
                    for (const char32_t c : word) {
                        const double w = measure(run, model::to_utf8(std::u32string(1, c)));
                        // With width 10 and characters 4 wide, a word of five is cut into 2, 2 and
                        // 1. A part is not cut while empty, so a character wider than the width
                        // still gets placed.
                        if (!part.empty() && part_width + w > width) {
                            place(run, model::to_utf8(part));
                            part.clear();
                            part_width = 0;
                        }
                        part += c;
                        part_width += w;
                    }
                    place(run, model::to_utf8(part));
                };
                std::u32string word;
                for (const char32_t c : model::to_code_points(run.text)) {
                    // A blank or CJK character first flushes the pending word, then becomes a
                    // piece of its own; the test for " " in place relies on that.
                    if (is_cjk(c) || c == U' ') {
                        place_word(word);
                        word.clear();
                        place(run, model::to_utf8(std::u32string(1, c)));
                    } else {
                        word += c;
                    }
                }
                // The word ends with its run, since a piece has a single format. A change of
                // format inside a word is therefore also a place where the line may break.
                place_word(word);
            }
        }
    } catch (const UserError& error) {  // more words than one text can hold
        return skip_entity(e, error.what());
    }
    // Empty lines at the end would add to the depth and shift text that is aligned to the middle
    // or bottom.
    while (!lines.empty() && lines.back().pieces.empty())
        lines.pop_back();
    if (lines.empty())
        return;

    // Baselines down from the top, 5/3 of each line's tallest text apart; columns restart at the top.
    std::vector<double> baselines(lines.size()), column_x(lines.size(), 0);
    double y = 0, deepest = 0, x = 0;
    int column = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double line_height = lines[i].height > 0 ? lines[i].height : base.height;
        // The first line of a column lies its own height below the top, later ones 5/3 of their
        // height times the spacing. Height 3 and spacing 1 give -3, -8, -13.
        double next = i == 0 || y == 0 ? y - line_height : y - line_height * 5.0 / 3.0 * spacing;
        // With a column height of 10, the line at -13 goes to the next column at -3 instead. The
        // test on y keeps the first line in place even if it is too tall, and the last column
        // takes all the lines that are left.
        if (columns && -next > column_height && y != 0 && column + 1 < column_count) {
            ++column;
            x += width + gutter;
            next = -line_height;
        }
        y = baselines[i] = next;
        column_x[i] = x;
        deepest = std::max(deepest, -y);
    }
    // Columns count with their full defined height even when the text does not fill them.
    const double total = columns ? std::max(deepest, column_height) : deepest;
    // Attachment runs 1 to 9 in rows from the top left: 5 gives 4 % 3 = 1 and 4 / 3 = 1, centred
    // both ways.
    const int horizontal = (attach - 1) % 3, row = (attach - 1) / 3;
    // Baselines are negative, so this lifts them by half or all of the depth. Without columns,
    // bottom attachment puts the last baseline exactly on the insertion point.
    const double top = row == 0 ? 0 : row == 1 ? total / 2 : total;
    // The direction vector wins; else the angle 50, which writers give in degrees like every other DXF angle.
    const double rotation = e.find(11) ? std::atan2(e.real(21), e.real(11)) : e.real(50) * DEG;
    const Vec2 at = e.point(10);
    // Takes layout coordinates, with x along the text and y up from the attachment point, into the
    // drawing; text and strokes below both pass through it.
    const Affine placed = ocs_of(e).after(Affine::translate(at.x, at.y)).after(Affine::rotate(rotation));

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        // Each line is aligned by its own width, so centred and right-aligned lines start at
        // different x.
        const double start = column_x[i] + (horizontal == 0 ? 0 : horizontal == 1 ? -line.width / 2 : -line.width);
        const double baseline = top + baselines[i];
        for (const Piece& piece : line.pieces) {
            const MtextFormat& f = piece.run->format;
            const Rgb colour = text_colour(f, p);
            const Affine shear{1, 0, std::tan(f.oblique_deg * DEG), 1, 0, 0};
            // dx and dy are offsets from the start of the piece on its baseline, before the text
            // is turned. Blanks have no outlines to fill and are left out.
            const auto draw_at = [&](const std::string& text, double dx, double dy, double height) {
                if (text.empty() || text == " ")
                    return;
                fill_text_line(text, f.font,
                               placed.after(Affine::translate(start + piece.x + dx, baseline + dy))
                                   .after(shear)
                                   .after(Affine::scaling(height * f.width_factor, height)),
                               colour);
            };
            const double fh = f.height;
            if (piece.run->stack) {
                const double small = fh * STACK_SCALE;
                // The piece is as wide as the wider half, so that half gets 0: in a piece of 14, a
                // half 7 wide is moved by 3.5.
                const auto centred = [&](const std::string& text) {
                    return (piece.width - glyphs.advance(text, f.font) * small * f.width_factor) / 2;
                };
                // At height 10 the small text is 7 high: a superscript sits 3 up, level with the
                // top of the full text, and a subscript 2 down.
                if (piece.run->lower.empty() || piece.run->upper.empty()) {  // a superscript or subscript
                    const bool up = piece.run->lower.empty();
                    draw_at(up ? piece.run->upper : piece.run->lower, 0, up ? fh - small : -0.2 * fh, small);
                    continue;
                }
                // At height 10 the lower half reaches from -3 to 4 and the upper from 5.5 to 12.5,
                // which leaves room for the bar at 4.5. The '#' diagonal spans the full -3 to
                // 12.5; other stack marks get no line.
                draw_at(piece.run->upper, centred(piece.run->upper), 0.55 * fh, small);
                draw_at(piece.run->lower, centred(piece.run->lower), -0.3 * fh, small);
                if (piece.run->stack == '/')
                    stroke(transformed(segment({start + piece.x, baseline + 0.45 * fh},
                                               {start + piece.x + piece.width, baseline + 0.45 * fh}),
                                       placed),
                           p);
                else if (piece.run->stack == '#')
                    stroke(transformed(segment({start + piece.x, baseline - 0.3 * fh},
                                               {start + piece.x + piece.width, baseline + 1.25 * fh}),
                                       placed),
                           p);
                continue;
            }
            draw_at(piece.text, 0, 0, fh);
            // Runs for blanks too, so an underline goes on between words without a gap. The levels
            // are parts of the text height, measured from the baseline.
            for (const auto& [on, level] : {std::pair{f.underline, -0.2}, {f.overline, 1.2}, {f.strike, 0.5}})
                if (on)
                    stroke(transformed(segment({start + piece.x, baseline + level * fh},
                                               {start + piece.x + piece.width, baseline + level * fh}),
                                       placed),
                           p);
        }
    }
}

// Walks the tags once as a small state machine, as the same group code means different things in
// the context, a leader or a leader line. Drawing starts after the walk, because the style and
// override values may stand behind the geometry.
void Frontend::draw_mleader(const Entity& e, const Properties& p)
{
    // The context block (300 CONTEXT_DATA{ ... 301 }) holds the drawn state: leaders, text, block content. The
    // entity's own groups after it override its style (340, an MLEADERSTYLE), whose values fill what both lack.
    std::vector<std::vector<Vec2>> lines;
    std::vector<std::pair<Vec2, Vec2>> doglegs;  // (last leader point, dogleg end)
    Vec2 last, dogleg_dir{1, 0}, text_at, block_at, block_scale{1, 1};
    double dogleg_len = 0, text_width = 0, block_rotation = 0;
    std::optional<double> text_height, arrow, arrow_override;
    std::string text, block_handle, style_handle, block_override;
    bool in_context = false, in_leader = false, in_line = false, has_text_at = false, has_block = false;
    auto value = [](const Tag& tag) { return std::strtod(tag.value.c_str(), nullptr); };
    for (const Tag& tag : e.tags) {
        if (tag.code == 300 && tag.value == "CONTEXT_DATA{") {
            in_context = true;
        } else if (tag.code == 301 && in_context && !in_leader) {
            // Leaders lie inside the context, so a 301 met within one does not close it.
            in_context = false;
        } else if (tag.code == 302 && tag.value == "LEADER{") {
            in_leader = true;
            // Reset so that a leader without a dogleg of its own does not take over the previous
            // one's length.
            dogleg_len = 0;
        } else if (tag.code == 303 && in_leader && !in_line) {
            in_leader = false;
            // Built at the close of the leader, when point, direction and length have all been
            // read: from (10,5) along (1,0) with length 4 it ends at (14,5).
            if (dogleg_len > 0)
                doglegs.emplace_back(last, last + dogleg_dir * dogleg_len);
        } else if (tag.code == 304 && tag.value == "LEADER_LINE{") {
            // Group 304 also carries the label text further down, so the value has to be compared
            // as well as the code.
            in_line = true;
            lines.emplace_back();
        } else if (tag.code == 305 && in_line) {
            in_line = false;
            // A line's own vertices stop short of the landing point, so the leader's last point is
            // added to join it to the dogleg. That point must have been read before the line
            // closes.
            lines.back().push_back(last);
        } else if (in_line) {
            // x opens a vertex and the y that follows completes it; a y without a vertex is
            // ignored.
            if (tag.code == 10)
                lines.back().push_back({value(tag), 0});
            else if (tag.code == 20 && !lines.back().empty())
                lines.back().back().y = value(tag);
        } else if (in_leader) {
            if (tag.code == 10) last.x = value(tag);
            if (tag.code == 20) last.y = value(tag);
            if (tag.code == 11) dogleg_dir.x = value(tag);
            if (tag.code == 21) dogleg_dir.y = value(tag);
            if (tag.code == 40) dogleg_len = value(tag);
        } else if (!in_context) {
            // The first 340 outside the context names the style; later ones do not replace it.
            if (tag.code == 340 && style_handle.empty()) style_handle = tag.value;
            if (tag.code == 42) arrow_override = value(tag);
            if (tag.code == 344) block_override = tag.value;
        } else {
            switch (tag.code) {
            case 304: text = tag.value; break;
            case 12: text_at.x = value(tag), has_text_at = true; break;
            case 22: text_at.y = value(tag); break;
            // The first 41 stands and later ones are ignored, as is a 43 after a width other than
            // zero.
            case 41: if (!text_height) text_height = value(tag); break;
            case 43: if (text_width == 0) text_width = value(tag); break;
            case 140: arrow = value(tag); break;
            case 296: has_block = value(tag) != 0; break;
            case 341: block_handle = tag.value; break;
            case 15: block_at.x = value(tag); break;
            case 25: block_at.y = value(tag); break;
            case 16: block_scale.x = value(tag); break;
            case 26: block_scale.y = value(tag); break;
            case 46: block_rotation = value(tag); break;
            default: break;
            }
        }
    }
    const Document& doc = m_context.document();
    const Entity* style = doc.find_object(style_handle);
    const auto from_style = [&](int code, double fallback) {
        return style && style->find(code) ? style->real(code) : fallback;
    };
    // The entity's own 42 wins, then the context's 140, then the style's 44, then 2.5.
    const double arrow_size = arrow_override.value_or(arrow.value_or(from_style(44, 2.5)));
    const double height = text_height.value_or(from_style(45, 2.5));

    for (const std::vector<Vec2>& line : lines) {
        // The landing point alone makes no line: without a vertex of its own there is neither a
        // stroke nor a direction for the arrow.
        if (line.size() < 2)
            continue;
        stroke(polygon(line, false), p);
        draw_arrow(line[0], line[1], arrow_size, p);
    }
    for (const auto& [from, to] : doglegs)
        stroke(segment(from, to), p);
    if (!text.empty() && has_text_at && height > 0) {
        Entity mtext;
        mtext.type = "MTEXT";
        mtext.layer = e.layer;
        // Attachment 1 makes the position the label's top left corner. Going through draw_mtext
        // gives the label wrapping and inline formatting.
        mtext.tags = {{1, text}, {10, number(text_at.x)}, {20, number(text_at.y)}, {40, number(height)},
                      {41, number(text_width)}, {71, "1"}};
        draw_mtext(mtext, p);
    }
    // Block content: the block of a block record, placed at its location, scaled and turned.
    if (has_block) {
        // The context's handle is what was last drawn, so the entity's 344 serves only when that
        // is missing.
        const std::string& handle = block_handle.empty() ? block_override : block_handle;
        const Block* block = nullptr;
        for (const auto& [record, name] : doc.block_records)
            if (!handle.empty() && same_name(record, handle))
                block = m_context.block(name);
        if (!block)
            return skip_entity(e, "多重引线的图块内容不存在");
        // A zero scale would flatten the block to a line or a point.
        if (block_scale.x == 0 || block_scale.y == 0)
            return skip_entity(e, "图块比例为零");
        draw_placed_block(e, *block,
                          Affine::translate(block_at.x, block_at.y)
                              .after(Affine::rotate(block_rotation))
                              .after(Affine::scaling(block_scale.x, block_scale.y))
                              .after(Affine::translate(-block->base.x, -block->base.y)),
                          p);
    }
}

// Builds the dimension from its definition points. The branch for its kind draws lines and arrows
// and leaves value, and where needed angle and prefix, for the shared text part at the end; kinds
// without a usable geometry return early and get no text.
void Frontend::draw_dimension(const Entity& e, const Properties& p)
{
    const Document& doc = m_context.document();
    // The overall scale multiplies each size below: at 50 an arrow of 2.5 becomes 125. The floor
    // keeps the sizes from collapsing to zero or turning negative through the scale.
    const double scale = std::max(doc.dimstyle_real(e, 40, "$DIMSCALE", 1), 1e-9);
    const double arrow = doc.dimstyle_real(e, 41, "$DIMASZ", 2.5) * scale;
    const double gap = doc.dimstyle_real(e, 42, "$DIMEXO", 0.625) * scale;
    const double beyond = doc.dimstyle_real(e, 44, "$DIMEXE", 1.25) * scale;
    const double height = doc.dimstyle_real(e, 140, "$DIMTXT", 2.5) * scale;
    const int decimals = std::clamp(int(doc.dimstyle_real(e, 271, "$DIMDEC", 2)), 0, 8);
    // The low three bits hold the kind, the higher ones are flags: 33 is kind 1 with flag 32.
    const int kind = e.integer(70) & 7;
    double value = 0, angle = 0;
    std::string prefix;
    if (kind == 0 || kind == 1) {
        const Vec2 a = e.point(13), b = e.point(14), on_line = e.point(10);
        // An aligned dimension (1) takes its direction from the two measured points, a rotated one
        // (0) from group 50.
        angle = kind == 1 ? std::atan2(b.y - a.y, b.x - a.x) : e.real(50) * DEG;
        const Vec2 dir{std::cos(angle), std::sin(angle)};
        // The feet of both extension lines on the dimension line through point 10.
        const auto foot = [&](Vec2 q) {
            // dir has length 1, so the dot product is the distance along the line: through (0,10)
            // along (1,0), the point (3,4) lands on (3,10). The value is thus the extent along
            // dir: (0,0) to (3,4) at angle 0 measures 3, not 5.
            const double t = (q.x - on_line.x) * dir.x + (q.y - on_line.y) * dir.y;
            return on_line + dir * t;
        };
        const Vec2 fa = foot(a), fb = foot(b);
        value = length(fb - fa);
        for (const auto& [from, to] : {std::pair{a, fa}, std::pair{b, fb}}) {
            const Vec2 d = to - from;
            const double len = length(d);
            // For a length of 10, a gap of 0.625 and an overshoot of 1.25 the line runs from 0.625
            // to 11.25. A point nearer than the gap gets none, which also rules out dividing by a
            // zero length.
            if (len > gap)
                stroke(segment(from + d * (gap / len), to + d * (beyond / len)), p);
        }
        stroke(segment(fa, fb), p);
        draw_arrow(fa, fb, arrow, p);
        draw_arrow(fb, fa, arrow, p);
    } else if (kind == 3 || kind == 4) {
        // Point 15 lies on the curve; point 10 is the centre of a radius and the far end of a diameter.
        const Vec2 other = e.point(10), on_curve = e.point(15);
        value = length(on_curve - other);
        prefix = kind == 3 ? "\u2300" : "R";
        stroke(segment(other, on_curve), p);
        draw_arrow(on_curve, other, arrow, p);
        if (kind == 3)
            draw_arrow(other, on_curve, arrow, p);
    } else if (kind == 2 || kind == 5) {
        // Two lines (13-14 and 15-10) meeting at their crossing, or three points (13 and 14 seen from the vertex
        // 15); the arc runs through 16 (two lines) or 10 (three points) between the lines' rays.
        Vec2 vertex, a, b;
        const Vec2 through = kind == 2 ? e.point(16) : e.point(10);
        if (kind == 5) {
            vertex = e.point(15), a = e.point(13), b = e.point(14);
        } else {
            const Vec2 p1 = e.point(13), p2 = e.point(14), q1 = e.point(15), q2 = e.point(10);
            const Vec2 d1 = p2 - p1, d2 = q2 - q1;
            const double cross = d1.x * d2.y - d1.y * d2.x;
            // The cross product is compared with the product of the lengths, so the test does not
            // depend on the drawing's units. The negated form also rejects NaN.
            if (!(std::abs(cross) > 1e-12 * std::max(1.0, length(d1) * length(d2))))
                return skip_entity(e, "角度尺寸的两条边平行");
            // Solves for the crossing along the first line: from (0,0) by (4,0) against (2,-1) by
            // (0,4), cross is 16 and t is 8 / 16, so the vertex is (2,0).
            const double t = ((q1.x - p1.x) * d2.y - (q1.y - p1.y) * d2.x) / cross;
            vertex = p1 + d1 * t;
            // Each ray goes from the crossing towards the side of its line that the arc lies on.
            const auto ray = [&](Vec2 from, Vec2 to) {
                // The sign of the dot product tells whether the arc's point lies ahead of or
                // behind the vertex on this line.
                const Vec2 d = to - from;
                return (through.x - vertex.x) * d.x + (through.y - vertex.y) * d.y >= 0 ? vertex + d : vertex - d;
            };
            a = ray(p1, p2), b = ray(q1, q2);
        }
        const double r = length(through - vertex);
        // A point lying on the vertex has no direction, so no angle could be taken from it.
        if (!(r > 0) || !(length(a - vertex) > 0) || !(length(b - vertex) > 0))
            return skip_entity(e, "角度尺寸的定义点无效");
        double t0 = std::atan2(a.y - vertex.y, a.x - vertex.x), t1 = std::atan2(b.y - vertex.y, b.x - vertex.x);
        const double at_through = std::atan2(through.y - vertex.y, through.x - vertex.x);
        auto [s0, s1] = angle_range(t0, t1);
        double probe = at_through;
        // Lifts the angle by full turns until it can be compared with the range. With a at 0, b at
        // 90 and the arc's point at 180 degrees, the probe lies past s1, and the arc goes the long
        // way round, 270 degrees.
        while (probe < s0)
            probe += 2 * std::numbers::pi;
        if (probe > s1)  // the arc lies on the other side: from b round to a
            std::tie(s0, s1) = angle_range(t1, t0);
        value = (s1 - s0) * 180 / std::numbers::pi;
        Path arc;
        arc.start = vertex + Vec2{std::cos(s0), std::sin(s0)} * r;
        arc.arc(vertex, {r, 0}, {0, r}, s0, s1);
        stroke(arc, p);
        for (const auto& [foot, theta, inward] : {std::tuple{a, s0, 1.0}, std::tuple{b, s1, -1.0}}) {
            const Vec2 unit{std::cos(theta), std::sin(theta)}, on_arc = vertex + unit * r;
            const double from = length(foot - vertex);
            if (from + gap < r)  // an extension line out to the arc
                stroke(segment(vertex + unit * (from + gap), vertex + unit * (r + beyond)), p);
            // The unit vector turned by a quarter is the arc's tangent; the sign makes it lead
            // into the arc at both ends.
            draw_arrow(on_arc, on_arc + Vec2{-unit.y, unit.x} * (inward * arrow), arrow, p);
        }
        prefix = "";
    } else if (kind == 6) {
        // Ordinate: the feature's x (flag 64) or y measured from the origin 10, on a leader to 14.
        const Vec2 origin = e.point(10), feature = e.point(13), end = e.point(14);
        const bool along_x = (e.integer(70) & 64) != 0;
        // From origin (10,0) the feature (35,8) shows 25 with the flag set and 8 without.
        value = std::abs(along_x ? feature.x - origin.x : feature.y - origin.y);
        const Vec2 d = end - feature;
        const double len = length(d);
        if (len > gap)
            stroke(polygon({feature + d * (gap / len), end}, false), p);
    } else {
        return skip_entity(e, "尺寸图块缺失，无法绘制这一类尺寸");
    }
    // A measurement stored in group 42 is preferred to the one worked out above.
    double shown = e.find(42) ? e.real(42) : value;
    if ((kind == 2 || kind == 5) && e.find(42))
        shown *= 180 / std::numbers::pi;  // written in radians
    char number_text[64];
    std::snprintf(number_text, sizeof number_text, "%.*f",
                  kind == 2 || kind == 5 ? std::clamp(int(doc.dimstyle_real(e, 179, "$DIMADEC", 0)), 0, 8) : decimals,
                  shown);
    std::string measured = number_text;
    // Zeros are cut only behind a decimal point: "12.50" becomes "12.5" and "3.00" becomes "3",
    // but "100" stays.
    if (measured.find('.') != std::string::npos) {
        while (measured.back() == '0')
            measured.pop_back();
        if (measured.back() == '.')
            measured.pop_back();
    }
    std::string text = e.text(1, "<>");
    if (text.empty())
        text = "<>";
    if (kind == 2 || kind == 5)
        measured += "\u00B0";
    // Only the first "<>" is replaced: "<> mm" with 12.5 reads "12.5 mm". An override without it
    // is shown as written, without the measurement.
    if (const std::size_t at = text.find("<>"); at != std::string::npos)
        text.replace(at, 2, (kind == 3 ? std::string("\u2300") : prefix) + measured);
    if (text == ".")
        return;  // a suppressed text
    Entity mtext;
    mtext.type = "MTEXT";
    mtext.layer = e.layer;
    const Vec2 at = e.point(11);
    // Attachment 5 centres the text on point 11. No width is given, so it does not wrap.
    mtext.tags = {{1, text}, {10, number(at.x)}, {20, number(at.y)}, {40, number(height)}, {71, "5"},
                  {50, number((std::cos(angle) < -1e-9 ? angle + std::numbers::pi : angle) / DEG)}};
    draw_mtext(mtext, p);
}

}  // namespace korvex::sources::dxf
