/*
 * Turns the file the user chose into a DXF that can be read. A DXF only has its path resolved; a
 * DWG is checked, stashed in the project, converted by a child process in a temporary folder, read
 * back and stashed again as DXF. The converter's output goes to a log file in that folder, whose
 * end supplies both the text of a failure and the warnings of a success. Results must be stashed
 * before the function returns, because the folder disappears with it.
 */
#include "app/sources/cad.h"

#include "app/model/project.h"
#include "app/model/text.h"
#include "app/sources/dwg_bundle.h"
#include "app/sources/dxf/reader.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The conversion folder: removed with everything in it on every way out.
struct ConversionFolder {
    fs::path path;
    ConversionFolder()
    {
        // mkdtemp writes the unique name over the six X in place, so it needs a modifiable string,
        // and `path` is set from the result.
        std::string name = (fs::temp_directory_path() / "orv-dwg-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            throw_os_error("创建临时文件夹", name, errno);
        path = name;
    }
    ~ConversionFolder()
    {
        // The overload with an error code is used because a destructor may run during an
        // exception; a failed removal is ignored.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ConversionFolder(const ConversionFolder&) = delete;
    ConversionFolder& operator=(const ConversionFolder&) = delete;
};

// Replaces invalid UTF-8 by U+FFFD and trims white space at both ends.
std::string clean_text(const std::string& bytes)
{
    // Decoding comes before trimming, so the result is valid UTF-8 whatever bytes the converter
    // wrote.
    std::string text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    return text.substr(start);
}

// The first or last code points of a text (UTF-8): counted in code points, so no character is ever split.
std::string last_chars(const std::string& text, int count)
{
    // Cutting by bytes could begin inside a multi-byte character, which Chinese file names in a
    // log make likely.
    const std::u32string all = model::to_code_points(text);
    const std::size_t n = std::size_t(count);
    return all.size() <= n ? text : model::to_utf8(std::u32string_view(all).substr(all.size() - n));
}

std::string first_chars(const std::string& text, int count)
{
    const std::size_t n = std::size_t(count);
    return model::code_point_length(text) <= n ? text : model::first_code_points(text, n);
}

}  // namespace

// An unreadable or empty log gives an empty text, so a problem with the log cannot hide the
// conversion's own result.
std::string log_tail(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    const off_t size = info.st_size;
    // A log of 20000 bytes is read from 4000 on. The cut may fall inside a character or a line;
    // clean_text replaces the broken bytes, and the first line may be a fragment.
    const off_t start = std::max<off_t>(0, size - LOG_TAIL_BYTES);
    std::string bytes(std::size_t(size - start), '\0');
    // pread takes its own position and leaves the descriptor's offset alone.
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), start);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return clean_text(bytes);
}

std::vector<std::string> log_warnings(const std::string& tail)
{
    // The single words match only as whole words in any letter case: "Warning: x" is kept,
    // "errorless" is not. "not implemented" matches anywhere in a line.
    static const std::regex pattern(R"(\b(error|warning|unsupported|unhandled|skipping)\b|not implemented)",
                                    std::regex::icase);
    std::vector<std::string> kept;
    std::size_t begin = 0;
    while (begin <= tail.size() && kept.size() < 12) {
        std::size_t end = tail.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = tail.size();
        const std::string line = tail.substr(begin, end - begin);
        if (std::regex_search(line, pattern)) {
            const std::string value = first_chars(clean_text(line), 500);
            // Compared after trimming and cutting, so lines that differ only beyond 500 characters
            // count as one. Repeats do not use up the limit of 12.
            if (std::find(kept.begin(), kept.end(), value) == kept.end())
                kept.push_back(value);
        }
        if (end == tail.size())
            break;
        // "\r\n" is one line break and a lone "\r" or "\n" is one as well, so progress output that
        // rewrites its line is split too.
        begin = end + (tail.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return kept;
}

PreparedCAD prepare_cad(const model::Project& project, const fs::path& path, const std::optional<std::string>& converter,
                        const Progress& progress, const Cancel& cancel, double timeout)
{
    // Resolved once here, so that the suffix test, the messages and the record all speak of the
    // same file, even when the user chose a link.
    const fs::path source = fs::weakly_canonical(fs::absolute(path));
    const std::string suffix = lower(source.extension().string());
    if (suffix == ".dxf")
        return {.dxf = source.string(), .original = source.string(), .native_original = source.string()};
    if (suffix != ".dwg")
        throw UserError("仅支持DXF或DWG文件");
    if (cancel())
        throw Interrupted("已取消DWG转换");

    // An empty converter text counts as none. A given program takes precedence over the bundled
    // one.
    std::optional<fs::path> program;
    if (converter && !converter->empty())
        program = fs::path(*converter);
    else
        program = bundled_converter();
    std::error_code ec;
    if (!program || !fs::is_regular_file(*program, ec))
        throw UserError("未找到ODA或内置DWG转换器，请重新完整解压安装包。");
    // The file name alone decides which command line the program gets below, so a renamed built-in
    // converter would be called with the ODA arguments.
    const std::string program_name = lower(program->filename().string());
    const bool builtin = program_name == "dwg2dxf" || program_name == "dwg2dxf.exe";
    const std::string name = builtin ? "LibreDWG " + std::string(VERSION) : "ODA File Converter";

    {
        // Looks at the content before anything is stashed: a DWG starts with the letters "AC", so
        // a renamed file of another kind stops here and leaves nothing in the project.
        char head[6] = {};
        const platform::Descriptor in = platform::open_outside_file(source);
        ssize_t got = -1;
        do
            got = ::read(in.get(), head, sizeof head);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw_os_error("读取文件", source, errno);
        if (got < 2 || head[0] != 'A' || head[1] != 'C')
            throw UserError("此文件不是可识别的DWG文件，请确认格式或重新另存为DWG。");
    }
    // The converter's input is copied from this stashed file, so a change to the user's file
    // during the conversion cannot make the kept DWG and the DXF differ.
    const std::string native_original = project.stash(source);

    // Declared before the log and the child: locals are destroyed in reverse order, so both are
    // gone before the folder is removed.
    const ConversionFolder folder;
    const fs::path input = folder.path / "input", output = folder.path / "output";
    fs::create_directory(input);
    fs::create_directory(output);
    fs::copy_file(native_original, input / "drawing.dwg");
    const fs::path log_path = folder.path / "converter.log";
    // Opened for reading as well as writing, because log_tail reads the log back through this same
    // descriptor.
    const int log_fd = ::open(log_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (log_fd < 0)
        throw_os_error("创建文件", log_path, errno);
    platform::Descriptor log(log_fd);
    progress(0, 1, "正在将DWG转换为DXF…");

    std::vector<std::string> argv;
    // The built-in program gets names relative to the input folder, so its own path is made
    // absolute first. The other one takes an input folder, an output folder and a file pattern,
    // which is why each folder holds just the one drawing.
    if (builtin)
        argv = {fs::weakly_canonical(fs::absolute(*program)).string(), "-o", "../output/drawing.dxf", "drawing.dwg"};
    else
        argv = {*converter, input.string(), output.string(), "ACAD2018", "DXF", "0", "1", "*.dwg"};
    std::optional<platform::ChildProcess> child;
    try {
        child.emplace(argv, log_fd, input.string(),
                      std::vector<std::string>{"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH",
                                               "QML_IMPORT_PATH"});
    } catch (const OsError& error) {
        // The system error stays attached as the nested exception, while the user sees a sentence
        // with its reason.
        std::throw_with_nested(
            UserError("无法启动" + name + "转换器，请检查安装包是否完整。" + std::strerror(error.error_number())));
    }
    // The steady clock keeps the limit right when the system time is changed during a conversion.
    const auto start = std::chrono::steady_clock::now();
    while (child->running()) {
        if (cancel())
            throw Interrupted("已取消DWG转换");  // the child is killed and reaped as it goes
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout)
            throw TimedOut("DWG转换超时，请检查文件是否损坏，或在CAD中另存为DXF。");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Catches a cancel that came in after the last turn of the loop, before the result is read and
    // stashed.
    if (cancel())
        throw Interrupted("已取消DWG转换");

    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(output))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".dxf")
            found.push_back(entry.path());
    const std::string tail = log_tail(log_fd);
    // Exit status 0 alone is not enough: no DXF, or more than one, also counts as failure, since
    // it would be unclear which to read. The log was read after the child ended, so its last lines
    // are included.
    if (child->exit_status() != 0 || found.size() != 1)
        throw UserError("DWG转换未完成，" + name + "未能读取此图纸。可在CAD中另存为DXF后导入。\n" +
                        last_chars(tail, 2000));

    ConvertedDxf read = read_converted_dxf(found.front());
    bool drawn = false;
    for (const dxf::Layout& layout : read.document.layouts)
        drawn = drawn || !layout.entities.empty();
    // One entity in any layout is enough. A readable but blank result would otherwise be imported
    // as a success.
    if (!drawn)
        throw UserError("DWG转换结果不含可用图形，请在CAD中另存为DXF后导入。");

    std::vector<std::string> warnings = log_warnings(tail);
    warnings.insert(warnings.end(), read.notes.begin(), read.notes.end());
    // The path that was actually read is stashed, which after a repair is the repaired copy and
    // not the converter's own output.
    PreparedCAD prepared{.dxf = project.stash(read.path),
                         .original = source.string(),
                         .native_original = native_original,
                         .converted = true,
                         .converter_name = name,
                         .conversion_warnings = std::move(warnings)};
    progress(1, 1, "DWG转换完成");
    return prepared;
}

}  // namespace korvex::sources
