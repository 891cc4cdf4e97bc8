/*
 * Moves Word packages between ZIP bytes and a list of members held in memory. read_package unpacks
 * all members at once; find_member and parse_part then look parts up by name, serialize_part turns
 * an edited part back into bytes, and write_package packs the list again. Packing happens in a
 * memory buffer, and the target path is touched only in the last step. Bad input is reported as
 * UserError, a failure while packing as ProgrammingError.
 */
#include "app/output/word_package.h"

#include "app/output/word_markup.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace korvex::output {

namespace {

// Discarding closes an archive without writing its changes, which suits both reading and a write
// abandoned by an exception.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Owns libzip's error record for calls made before an archive exists to ask. text() copies the
// message, since the string libzip returns belongs to the record.
struct ErrorText {
    zip_error_t error;
    ErrorText() { zip_error_init(&error); }
    ~ErrorText() { zip_error_fini(&error); }
    std::string text() { return zip_error_strerror(&error); }
};

// Reads to the end: libzip compares the CRC-32 only once the last byte has been read.
bool read_member(zip_t* archive, zip_uint64_t index, std::string& bytes)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return false;
    std::unique_ptr<zip_file_t, MemberCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return false;
    // The stated size only reserves memory; the loop below decides how many bytes the member has.
    if ((stat.valid & ZIP_STAT_SIZE) != 0)
        bytes.reserve(size_t(stat.size));
    char block[65536];
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), block, sizeof block);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        bytes.append(block, size_t(count));
    }
    // The handle is released so that the result of closing can be tested; the deleter, which
    // ignores it, covers the early returns.
    return zip_fclose(file.release()) == 0;
}

// Archive bytes held by a libzip buffer source, read back after zip_close has written them.
std::string take_bytes(zip_source_t* source)
{
    if (zip_source_open(source) != 0)
        throw ProgrammingError("write_package: cannot reopen the archive buffer");
    std::string bytes;
    char block[65536];
    for (;;) {
        const zip_int64_t count = zip_source_read(source, block, sizeof block);
        if (count < 0) {
            zip_source_close(source);
            throw ProgrammingError("write_package: cannot read the archive buffer");
        }
        if (count == 0)
            break;
        bytes.append(block, size_t(count));
    }
    zip_source_close(source);
    return bytes;
}

}  // namespace

Package read_package(std::string_view bytes, const std::string& damaged_message)
{
    ErrorText error;
    // The 0 tells libzip not to free the buffer. It reads from `bytes` directly, which therefore
    // has to outlive the archive; the members are copies and do not depend on it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error);
    if (source == nullptr)
        throw UserError("无法打开压缩包：" + error.text() + "。");
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error.error));
    if (!archive) {
        // An opened archive owns its source, but after a failed open it still belongs to the
        // caller.
        zip_source_free(source);
        throw UserError("无法打开压缩包：" + error.text() + "。");
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    Package package;
    package.reserve(size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(i), 0);
        PackageMember member;
        // One unreadable member rejects the whole package, so a caller never receives part of one.
        if (name == nullptr || !read_member(archive.get(), zip_uint64_t(i), member.bytes))
            throw UserError(damaged_message);
        member.name = name;
        package.push_back(std::move(member));
    }
    return package;
}

// Compares names exactly, case included, and returns the first match. The pointer goes into
// `package` and lasts only while that list is left unchanged.
const std::string* find_member(const Package& package, std::string_view name)
{
    for (const PackageMember& member : package) {
        if (member.name == name)
            return &member.bytes;
    }
    return nullptr;
}

pugi::xml_document parse_part(const Package& package, std::string_view name)
{
    const std::string* bytes = find_member(package, name);
    if (bytes == nullptr)
        throw UserError("压缩包中没有 " + std::string(name) + "。");
    // load_buffer parses a copy of the bytes, so editing the part does not alter the package.
    pugi::xml_document part;
    const pugi::xml_parse_result result =
        part.load_buffer(bytes->data(), bytes->size(), PARSE_OPTIONS, pugi::encoding_utf8);
    if (!result || !part.document_element())
        throw UserError(std::string(name) + " 不是有效的 XML：" + result.description() + "。");
    return part;
}

std::string serialize_part(const pugi::xml_document& part)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // The fixed declaration is already written above, so one held by the document is left out to
    // avoid a second.
    for (const pugi::xml_node& node : part.children()) {
        if (node.type() != pugi::node_declaration)
            node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    }
    return std::move(out).str();
}

void write_package(const std::filesystem::path& path, const Package& package)
{
    ErrorText error;
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error.error);
    if (target == nullptr)
        throw ProgrammingError("write_package: " + error.text());
    // The extra reference keeps the buffer alive: the archive gives up its own in zip_close, and
    // take_bytes still has to read the result.
    zip_source_keep(target);
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, &zip_source_free);
    Archive archive(zip_open_from_source(target, ZIP_TRUNCATE, &error.error));
    if (!archive)
        throw ProgrammingError("write_package: " + error.text());
    for (const PackageMember& member : package) {
        // The source borrows the member's bytes; `package` outlives zip_close below.
        zip_source_t* source = zip_source_buffer(archive.get(), member.bytes.data(), member.bytes.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over a source only when the add succeeds. It fails, for example,
            // on a name that is already present, because no overwrite flag is given.
            if (source != nullptr)
                zip_source_free(source);
            throw ProgrammingError("write_package: cannot add " + member.name + ": " +
                                   zip_strerror(archive.get()));
        }
        // A fixed date (1980-01-01) keeps two exports of the same project byte-identical.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(archive.get(), zip_uint64_t(index), 0, (1 << 5) | 1, 0) != 0)
            throw ProgrammingError("write_package: " + std::string(zip_strerror(archive.get())));
    }
    // Members are read and compressed only here, not when they are added.
    if (zip_close(archive.get()) != 0)
        throw ProgrammingError("write_package: " + std::string(zip_strerror(archive.get())));
    // A successful zip_close has already freed the archive, so the deleter must not discard it
    // again. After a failed one it still has to.
    archive.release();
    platform::write_file_atomic(path, take_bytes(target));
}

}  // namespace korvex::output
