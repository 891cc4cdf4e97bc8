/*
 * Reads the text of a DXF file into a Document in two passes. split_tags cuts the bytes into
 * groups that only point into them and checks codes and numbers, so errors can name a line.
 * read_bytes then finds the encoding in the header groups, and Parser walks the groups with one
 * shared position, m_at, decoding text as it builds records. What the records take in memory is
 * added up and bounded on the way. Only after the last section are entities handed to layouts,
 * since that needs tables, blocks and objects together.
 */
#include "app/sources/dxf/reader.h"

#include "app/model/text.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace korvex::sources::dxf {
namespace {

constexpr std::string_view BINARY_SENTINEL = "AutoCAD Binary DXF";

[[noreturn]] void damaged(std::size_t line, const std::string& what)
{
    throw UserError("DXF文件第 " + std::to_string(line) + " 行" + what + "，文件可能已损坏。");
}

// Only narrows the view, so the result still points into the same bytes; split_tags computes
// offsets from that.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Together with is_integer_code this selects the values that split_tags checks as numbers; codes
// in neither range pass unchecked.
bool is_real_code(int code)
{
    return (code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
           (code >= 460 && code <= 469) || (code >= 1010 && code <= 1059);
}

bool is_integer_code(int code)
{
    return (code >= 60 && code <= 99) || (code >= 160 && code <= 179) || (code >= 270 && code <= 299) ||
           (code >= 370 && code <= 389) || (code >= 400 && code <= 409) || (code >= 420 && code <= 429) ||
           (code >= 440 && code <= 459) || (code >= 1060 && code <= 1071);
}

// Text of names and contents; the other string codes (handles, hexadecimal data) are plain ASCII.
bool is_text_code(int code)
{
    return (code >= 0 && code <= 9) || code == 100 || code == 102 || (code >= 300 && code <= 309) ||
           (code >= 410 && code <= 419) || (code >= 430 && code <= 439) || (code >= 470 && code <= 479) ||
           code == 999 || (code >= 1000 && code <= 1003) || (code >= 1005 && code <= 1009);
}

// One group of the file, its value a piece of the file's bytes: 16 bytes a group, since a file may hold tens of
// millions of them.
struct RawTag {
    // Start of the value in the bytes given to split_tags, which must stay in memory as long as
    // the groups are used.
    std::uint32_t offset;
    std::uint32_t size;
    std::int32_t code;
    std::uint32_t line;  // 1-based line of the group code
};
static_assert(sizeof(RawTag) == 16);
// Offsets, sizes and line numbers are narrowed to 32 bits without a check in split_tags; these
// limits make that lossless.
static_assert(MAX_FILE_BYTES <= std::numeric_limits<std::uint32_t>::max() &&
              MAX_LINES <= std::numeric_limits<std::uint32_t>::max());

std::size_t count_lines(std::string_view bytes)
{
    // A CR LF pair counts once through its line feed. The text "0\nEOF\n" gives 3, one more than
    // it has lines, which does no harm in an upper limit.
    const std::size_t breaks = std::size_t(std::count(bytes.begin(), bytes.end(), '\n'));
    // Lines ended by a carriage return alone.
    return breaks > 0 ? breaks + 1 : std::size_t(std::count(bytes.begin(), bytes.end(), '\r')) + 1;
}

std::vector<RawTag> split_tags(std::string_view bytes)
{
    // Counted before anything is kept, so that a file of many short lines is refused without holding them, and the
    // groups are held without growing their table.
    const std::size_t lines = count_lines(bytes);
    if (lines > MAX_LINES)
        throw UserError("DXF文件超过 " + std::to_string(MAX_LINES) + " 行，无法读取。");
    std::vector<RawTag> tags;
    // Two lines make a group; the extra one covers an odd count.
    tags.reserve(lines / 2 + 1);
    std::size_t pos = 0, line = 0;
    auto next_line = [&](std::string_view& out) {
        if (pos >= bytes.size())
            return false;
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        out = bytes.substr(pos, stop - pos);
        pos = stop;
        // CR, LF and CR LF each end one line; taking CR first keeps the pair from counting as two.
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
        // Needed besides the count above, which sees only line feeds when there are some: a file
        // that mixes in lone carriage returns has more lines than counted.
        if (++line > MAX_LINES)
            throw UserError("DXF文件超过 " + std::to_string(MAX_LINES) + " 行，无法读取。");
        return true;
    };
    std::string_view code_line, value_line;
    while (next_line(code_line)) {
        // Kept because reading the value moves `line` on, and messages name the line of the code.
        const std::size_t code_at = line;
        const std::string_view digits = trim(code_line);
        if (digits.empty() && pos >= bytes.size())
            break;  // a last empty line
        int code = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        // The number must use up the whole line, since from_chars stops quietly at the first other
        // character and would take "10x" as 10.
        if (error != std::errc() || end != digits.data() + digits.size() || code < -5 || code > 1071)
            damaged(code_at, "的组码无效");
        if (!next_line(value_line))
            damaged(code_at, "之后缺少组值");
        // Spaces in text are content and stay. Record types are trimmed although 0 is a text code,
        // so that a padded "SECTION" still compares equal.
        const std::string_view value = is_text_code(code) && code != 0 ? value_line : trim(value_line);
        // Checked here while the line is known; later conversions with strtod can then rely on a
        // finite number. Integer groups are checked as reals too, so "1.0" passes there.
        if (is_real_code(code) || is_integer_code(code)) {
            // from_chars takes no leading plus sign, so it is removed first. An empty value or
            // "1e999" is an error, and "inf" or "nan" parse but fail the finite test.
            std::string_view number = trim(value_line);
            if (!number.empty() && number.front() == '+')
                number.remove_prefix(1);
            double parsed = 0;
            const auto [stop, bad] = std::from_chars(number.data(), number.data() + number.size(), parsed);
            if (bad != std::errc() || stop != number.data() + number.size() || !std::isfinite(parsed))
                damaged(code_at + 1, "的数值无效");
        }
        tags.push_back({std::uint32_t(value.data() - bytes.data()), std::uint32_t(value.size()), code,
                        std::uint32_t(code_at)});
        // Whatever follows the EOF record is not looked at.
        if (code == 0 && value == "EOF")
            break;
    }
    return tags;
}

// Converts one code page's bytes to UTF-8 through ICU; one converter per read.
class TextDecoder {
public:
    // An encoding ICU does not know falls back to windows-1252. The two flags are set from the
    // requested name, so such a fallback does not turn on the UTF-8 guess.
    explicit TextDecoder(const std::string& encoding)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_converter = ucnv_open(encoding.c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            m_converter = ucnv_open("windows-1252", &status);
        }
        m_utf8 = encoding == "UTF-8";
        m_lenient = encoding == "windows-1252";
    }
    ~TextDecoder() { ucnv_close(m_converter); }
    // The destructor closes the converter, so a copy would close it twice.
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Under windows-1252 the bytes C3 A9 are valid UTF-8 and become é rather than two Western
    // letters. Under windows-936 the guess is not made, and D6 D0 goes through the converter to 中.
    std::string decode(std::string_view bytes)
    {
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return std::string(bytes);
        // Many writers declare the Western code page and write UTF-8; valid UTF-8 is then taken as such.
        if (m_utf8 || (m_lenient && valid_utf8(bytes)))
            return model::to_utf8(model::to_code_points(bytes));
        return convert(m_converter, bytes);
    }

    static std::string convert(UConverter* converter, std::string_view bytes)
    {
        // Room for one UTF-16 unit per byte and the terminator; if that were too small ICU would
        // report an error and the fallback below would apply.
        std::u16string wide(bytes.size() + 1, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        // Each string starts from the converter's initial state, so a character cut off at the end
        // of one cannot affect the next.
        ucnv_reset(converter);
        const int32_t length = ucnv_toUChars(converter, wide.data(), int32_t(wide.size()), bytes.data(),
                                             int32_t(bytes.size()), &status);
        if (U_FAILURE(status))
            return model::to_utf8(model::to_code_points(bytes));
        // One UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair needs 4 for its two
        // units.
        std::string out(std::size_t(length) * 3 + 1, '\0');
        int32_t out_length = 0;
        status = U_ZERO_ERROR;
        // A lone surrogate becomes U+FFFD instead of failing the whole string.
        u_strToUTF8WithSub(out.data(), int32_t(out.size()), &out_length, wide.data(), length, 0xFFFD, nullptr,
                           &status);
        out.resize(U_SUCCESS(status) ? std::size_t(out_length) : 0);
        return out;
    }

private:
    static bool valid_utf8(std::string_view s)
    {
        // Text counts as valid when decoding and encoding it give back exactly the same bytes.
        return model::to_utf8(model::to_code_points(s)) == s;
    }

    UConverter* m_converter = nullptr;
    bool m_utf8 = false;
    bool m_lenient = false;
};

// "\M+n" code page numbers of the DXF format.
const char* multibyte_encoding(char n)
{
    // For other characters the null makes decode_escapes leave the escape in the text as it
    // stands.
    switch (n) {
    case '1': return "windows-932";
    case '2': return "windows-950";
    case '3': return "windows-949";
    case '4': return "ibm-1361";
    case '5': return "windows-936";
    default: return nullptr;
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly `count` digits: "4E2D" gives 20013, "4E2G" fails. On failure `value` may hold part
// of the number, so use it only after true.
bool hex_run(std::string_view s, std::size_t at, std::size_t count, unsigned& value)
{
    if (at + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = hex_value(s[at + i]);
        if (digit < 0)
            return false;
        value = value * 16 + unsigned(digit);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Structure: sections, tables, blocks, entities, objects.

class Parser {
public:
    // Keeps a view of the bytes and a reference to the decoder; both must outlive parse.
    Parser(std::string_view bytes, std::vector<RawTag> raw, TextDecoder& decoder)
        : m_bytes(bytes), m_raw(std::move(raw)), m_decoder(decoder)
    {
    }

    // Runs once per Parser, since it moves the document out at the end. Sections may come in any
    // order and unknown ones are skipped.
    Document parse()
    {
        bool eof = false;
        int sections = 0;
        while (m_at < m_raw.size()) {
            const RawTag& tag = m_raw[m_at];
            // Comments between sections are passed over and do not count as stray tags.
            if (tag.code == 999) {
                ++m_at;
                continue;
            }
            if (tag.code == 0 && text(tag) == "EOF") {
                eof = true;
                break;
            }
            if (tag.code != 0 || text(tag) != "SECTION") {
                // Some writers put header variables after the header's ENDSEC; the audit reports what was left.
                ++m_doc.stray_tags;
                ++m_at;
                continue;
            }
            ++sections;
            ++m_at;
            if (m_at >= m_raw.size() || m_raw[m_at].code != 2)
                damaged(tag.line, "的节没有名称");
            const std::string name(text(m_raw[m_at++]));
            if (name == "HEADER")
                parse_header();
            else if (name == "TABLES")
                parse_tables();
            else if (name == "BLOCKS")
                parse_blocks();
            else if (name == "ENTITIES")
                parse_entities();
            else if (name == "OBJECTS")
                parse_objects();
            else
                skip_section();
        }
        // Tested before the missing sections, so that an empty file gets its own message.
        if (m_raw.empty())
            throw UserError("DXF文件是空的，无法读取。");
        if (sections == 0)
            throw UserError("文件中没有DXF节（SECTION），不是有效的DXF文件。");
        (void)eof;
        // Must come after all sections: block records come from TABLES, while layouts come from
        // OBJECTS, which may follow the entities.
        assign_layouts();
        return std::move(m_doc);
    }

private:
    std::string_view text(const RawTag& tag) const { return m_bytes.substr(tag.offset, tag.size); }

    // Steps over ENDSEC when it returns true, so it must not be called again for the same section.
    // Running out of groups, or meeting SECTION or EOF, throws, which lets the section loops do
    // without an end check of their own.
    bool at_end_of_section()
    {
        if (m_at >= m_raw.size())
            damaged(m_raw.back().line, "之后文件意外结束（缺少 ENDSEC）");
        if (m_raw[m_at].code == 0 && text(m_raw[m_at]) == "ENDSEC") {
            ++m_at;
            return true;
        }
        if (m_raw[m_at].code == 0 && (text(m_raw[m_at]) == "SECTION" || text(m_raw[m_at]) == "EOF"))
            damaged(m_raw[m_at].line, "之前的节没有结束（缺少 ENDSEC）");
        return false;
    }

    // The next (0, type) tag of the section, skipping stray tags; null at the section's end.
    const RawTag* next_record()
    {
        // On return m_at is just past the type tag, where record expects it. The pointer stays
        // good because m_raw does not change while parsing.
        while (!at_end_of_section()) {
            if (m_raw[m_at].code == 0)
                return &m_raw[m_at++];
            ++m_at;
        }
        return nullptr;
    }

    void skip_section()
    {
        while (!at_end_of_section())
            ++m_at;
    }

    Tag decoded(const RawTag& raw)
    {
        Tag tag{raw.code, {}};
        if (is_text_code(raw.code)) {
            // The code page comes first: in windows-936 or windows-932 the second byte of a
            // character can equal a backslash, which must not be taken for an escape.
            tag.value = m_decoder.decode(text(raw));
            if (tag.value.find('\\') != std::string::npos)
                tag.value = decode_escapes(tag.value);
        } else {
            tag.value = std::string(text(raw));
        }
        return tag;
    }

    // Tags up to (not including) the next group code 0.
    std::vector<Tag> tags_of_record()
    {
        // Leaves out comments just as the copying loop does, so the table is reserved at its exact
        // size and charged to the budget before it exists.
        std::size_t count = 0;
        for (std::size_t i = m_at; i < m_raw.size() && m_raw[i].code != 0; ++i)
            count += m_raw[i].code != 999;
        hold(count * sizeof(Tag));  // before the table is made
        std::vector<Tag> tags;
        tags.reserve(count);
        while (m_at < m_raw.size() && m_raw[m_at].code != 0) {
            if (m_raw[m_at].code != 999)
                tags.push_back(decoded(m_raw[m_at]));
            ++m_at;
        }
        return tags;
    }

    void parse_header()
    {
        while (!at_end_of_section()) {
            const RawTag& tag = m_raw[m_at++];
            if (tag.code != 9)
                continue;
            std::size_t count = 0;
            // A variable's values run up to the next name (9) or record (0); a point, for
            // instance, has one tag for each coordinate.
            while (m_at + count < m_raw.size() && m_raw[m_at + count].code != 9 && m_raw[m_at + count].code != 0)
                ++count;
            hold(count * sizeof(Tag));
            std::vector<Tag> values;
            values.reserve(count);
            for (; count > 0; --count)
                values.push_back(decoded(m_raw[m_at++]));
            // A variable given twice keeps its last values.
            m_doc.header.insert_or_assign(std::string(text(tag)), std::move(values));
        }
        m_doc.version = m_doc.header_text("$ACADVER", "AC1009");
    }

    // Reads the tags of a record whose type tag has already been passed, and leaves m_at at the
    // next record.
    Entity record(std::string type)
    {
        Entity entity;
        entity.type = std::move(type);
        entity.tags = tags_of_record();
        for (const Tag& tag : entity.tags) {
            // The first 5 or 105 gives the handle, while for the layer the last group 8 with text
            // wins.
            if ((tag.code == 5 || tag.code == 105) && entity.handle.empty())
                entity.handle = tag.value;
            else if (tag.code == 8 && !tag.value.empty())
                entity.layer = std::string(trim(tag.value));
        }
        // The handles that assign_layouts compares go through the same upper_name, so different
        // spellings of one handle meet.
        entity.handle = upper_name(std::move(entity.handle));
        hold(entity);
        return entity;
    }

    // What the document holds is counted as it is read, in the bytes the records take, and bounded: a file within
    // the size and line limits can still describe far more records than fit in memory (a short entity of a dozen
    // bytes in the file takes some 250 in memory).
    void hold(const Entity& e)
    {
        constexpr std::size_t BLOCK = 16;  // the allocator's own share of every allocation
        // Strings of up to 15 characters lie inside the object and are covered by its size; one
        // with a capacity of 40 adds 40 + 1 + 16 = 57 bytes.
        const auto heap = [&](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 + BLOCK : 0; };
        std::size_t bytes = sizeof(Entity) + heap(e.type) + heap(e.handle) + heap(e.layer);
        if (!e.tags.empty())
            bytes += BLOCK;  // the table itself was counted when it was made
        for (const Tag& tag : e.tags)
            bytes += heap(tag.value);
        hold(bytes);
    }

    // Room in `table` for the entities from m_at up to the record `end`. Every record there becomes an Entity,
    // in the table or as a VERTEX or ATTRIB follower in its owner's children, which the budget holds at least
    // sizeof(Entity) each: more than fit is refused before the table is made. Only the table's own entries are
    // reserved: a slot per vertex would stay empty for the document's life.
    void reserve_records(std::vector<Entity>& table, std::string_view end)
    {
        std::size_t records = 0, followers = 0;
        // Looks ahead without moving m_at. A LINE and a POLYLINE with 3 VERTEX records and a
        // SEQEND count 5 records and 3 followers, so 2 slots are reserved.
        for (std::size_t i = m_at; i < m_raw.size(); ++i) {
            if (m_raw[i].code != 0)
                continue;
            const std::string_view type = text(m_raw[i]);
            if (type == end || type == "ENDSEC" || type == "EOF")
                break;
            records += type != "SEQEND";
            followers += type == "VERTEX" || type == "ATTRIB";
        }
        // The subtraction cannot wrap, since hold throws as soon as m_held passes the limit;
        // dividing avoids an overflow in the product.
        if (records > (MAX_DOCUMENT_BYTES - m_held) / sizeof(Entity))
            hold(records * sizeof(Entity));  // refuses
        table.reserve(table.size() + records - followers);
    }

    // The sum only grows: records that are read and then dropped stay counted.
    void hold(std::size_t bytes)
    {
        m_held += bytes;
        if (m_held > MAX_DOCUMENT_BYTES)
            throw UserError("DXF图纸的对象过多，读取所需内存超过 " + std::to_string(MAX_DOCUMENT_BYTES >> 20) +
                            " MB 的上限，无法读取。");
    }

    // The VERTEX or ATTRIB records from m_at on.
    std::size_t followers() const
    {
        // Ends at the first record of another type, SEQEND included, so entity can reserve just
        // its own followers.
        std::size_t count = 0;
        for (std::size_t i = m_at; i < m_raw.size(); ++i) {
            if (m_raw[i].code != 0)
                continue;
            if (text(m_raw[i]) != "VERTEX" && text(m_raw[i]) != "ATTRIB")
                break;
            ++count;
        }
        return count;
    }

    // An entity with its VERTEX or ATTRIB followers; m_at is at its (0, type) tag.
    Entity entity()
    {
        const RawTag& start = m_raw[m_at++];
        // Files name the multileader "MULTILEADER"; the program knows it by its short name.
        Entity e = record(text(start) == "MULTILEADER" ? std::string("MLEADER") : std::string(text(start)));
        // A POLYLINE collects followers without a flag, an INSERT only when group 66 is 1;
        // otherwise an ATTRIB after it becomes an entity of its own.
        const bool has_followers = e.type == "POLYLINE" || (e.type == "INSERT" && e.integer(66) == 1);
        if (!has_followers)
            return e;
        e.children.reserve(followers());
        while (m_at < m_raw.size() && m_raw[m_at].code == 0) {
            const std::string_view type = text(m_raw[m_at]);
            if (type == "SEQEND") {
                ++m_at;
                // Called only to move past SEQEND's own tags; the result is dropped.
                tags_of_record();
                break;
            }
            if (type != "VERTEX" && type != "ATTRIB")
                break;  // a missing SEQEND: the followers end here
            ++m_at;
            // Followers are read with record, not entity, so they collect no children themselves.
            e.children.push_back(record(std::string(type)));
        }
        return e;
    }

    void parse_tables()
    {
        while (const RawTag* tag = next_record()) {
            const std::string type(text(*tag));
            // Read for each kind, which moves m_at past its tags; kinds not named below are
            // dropped. For DIMSTYLE the name is taken before the tags are moved away, as a braced
            // list is evaluated from left to right.
            Entity entry = record(type);
            if (type == "LAYER")
                add_layer(entry);
            else if (type == "LTYPE")
                add_linetype(entry);
            else if (type == "STYLE")
                add_style(entry);
            else if (type == "DIMSTYLE")
                m_doc.dimstyles.push_back({entry.text(2), std::move(entry.tags)});
            else if (type == "BLOCK_RECORD")
                m_doc.block_records.emplace_back(entry.handle, entry.text(2));
        }
    }

    void add_layer(const Entity& entry)
    {
        Layer layer;
        layer.name = std::string(trim(entry.text(2)));
        // A layer without a name is left out.
        if (layer.name.empty())
            return;
        layer.flags = entry.integer(70);
        layer.colour = entry.integer(62, 7);
        // Absence is -1 because 0 is itself a colour, black; the mask keeps the 24 bits of red,
        // green and blue.
        layer.true_colour = entry.find(420) ? entry.integer(420) & 0xFFFFFF : -1;
        layer.lineweight = entry.integer(370, -3);
        layer.linetype = entry.text(6, "CONTINUOUS");
        // A layer is plotted unless group 290 says 0.
        layer.plot = entry.integer(290, 1) != 0;
        layer.handle = entry.handle;
        m_doc.layers.push_back(std::move(layer));
    }

    void add_linetype(const Entity& entry)
    {
        Linetype linetype{entry.text(2), {}};
        // Each group 49 is one element of the pattern; order and sign are kept.
        for (const Tag& tag : entry.tags)
            if (tag.code == 49)
                linetype.pattern.push_back(std::strtod(tag.value.c_str(), nullptr));
        m_doc.linetypes.push_back(std::move(linetype));
    }

    void add_style(const Entity& entry)
    {
        TextStyle style;
        style.name = entry.text(2);
        style.font = entry.text(3);
        style.big_font = entry.text(4);
        style.height = entry.real(40);
        // A missing factor means 1, as 0 would leave the text without width.
        style.width_factor = entry.real(41, 1);
        style.oblique_deg = entry.real(50);
        m_doc.styles.push_back(std::move(style));
    }

    void parse_blocks()
    {
        while (!at_end_of_section()) {
            const RawTag& tag = m_raw[m_at];
            if (tag.code != 0 || text(tag) != "BLOCK") {
                // Another record between blocks is an error, while loose tags are skipped.
                if (tag.code == 0)
                    damaged(tag.line, "应为图块定义（BLOCK）");
                ++m_at;
                continue;
            }
            ++m_at;
            const Entity head = record("BLOCK");
            Block block;
            block.name = head.text(2);
            block.flags = head.integer(70);
            block.base = head.point(10);
            block.xref_path = head.text(1);
            block.record_handle = head.text(330);
            // Must follow the reading of the head, so that m_at is at the first entity and the
            // look-ahead ends at this block's ENDBLK.
            reserve_records(block.entities, "ENDBLK");
            while (true) {
                if (m_at >= m_raw.size())
                    damaged(tag.line, "的图块没有结束（缺少 ENDBLK）");
                const RawTag& inner = m_raw[m_at];
                if (inner.code == 0 && text(inner) == "ENDBLK") {
                    ++m_at;
                    tags_of_record();
                    break;
                }
                // Stops here because the loop would otherwise take the following block as more
                // entities of this one.
                if (inner.code == 0 && (text(inner) == "BLOCK" || text(inner) == "ENDSEC"))
                    damaged(inner.line, "之前的图块没有结束（缺少 ENDBLK）");
                if (inner.code != 0) {
                    ++m_at;
                    continue;
                }
                block.entities.push_back(entity());
            }
            m_doc.blocks.push_back(std::move(block));
        }
    }

    void parse_entities()
    {
        reserve_records(m_entities, "ENDSEC");
        while (next_record()) {
            // next_record has stepped past the type tag, but entity starts on it.
            --m_at;
            m_entities.push_back(entity());
        }
    }

    void parse_objects()
    {
        bool first = true;
        while (const RawTag* tag = next_record()) {
            Entity object = record(std::string(text(*tag)));
            // Only the very first object is taken as the root; later dictionaries are not checked.
            if (first && object.type == "DICTIONARY")
                check_root_dictionary(object);
            first = false;
            if (object.type == "LAYOUT") {
                hold(object);  // a second copy
                // Copied before the move below, since a layout is kept both here for
                // assign_layouts and among the objects.
                m_layout_objects.push_back(object);
            }
            if (!object.handle.empty())
                m_doc.objects.emplace(object.handle, std::move(object));
        }
    }

    // Entries of the root dictionary are (3, name) followed by (350 or 360, handle).
    static void check_root_dictionary(const Entity& root)
    {
        // Groups between (102, "{...") and (102, "}") are no entries, so handles inside them are
        // ignored.
        int depth = 0;
        bool after_name = false;
        for (const Tag& tag : root.tags) {
            if (tag.code == 102)
                depth += tag.value.starts_with('{') ? 1 : (tag.value == "}" ? -1 : 0);
            if (depth > 0)
                continue;
            if (tag.code == 3) {
                after_name = true;
            } else if ((tag.code == 350 || tag.code == 360) && after_name) {
                after_name = false;
                const std::string_view handle = trim(tag.value);
                // Matches "0" as well as "000"; an empty handle is let through.
                if (!handle.empty() && handle.find_first_not_of('0') == std::string_view::npos)
                    throw UserError("Invalid handle 0.");
            }
        }
    }

    // Puts entities into layouts: model space, then the paper layouts in tab order.
    void assign_layouts()
    {
        std::string model_record, paper_record;
        for (const auto& [handle, name] : m_doc.block_records) {
            // The first record of each name wins.
            if (model_record.empty() && same_name(name, "*Model_Space"))
                model_record = handle;
            if (paper_record.empty() && same_name(name, "*Paper_Space"))
                paper_record = handle;
        }
        // The model space is at index 0 even when the file describes no layout; the code below
        // relies on that.
        m_doc.layouts.push_back({"Model", 0, model_record, {}});
        std::vector<Layout> papers;
        for (const Entity& object : m_layout_objects) {
            // The plot settings before (100, AcDbLayout) have their own groups 1 and 330.
            Layout layout;
            bool in_layout = false;
            for (const Tag& tag : object.tags) {
                if (tag.code == 100)
                    in_layout = tag.value == "AcDbLayout";
                else if (in_layout && tag.code == 1 && layout.name.empty())
                    layout.name = tag.value;
                else if (in_layout && tag.code == 71)
                    layout.tab_order = std::atoi(tag.value.c_str());
                else if (in_layout && tag.code == 330 && layout.block_record.empty())
                    layout.block_record = upper_name(tag.value);
            }
            // Recognised by name or by block record, so a model layout under another name does not
            // become a second page.
            const bool is_model =
                layout.name == "Model" || (!model_record.empty() && layout.block_record == model_record);
            if (is_model || layout.name.empty())
                continue;
            // Of two paper layouts with one name the first in the file stays.
            if (std::any_of(papers.begin(), papers.end(), [&](const Layout& l) { return l.name == layout.name; }))
                continue;
            papers.push_back(std::move(layout));
        }
        // Stable, so layouts with equal tab order keep their order in the file.
        std::stable_sort(papers.begin(), papers.end(),
                         [](const Layout& a, const Layout& b) { return a.tab_order < b.tab_order; });
        for (Layout& paper : papers)
            m_doc.layouts.push_back(std::move(paper));

        // The active paper layout holds the ENTITIES section's paper-space entities.
        Layout* active_paper = nullptr;
        for (Layout& layout : m_doc.layouts)
            if (&layout != &m_doc.layouts.front() && !paper_record.empty() && layout.block_record == paper_record)
                active_paper = &layout;
        // The model space takes the section's table itself, the few paper entities moved out of it first: a copy
        // of the table would double the largest thing the reader holds.
        const auto on_paper = [](const Entity& e) { return e.integer(67) == 1; };
        if (std::any_of(m_entities.begin(), m_entities.end(), on_paper)) {
            if (!active_paper) {
                // With no paper layout at all one is made to hold the entities; otherwise the
                // first in tab order takes them.
                const bool lacks = m_doc.layouts.size() == 1;
                if (lacks)
                    m_doc.layouts.push_back({"Layout1", 1, paper_record, {}});
                active_paper = &m_doc.layouts[1];
            }
            // Closes the gaps in place, keeping the order. For model, paper, model the third
            // entity moves to index 1, kept ends at 2 and the rest is erased. Comparing with i
            // avoids moving an entity onto itself.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < m_entities.size(); ++i) {
                if (on_paper(m_entities[i]))
                    active_paper->entities.push_back(std::move(m_entities[i]));
                else if (kept++ != i)
                    m_entities[kept - 1] = std::move(m_entities[i]);
            }
            m_entities.erase(m_entities.begin() + std::ptrdiff_t(kept), m_entities.end());
        }
        m_doc.layouts.front().entities = std::move(m_entities);
        // Blocks of layouts hand their entities to the layout.
        for (Block& block : m_doc.blocks) {
            if (block.entities.empty())
                continue;
            Layout* owner = nullptr;
            const std::string record = upper_name(block.record_handle);
            // The name decides for model space; for the others the record handle comes first, and
            // the paper name serves only when no handle matched.
            if (same_name(block.name, "*Model_Space"))
                owner = &m_doc.layouts.front();
            for (std::size_t i = 1; i < m_doc.layouts.size() && !owner && !record.empty(); ++i)
                if (m_doc.layouts[i].block_record == record)
                    owner = &m_doc.layouts[i];
            if (!owner && same_name(block.name, "*Paper_Space") && active_paper)
                owner = active_paper;
            // An ordinary block keeps its entities for the inserts that refer to it.
            if (!owner)
                continue;
            for (Entity& e : block.entities)
                owner->entities.push_back(std::move(e));
            // Clears the emptied entities left by the moves; the block itself stays in the list.
            block.entities.clear();
        }
    }

    std::string_view m_bytes;
    std::vector<RawTag> m_raw;
    TextDecoder& m_decoder;
    // Index of the next unread group; all parsing methods share and advance it.
    std::size_t m_at = 0;
    Document m_doc;
    std::vector<Entity> m_entities;
    std::vector<Entity> m_layout_objects;
    std::size_t m_held = 0;  // bytes of the records read so far
};

}  // namespace

std::string text_encoding(std::string_view acadver, std::string_view dwgcodepage)
{
    // Versions compare as text, which orders them properly only at equal length, hence the test
    // for 6 characters: "AC9" would otherwise sort after "AC1021".
    if (acadver >= "AC1021" && acadver.size() == 6)
        return "UTF-8";
    std::string page(trim(dwgcodepage));
    std::transform(page.begin(), page.end(), page.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // Gives the rest only if it is all digits: "ANSI_936" leads to "windows-936" and "DOS850" to
    // "ibm-850", while "ANSI_X" falls through to the default.
    const auto digits_after = [&](std::string_view prefix) -> std::string {
        if (!page.starts_with(prefix) || page.size() == prefix.size())
            return {};
        const std::string rest = page.substr(prefix.size());
        return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) ? rest : "";
    };
    if (page == "UTF8" || page == "UTF-8")
        return "UTF-8";
    if (const std::string n = digits_after("ANSI_"); !n.empty())
        return "windows-" + n;
    if (const std::string n = digits_after("DOS"); !n.empty())
        return "ibm-" + n;
    if (page == "GB2312" || page == "GBK")
        return "windows-936";
    if (page == "BIG5")
        return "windows-950";
    // Also the answer for a missing code page; with this name the decoder still accepts valid
    // UTF-8.
    return "windows-1252";
}

std::string decode_escapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // The escape has 7 characters, so its last one is at i + 6: "\U+4E2D" becomes 中. The
        // loop's own step adds the seventh.
        if (text[i] == '\\' && i + 6 < text.size() && (text[i + 1] == 'U' || text[i + 1] == 'u') &&
            text[i + 2] == '+' && hex_run(text, i + 3, 4, value)) {
            out += model::to_utf8(std::u32string(1, char32_t(value)));
            i += 6;
            continue;
        }
        if (text[i] == '\\' && i + 7 < text.size() && (text[i + 1] == 'M' || text[i + 1] == 'm') &&
            text[i + 2] == '+' && multibyte_encoding(text[i + 3]) && hex_run(text, i + 4, 4, value)) {
            UErrorCode status = U_ZERO_ERROR;
            // Opened for each escape, as its digit chooses the code page, and closed by the
            // pointer on every way out.
            std::unique_ptr<UConverter, void (*)(UConverter*)> converter(
                ucnv_open(multibyte_encoding(text[i + 3]), &status), ucnv_close);
            if (U_SUCCESS(status)) {
                // The first two digits are the lead byte: "\M+5D6D0" gives D6 D0, which is 中 in
                // windows-936.
                const char bytes[2] = {char(value >> 8), char(value & 0xFF)};
                out += TextDecoder::convert(converter.get(), std::string_view(bytes, 2));
                i += 7;
                continue;
            }
        }
        // Reached by ordinary characters and by escapes that are cut short or unknown, which stay
        // in the text unchanged.
        out += text[i];
    }
    return out;
}

Document read_bytes(std::string_view bytes)
{
    // Comes before the splitting, which would report a binary file as damaged instead.
    if (bytes.substr(0, BINARY_SENTINEL.size()) == BINARY_SENTINEL)
        throw UserError("这是二进制格式的DXF文件，暂不支持；请在CAD中另存为文本（ASCII）DXF后再导入。");
    // The byte order mark would otherwise be part of the first group code and make it invalid.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    std::vector<RawTag> raw = split_tags(bytes);
    const auto text = [&](const RawTag& tag) { return bytes.substr(tag.offset, tag.size); };
    // The code page is a header variable, and the header comes first.
    std::string_view acadver, codepage;
    // Looks at the raw groups up to the first ENDSEC, since the decoder must exist before any text
    // is decoded; stopping one short keeps raw[i + 1] in range.
    for (std::size_t i = 0; i + 1 < raw.size() && !(raw[i].code == 0 && text(raw[i]) == "ENDSEC"); ++i) {
        if (raw[i].code == 9 && text(raw[i]) == "$ACADVER")
            acadver = text(raw[i + 1]);
        if (raw[i].code == 9 && text(raw[i]) == "$DWGCODEPAGE")
            codepage = text(raw[i + 1]);
    }
    TextDecoder decoder(text_encoding(acadver, codepage));
    return Parser(bytes, std::move(raw), decoder).parse();
}

Document read_file(const std::filesystem::path& path)
{
    // The bytes have to last only for this call: the document holds its own strings, not views
    // into the file.
    return read_bytes(platform::read_outside_file(
        path, MAX_FILE_BYTES, "DXF文件超过 " + std::to_string(MAX_FILE_BYTES / (1024 * 1024)) + " MB，无法读取。"));
}

}  // namespace korvex::sources::dxf
