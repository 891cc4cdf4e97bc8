/*
 * Saves a project as a ZIP archive: a JSON document followed by the files it refers to.
 * Project::save first turns each view into a record, while one AssetList swaps file paths for
 * member names and gathers the files to pack. It then feeds libzip through two callback sources,
 * one that writes the archive into a temporary file beside the target and one that wraps already
 * compressed files as deflate data without compressing them again. Libzip does the real work in
 * zip_close, so the state behind both sources has to live until then. The temporary file takes the
 * target's place only after it was written, synced and closed, and the project's own fields change
 * last.
 */
#include "app/model/project_file.h"

#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

const char* const CANCELLED = "已取消保存，原项目文件保持不变。";

// Suffixes of files that are compressed already; deflating them again costs time and saves nothing.
constexpr std::array<std::string_view, 3> PACKED_SUFFIXES{".png", ".jpg", ".jpeg"};

// One save's mapping from a file's canonical path to its asset name, in the order files were met.
class AssetList {
public:
    // The asset name of `value` (null for an absent or empty one); the file must exist at every reference.
    Json collect(const Json& value)
    {
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
            return nullptr;
        if (!value.is_string())
            throw ProgrammingError("Project::save: a path entry holds no path text: " + value.dump());
        // The canonical path resolves links and relative parts, so two references to one file by
        // different routes share a single member.
        const fs::path given = fs::absolute(fs::path(value.get<std::string>()));
        std::error_code error;
        fs::path key = fs::canonical(given, error);
        // Canonical fails for a file that does not exist; the cleaned-up absolute path is then
        // used only to name it in the error.
        if (error)
            key = given.lexically_normal();
        if (error || !fs::is_regular_file(key))
            throw MissingFile(key, "项目资源缺失：" + key.string());
        // A repeated file finds its earlier name. A new one is numbered by the files met so far:
        // photo.png first and scan.JPG second become assets/0.png and assets/1.JPG.
        const auto [it, added] = m_names.try_emplace(key.string(), std::string());
        if (added) {
            it->second = "assets/" + std::to_string(m_files.size()) + asset_suffix(key);
            m_files.push_back(key);
        }
        return it->second;
    }

    const std::vector<fs::path>& files() const { return m_files; }
    // Takes paths as files() returns them; one that was never collected makes at() throw.
    const std::string& name_of(const fs::path& file) const { return m_names.at(file.string()); }

private:
    std::map<std::string, std::string> m_names;
    std::vector<fs::path> m_files;
};

// The key has to be present, though its value may be null or empty, which collect turns into null.
// The path is replaced in place.
void collect_entry(AssetList& assets, Json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end())
        throw ProgrammingError(std::string("Project::save: an edit step has no '") + key + "'");
    *it = assets.collect(*it);
}

void collect_steps(AssetList& assets, Json& steps)
{
    if (steps.is_null())
        return;
    if (!steps.is_array())
        throw ProgrammingError("Project::save: edit steps are not a list");
    for (Json& step : steps) {
        if (!step.is_object())
            throw ProgrammingError("Project::save: an edit step is not a mapping");
        collect_entry(assets, step, "image");
        collect_entry(assets, step, "restore");
    }
}

// The stored record of one view: a deep copy whose path entries name assets.
Json view_record(const View& view, AssetList& assets)
{
    Json record = view_to_json(view);
    for (const char* key : {"image", "mask", "repair"})
        record[key] = assets.collect(record[key]);
    Json& meta = record["meta"];
    if (const auto steps = meta.find("edit_steps"); steps != meta.end())
        collect_steps(assets, *steps);
    // The steps of this record are rewritten only under the schema that stores paths in them;
    // under another one they are kept as they are.
    if (stretch_record_has_paths(meta)) {
        Json& stretch = meta["stretch_restore_v20"];
        if (const auto steps = stretch.find("steps"); steps != stretch.end())
            collect_steps(assets, *steps);
    }
    for (const std::string_view key : META_PATH_KEYS) {
        const auto it = meta.find(key);
        // These entries are optional: an absent or falsy one stays untouched. The type check below
        // comes first so that the error can name the entry.
        if (it == meta.end() || !is_true(*it))
            continue;
        if (!it->is_string())
            throw ProgrammingError("Project::save: meta entry '" + std::string(key) + "' holds no path text");
        *it = assets.collect(*it);
    }
    return record;
}

bool is_packed(const fs::path& file)
{
    // asset_suffix keeps the case of the name, so it is folded here; otherwise .JPG would be
    // compressed a second time.
    std::string suffix = asset_suffix(file);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(PACKED_SUFFIXES.begin(), PACKED_SUFFIXES.end(), suffix) != PACKED_SUFFIXES.end();
}

// The temporary file of a save: made exclusively beside the target, removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target)
    {
        // The file lies in the target's own folder so that the rename stays within one file
        // system. A bare file name has no parent path, hence the dot for the current folder.
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        // Saving a.orv gives .a.orv.<token>.tmp, a hidden file. O_EXCL below makes the open fail
        // rather than reuse an existing one.
        m_path = folder / ("." + target.filename().string() + "." + token() + ".tmp");
        m_fd = platform::open_no_follow(m_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_path.c_str());
    }
    // A copy would close the same descriptor and unlink the same path a second time.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    const fs::path& path() const { return m_path; }
    // Closing can report a write error that came late, so it is checked before the rename. The
    // member is cleared first, so the destructor does not close the number again even when this
    // throws.
    void close_checked()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw_os_error("写入文件", m_path, errno);
    }
    // Call this only once the rename has succeeded; without it the destructor unlinks the
    // temporary path.
    void committed() { m_committed = true; }

private:
    fs::path m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// libzip writes the archive straight into our temporary file; its own file source would make a second
// temporary file and rename it by itself.
struct FileSink {
    // Borrowed from TemporaryFile, which closes it; the callback never does.
    int fd = -1;
    int os_error = 0;  // errno of the first failed write, reported as the OS error it is
    zip_error_t error{};
};

// Answers libzip's commands for a writable source. A failure returns -1 and leaves its cause in
// the sink, where libzip fetches it with ZIP_SOURCE_ERROR.
zip_int64_t sink_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& sink = *static_cast<FileSink*>(state);
    const auto fail = [&](int zip_code, int os_code) -> zip_int64_t {
        // Only the first system error is kept, so a failure that follows during clean-up does not
        // hide the cause.
        if (os_code != 0 && sink.os_error == 0)
            sink.os_error = os_code;
        zip_error_set(&sink.error, zip_code, os_code);
        return -1;
    };
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &sink.error);
        if (st == nullptr)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = 0;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink.error, data, length);
    // Nothing to open or release: the descriptor belongs to TemporaryFile and the sink is a local
    // of Project::save. A rollback needs no work either, as the whole temporary file is then
    // removed.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
        return 0;
    case ZIP_SOURCE_READ:
        return 0;  // the archive is new: nothing to read
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_REMOVE:
        // Truncating does not move the file position, so the rewind is needed as well; otherwise
        // the next write would leave a gap of zeros at the start.
        if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) < 0)
            return fail(ZIP_ER_WRITE, errno);
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char* bytes = static_cast<const char*>(data);
        zip_uint64_t left = length;
        // One write may take only part of the data, for instance on a nearly full disk, so the
        // loop goes on until all is written or an error comes.
        while (left > 0) {
            const ssize_t written = ::write(sink.fd, bytes, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return fail(ZIP_ER_WRITE, errno);
            }
            bytes += written;
            left -= zip_uint64_t(written);
        }
        return zip_int64_t(length);
    }
    // Libzip goes back to complete a member's header once its sizes and checksum are known, so the
    // output has to be seekable.
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink.error);
        if (args == nullptr)
            return -1;
        if (::lseek(sink.fd, off_t(args->offset), args->whence) < 0)
            return fail(ZIP_ER_SEEK, errno);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = ::lseek(sink.fd, 0, SEEK_CUR);
        return at < 0 ? fail(ZIP_ER_TELL, errno) : zip_int64_t(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        // Forced to disk before the save may still be cancelled and before the rename.
        if (::fsync(sink.fd) != 0)
            return fail(ZIP_ER_WRITE, errno);
        return 0;
    default:
        zip_error_set(&sink.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A member whose bytes are compressed already: handed to libzip as a finished deflate stream made of stored
// blocks, so the member is deflate as the format says, without spending time on a second compression.
constexpr std::size_t STORED_BLOCK = 65535;

// The state of one such member, made by packed_file_source and deleted by the callback on
// ZIP_SOURCE_FREE. READ moves through it block by block: five header bytes, then up to 65535 file
// bytes.
struct StoredDeflate {
    fs::path path;
    const Cancel* cancel = nullptr;
    std::uint64_t size = 0;  // of the file, taken when libzip first asks
    std::int64_t mtime = 0;
    bool sized = false;
    int fd = -1;
    std::uint64_t read_total = 0;
    std::size_t block_left = 0;  // file bytes still to copy in the current block
    std::array<unsigned char, 5> header{};  // the current block's header, served before its bytes
    std::size_t header_left = 0;            // header bytes not yet served
    bool last_block_started = false;
    uLong crc = 0;
    bool finished = false;
    zip_error_t error{};

    // Has to equal exactly what READ produces. 100000 bytes need two blocks, so 100010; an empty
    // file still needs one block, since a deflate stream has to have a last one, so 5.
    std::uint64_t compressed_size() const
    {
        const std::uint64_t blocks = std::max<std::uint64_t>(1, (size + STORED_BLOCK - 1) / STORED_BLOCK);
        return size + 5 * blocks;
    }
};

zip_int64_t stored_deflate_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& s = *static_cast<StoredDeflate*>(state);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s.error);
        if (st == nullptr)
            return -1;
        // Measured once, so the announced sizes and the blocks cut by READ rest on the same
        // number. Bytes added to the file later are not read.
        if (!s.sized) {
            struct stat info {};
            if (::stat(s.path.c_str(), &info) != 0) {
                zip_error_set(&s.error, ZIP_ER_READ, errno);
                return -1;
            }
            s.size = std::uint64_t(info.st_size);
            s.mtime = info.st_mtim.tv_sec;
            s.sized = true;
        }
        zip_stat_init(st);
        // Announcing deflate together with a compressed size tells libzip that the data is
        // compressed already and can be copied as it is.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = s.size;
        st->comp_size = s.compressed_size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->mtime = time_t(s.mtime);
        // The checksum is complete only after the last block has been read, so it is not announced
        // before.
        if (s.finished) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = zip_uint32_t(s.crc);
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_OPEN:
        s.fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (s.fd < 0) {
            zip_error_set(&s.error, ZIP_ER_OPEN, errno);
            return -1;
        }
        // Each open starts the stream afresh, so a second pass gives the same bytes. The measured
        // size is kept.
        s.read_total = 0;
        s.block_left = 0;
        s.header_left = 0;
        s.last_block_started = false;
        s.crc = crc32(0, nullptr, 0);
        s.finished = false;
        return 0;
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<unsigned char*>(data);
        zip_uint64_t produced = 0;
        // Each turn does one thing: serve header bytes, start the next block, or copy file bytes.
        // It ends when the buffer is full or the last block is used up.
        while (produced < length) {
            if (s.header_left > 0) {  // a header may straddle two reads: libzip may ask for any length
                const std::size_t n = std::min<std::size_t>(s.header_left, std::size_t(length - produced));
                // The offset is the part already served: with 3 of 5 bytes left, copying starts at
                // byte 2.
                std::memcpy(out + produced, s.header.data() + (s.header.size() - s.header_left), n);
                produced += n;
                s.header_left -= n;
                continue;
            }
            if (s.block_left == 0) {
                // The end is noticed only when more is asked for after the last block; the call
                // then returns what it has, possibly 0, which libzip reads as the end of the data.
                if (s.last_block_started) {
                    s.finished = true;
                    break;
                }
                // Asked once per block, so at most 65535 file bytes pass between two polls. The
                // error code comes back through zip_close, and archive_failure turns it into
                // Interrupted.
                if ((*s.cancel)()) {
                    zip_error_set(&s.error, ZIP_ER_CANCELLED, 0);
                    return -1;
                }
                const std::uint64_t rest = s.size - s.read_total;
                const auto block = std::uint16_t(std::min<std::uint64_t>(rest, STORED_BLOCK));
                // Less than or equal, so a file of exactly 65535 bytes ends with its full block
                // and gets no empty one after it, as compressed_size counts.
                s.last_block_started = rest <= STORED_BLOCK;
                // The length and its complement follow the flag byte, low byte first. For 100000
                // bytes the first header is 00 ff ff 00 00 and the second, for the remaining 34465
                // (0x86a1), is 01 a1 86 5e 79.
                s.header = {std::uint8_t(s.last_block_started ? 1 : 0),  // BFINAL, BTYPE 00 (stored)
                            std::uint8_t(block & 0xff), std::uint8_t(block >> 8), std::uint8_t(~block & 0xff),
                            std::uint8_t((~block >> 8) & 0xff)};
                s.header_left = s.header.size();
                s.block_left = block;
                continue;
            }
            const std::size_t want = std::size_t(std::min<zip_uint64_t>(s.block_left, length - produced));
            const ssize_t got = ::read(s.fd, out + produced, want);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                zip_error_set(&s.error, ZIP_ER_READ, errno);
                return -1;
            }
            if (got == 0) {  // the file shrank since it was measured
                zip_error_set(&s.error, ZIP_ER_READ, EIO);
                return -1;
            }
            // The checksum covers the file's bytes only and not the block headers, because ZIP
            // defines it over the uncompressed data.
            s.crc = crc32_z(s.crc, out + produced, std::size_t(got));
            produced += zip_uint64_t(got);
            s.read_total += std::uint64_t(got);
            s.block_left -= std::size_t(got);
        }
        return zip_int64_t(produced);
    }
    case ZIP_SOURCE_CLOSE:
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
        return 0;
    // The last command a source receives; the state is gone afterwards. The descriptor is closed
    // here too in case no CLOSE came before.
    case ZIP_SOURCE_FREE:
        if (s.fd >= 0)
            ::close(s.fd);
        delete &s;
        return 0;
    default:
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Drops an archive that was not finished, on any exception. A successful zip_close frees the
// archive itself, so the pointer has to be cleared then or it would be freed twice.
struct ZipHandle {
    zip_t* archive = nullptr;
    ~ZipHandle()
    {
        if (archive)
            zip_discard(archive);
    }
};

[[noreturn]] void archive_failure(zip_t* archive, const FileSink& sink, const fs::path& temporary)
{
    const zip_error_t* error = zip_get_error(archive);
    // From the most exact cause to the vaguest: a cancel is no error to report, then the errno of
    // our own write, then a system error libzip recorded, such as one from reading an asset, and
    // last its plain text.
    if (zip_error_code_zip(error) == ZIP_ER_CANCELLED)
        throw Interrupted(CANCELLED);
    if (sink.os_error != 0)
        throw_os_error("写入文件", temporary, sink.os_error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        throw_os_error("写入项目文件", temporary, zip_error_code_system(error));
    throw UserError(std::string("无法写入项目文件：") + zip_error_strerror(const_cast<zip_error_t*>(error)));
}

void add_member(zip_t* archive, const std::string& name, zip_source_t* source, bool deflate)
{
    if (source == nullptr)
        throw UserError(std::string("无法写入项目文件：") + zip_strerror(archive));
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Libzip takes over the source only when adding succeeds, so on failure it is still ours to
    // free.
    if (index < 0) {
        zip_source_free(source);
        throw UserError(std::string("无法写入项目文件：") + zip_strerror(archive));
    }
    if (deflate && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0)
        throw UserError(std::string("无法写入项目文件：") + zip_strerror(archive));
}

// Holds addresses only, as libzip passes a single pointer to each callback. The object and what it
// points to have to outlive zip_close.
struct Callbacks {
    const Cancel* cancel;
    const Progress* progress;
};

}  // namespace

zip_source_t* packed_file_source(const fs::path& file, const Cancel& cancel, zip_error_t* error)
{
    // The path is copied but cancel is kept by address, so it has to live until the archive is
    // closed. From a successful create on, the source owns this state.
    auto* state = new StoredDeflate{.path = file, .cancel = &cancel};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(stored_deflate_callback, state, error);
    if (source == nullptr)
        delete state;
    return source;
}

// The suffix from the last dot on, in its own case: "a.tar.gz" gives ".gz" and "B.PNG" gives
// ".PNG", while ".bashrc", "x." and "README" give none.
std::string asset_suffix(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

bool stretch_record_has_paths(const Json& meta)
{
    const Json& record = record_entry(meta, "stretch_restore_v20");
    if (!record.is_object())
        return false;
    const Json& schema = record_entry(record, "schema");
    return schema.is_number() && schema == 1;
}

void Project::save(const fs::path& path, const Cancel& cancel, const Progress& progress)
{
    const auto check_cancel = [&] {
        if (cancel())
            throw Interrupted(CANCELLED);
    };
    check_cancel();

    AssetList assets;
    Json records = Json::array();
    // All records are built before the temporary file exists, so a missing asset or a malformed
    // edit step ends the save without touching the target's folder.
    for (std::size_t i = 0; i < views.size(); ++i) {
        check_cancel();
        records.push_back(view_record(views[i], assets));
    }

    Json brief_copy = brief;
    bool auto_copy = brief_name_auto;
    std::string default_copy = brief_name_default;
    // The naming rule runs here only if it has not written a name yet; otherwise the name it wrote
    // last stands.
    if (auto_copy && default_copy.empty())
        model::sync_brief_name(views, design_state, brief_copy, auto_copy, default_copy);
    const Json& name = record_entry(brief_copy, "product_name");
    // A name other than the rule's own was typed by the user, so the file records it as no longer
    // automatic. A missing name counts as empty.
    if ((name.is_string() ? name.get<std::string>() : std::string()) != default_copy)
        auto_copy = false;

    Json document = Json::object();
    document["version"] = PROJECT_FILE_VERSION;
    document["title"] = title;
    document["settings"] = settings_to_json(settings);
    document["brief"] = clean_brief(brief_copy);
    document["output_sizes"] = output_sizes;
    document["image_backgrounds"] = image_backgrounds;
    document["design_state"] = clean_state(design_state);
    document["brief_defaults"] = Json{{"version", 1}, {"product_name_auto", auto_copy}};
    document["views"] = std::move(records);
    // Handed to libzip below without a copy (the final 0 also leaves freeing to us), so it has to
    // stay alive and unchanged until zip_close.
    const std::string text = json_dumps(document);

    TemporaryFile temporary(path);
    // Declared before the archive handle and so destroyed after it: discarding the archive may
    // still call sink_callback with this address.
    FileSink sink;
    sink.fd = temporary.fd();
    zip_error_init(&sink.error);
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_function_create(sink_callback, &sink, &error);
        if (target == nullptr)
            throw UserError(std::string("无法写入项目文件：") + zip_error_strerror(&error));
        ZipHandle handle;
        handle.archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The failed open has not taken over the source, so it is freed here.
        if (handle.archive == nullptr) {
            zip_source_free(target);
            throw UserError(std::string("无法写入项目文件：") + zip_error_strerror(&error));
        }
        zip_t* archive = handle.archive;
        add_member(archive, "project.json", zip_source_buffer(archive, text.data(), text.size(), 0), true);
        for (const fs::path& file : assets.files()) {
            if (is_packed(file)) {
                // No compression is set for these, as their source already delivers deflate data.
                add_member(archive, assets.name_of(file), packed_file_source(file, cancel, zip_get_error(archive)),
                           false);
            } else {
                add_member(archive, assets.name_of(file), zip_source_file(archive, file.c_str(), 0, -1), true);
            }
        }

        // libzip polls both while it writes: before each member and between blocks of one.
        Callbacks callbacks{&cancel, &progress};
        zip_register_cancel_callback_with_state(
            archive, [](zip_t*, void* state) { return (*static_cast<Callbacks*>(state)->cancel)() ? 1 : 0; },
            nullptr, &callbacks);
        // The step of 0.001 limits the calls to about a thousand, matching the scale reported:
        // 0.4567 done becomes 457 of 1000.
        zip_register_progress_callback_with_state(
            archive, 0.001,
            [](zip_t*, double done, void* state) {
                (*static_cast<Callbacks*>(state)->progress)(int(std::lround(done * 1000)), 1000, "正在保存项目");
            },
            nullptr, &callbacks);
        // Members are read, compressed and written only here; the calls above merely queued them.
        // On failure the archive stays open, so its error can still be read before the handle
        // discards it.
        if (zip_close(archive) != 0)
            archive_failure(archive, sink, temporary.path());
        handle.archive = nullptr;
    }
    temporary.close_checked();
    // The last point at which cancelling keeps the old file. After commit_file the save has
    // happened and is reported as done.
    check_cancel();
    platform::commit_file(temporary.path(), path);
    // Follows the rename directly, so that the destructor does not try to remove the temporary
    // path.
    temporary.committed();
    progress(1000, 1000, "正在保存项目");

    brief = std::move(brief_copy);
    brief_name_auto = auto_copy;
    brief_name_default = std::move(default_copy);
}

}  // namespace korvex::model
