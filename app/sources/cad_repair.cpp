// Reading a converter's DXF, with the one repair some converters need: root dictionary entries with an empty
// name that refer to handle 0, which the reader refuses. The copy equals the file but for those lines.
#include "app/sources/cad.h"

#include "app/sources/dxf/reader.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string_view>
#include <typeinfo>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

// Bounds on what the repair will parse: 64 MiB (64 * 1,048,576 bytes), two million lines and 32
// nested groups. Beyond any of them repair_empty_root_refs returns 0 and writes no copy.
constexpr std::uintmax_t LIMIT_BYTES = 67'108'864;
constexpr std::size_t LIMIT_LINES = 2'000'000;
constexpr int LIMIT_DEPTH = 32;

// One code and value pair. The value is a view into the file's bytes, so that buffer must outlive
// the tag unchanged.
struct Tag {
    int code;
    std::string_view value;
};

// Only line ends go; spaces stay, so a value of "SECTION " does not equal "SECTION" later.
std::string_view without_terminator(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// "[ \t]*[0-9]{1,4}[ \t]*" -> the code; -1 otherwise.
int group_code(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const std::size_t digits = i;
    int code = 0;
    // Reading stops after four digits and a fifth then fails the end test: "  5 " gives 5, "12345"
    // gives -1.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 4)
        code = code * 10 + (line[i++] - '0');
    if (i == digits)
        return -1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i == line.size() ? code : -1;
}

std::string_view trimmed(std::string_view v)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!v.empty() && space(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && space(v.back()))
        v.remove_suffix(1);
    return v;
}

// Accepts 1 to 16 hex digits, at most 64 bits, with at least one that isn't zero: "1F" passes,
// "000" does not.
bool valid_handle(std::string_view h)
{
    if (h.empty() || h.size() > 16)
        return false;
    bool nonzero = false;
    for (char c : h) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

}  // namespace

// Returns how many entries were left out. Whatever doesn't match the expected structure gives 0
// without a copy, so the passes narrow down from bytes to lines, tags, sections and finally the
// root dictionary before anything is written.
int repair_empty_root_refs(const fs::path& source, const fs::path& destination)
{
    // Paths are resolved and lowercased because two spellings can name one file where case is
    // ignored. The price is that paths differing only in case are refused too.
    const auto same = [](const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)).string(); };
    std::string a = same(source), b = same(destination);
    for (std::string* s : {&a, &b})
        for (char& c : *s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    if (a == b)
        throw UserError("DWG兼容修整必须使用独立临时副本。");
    if (fs::file_size(source) > LIMIT_BYTES)
        return 0;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw_os_error("读取文件", source, errno);
    // The spare byte reveals a file that grew past the limit after its size was taken.
    std::string bytes(LIMIT_BYTES + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    if (bytes.size() > LIMIT_BYTES || bytes.starts_with("AutoCAD Binary DXF") ||
        bytes.find('\0') != std::string::npos)
        return 0;
    // Counting first bounds the line list before it is built. CR LF counts once, at its LF; a last
    // line without a terminator isn't counted, hence the second limit check below.
    std::size_t terminators = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++terminators;
    if (terminators > LIMIT_LINES)
        return 0;

    // Each line keeps its terminator, so the copy reproduces mixed line ends byte for byte.
    std::vector<std::string_view> lines;
    const std::string_view all(bytes);
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = all.size();
        else if (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n')
            end += 2;
        else
            end += 1;
        lines.push_back(all.substr(start, end - start));
        start = end;
    }
    // Text DXF alternates code lines and value lines, so an odd count can't be paired.
    if (lines.empty() || lines.size() % 2 != 0 || lines.size() > LIMIT_LINES)
        return 0;
    std::vector<Tag> tags;
    tags.reserve(lines.size() / 2);
    for (std::size_t k = 0; k < lines.size(); k += 2) {
        const int code = group_code(without_terminator(lines[k]));
        if (code < 0 || code > 1071)
            return 0;
        tags.push_back({code, without_terminator(lines[k + 1])});
    }

    // Sections must not nest, EOF must be the last tag, and between sections only comments (code
    // 999) may stand. `objects` records the index just after the name tag of OBJECTS, and exactly
    // one such section is required.
    bool open = false, eof = false;
    std::vector<std::size_t> objects;
    for (std::size_t k = 0; k < tags.size(); ++k) {
        const Tag& t = tags[k];
        if (t.code == 0 && t.value == "SECTION") {
            if (open || k + 1 == tags.size() || tags[k + 1].code != 2 || tags[k + 1].value.empty())
                return 0;
            if (tags[k + 1].value == "OBJECTS")
                objects.push_back(k + 2);
            open = true;
            ++k;
        } else if (t.code == 0 && t.value == "ENDSEC") {
            if (!open)
                return 0;
            open = false;
        } else if (t.code == 0 && t.value == "EOF") {
            if (open || k + 1 != tags.size())
                return 0;
            eof = true;
        } else if (!open && t.code != 999) {
            return 0;
        }
    }
    if (!eof || open || objects.size() != 1)
        return 0;
    // The root dictionary is the first object of OBJECTS. It ends at the next code 0, so the range
    // examined is s + 1 up to but not including e.
    const std::size_t s = objects.front();
    if (s >= tags.size() || tags[s].code != 0 || tags[s].value != "DICTIONARY")
        return 0;
    std::size_t e = s + 1;
    while (e < tags.size() && tags[e].code != 0)
        ++e;
    if (e == tags.size())
        return 0;

    int depth = 0, markers = 0;
    bool subclass = false;
    std::vector<std::string_view> owners, handles;
    std::set<std::size_t> drop;
    for (std::size_t k = s + 1; k < e; ++k) {
        const Tag& t = tags[k];
        // Code 102 brackets application groups with "{..." and "}". Their contents are skipped, so
        // a 330 inside one isn't mistaken for the dictionary's owner.
        if (t.code == 102) {
            if (t.value.starts_with("{")) {
                if (++depth > LIMIT_DEPTH)
                    return 0;
            } else if (t.value == "}") {
                if (--depth < 0)
                    return 0;
            } else {
                return 0;
            }
            continue;
        }
        if (depth > 0)
            continue;
        if (t.code == 330) {
            owners.push_back(trimmed(t.value));
        } else if (t.code == 5) {
            handles.push_back(trimmed(t.value));
        } else if (t.code == 100) {
            // Entries count only after the AcDbDictionary marker; another subclass marker, or
            // extended data starting at 1001, switches this off again.
            subclass = t.value == "AcDbDictionary";
            markers += subclass;
        } else if (t.code == 1001) {
            subclass = false;
        } else if (subclass && t.code == 3 && t.value.empty() && k + 1 < e &&
                   (tags[k + 1].code == 350 || tags[k + 1].code == 360) && trimmed(tags[k + 1].value) == "0") {
            // An entry is two tags, the empty name and its reference, and both must go or the
            // pairing of names and handles would shift.
            drop.insert(k);
            drop.insert(k + 1);
        }
    }
    // The root dictionary is recognised by its single owner "0". Together with one valid handle
    // and one marker this keeps other dictionaries from being altered.
    if (depth != 0 || owners.size() != 1 || owners.front() != "0" || handles.size() != 1 || markers != 1 ||
        !valid_handle(handles.front()) || drop.empty())
        return 0;

    std::string copy;
    copy.reserve(bytes.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!drop.contains(i / 2))
            copy += lines[i];
    write_new_file(destination, copy);
    return int(drop.size() / 2);
}

void write_new_file(const fs::path& path, std::string_view bytes)
{
    // O_EXCL makes an existing path an error instead of overwriting it, and mode 0600 gives access
    // to the owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw_os_error("创建文件", path, errno);
    platform::Descriptor file(fd);
    platform::write_all(fd, bytes, path);
    file.close_checked(path);
}

ConvertedDxf read_converted_dxf(const fs::path& source)
{
    try {
        return {dxf::read_file(source), source, {}};
    } catch (const UserError& error) {
        // Only a plain UserError with exactly this text leads to the repair; derived errors pass
        // on. The text must stay equal to the reader's message, or the repair would no longer be
        // tried.
        if (typeid(error) != typeid(UserError) || std::string_view(error.what()) != "Invalid handle 0.")
            throw;
        // The copy lies beside the source: plan.dxf gives plan.korvex-handle0.dxf. That name must
        // still be free, since write_new_file refuses an existing file.
        const fs::path destination = source.parent_path() / (source.stem().string() + ".korvex-handle0.dxf");
        const int count = repair_empty_root_refs(source, destination);
        // With nothing repaired, the reader's first error goes on to the caller.
        if (count == 0)
            throw;
        return {dxf::read_file(destination), destination,
                {"DWG兼容修整：已忽略根字典中" + std::to_string(count) + "个空名称且句柄为0的无效引用；原始DWG未修改。"}};
    }
}

}  // namespace korvex::sources
