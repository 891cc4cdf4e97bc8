/*
 * Builds what tests feed to the program (folders, environment values, names that are no files,
 * small PDFs) and observes processes and memory through Linux's /proc. TempDir and ScopedEnv undo
 * their change when they go, so it lasts for one scope. The process helpers share one reader of
 * the stat file.
 */
#include "tests/support/test_support.h"

#include "platform/files.h"
#include "platform/paths.h"

#include "tests/support/hang_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace korvex::testing {

std::filesystem::path fixtures_dir()
{
    // An empty variable counts as unset and gives the built-in default, not an empty path.
    if (const char* value = std::getenv("KORVEX_FIXTURES"); value != nullptr && *value != '\0')
        return value;
    return KORVEX_DEFAULT_FIXTURES;
}

TempDir::TempDir() : m_path(platform::make_temp_folder("korvex-test-")) {}

TempDir::~TempDir()
{
    std::error_code error;
    // A test may have taken away the owner's rights to the folder, without which its entries
    // cannot be removed. Errors go into a code because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name))
{
    // Copied before the change below, as setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(m_name.c_str()); old != nullptr)
        m_old = old;
    if (value != nullptr)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::vector<std::filesystem::path> make_non_files(const std::filesystem::path& folder, const std::string& extension)
{
    namespace fs = std::filesystem;
    const fs::path fifo = folder / ("fifo" + extension);
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + fifo.string());
    std::vector<fs::path> made = {fifo, folder / ("fifo-link" + extension), folder / ("zero" + extension),
                                  folder / ("urandom" + extension)};
    fs::create_symlink(fifo, made[1]);
    fs::create_symlink("/dev/zero", made[2]);
    fs::create_symlink("/dev/urandom", made[3]);
    return made;
}

std::string refusal_without_waiting(const std::filesystem::path& path, const std::function<void()>& call,
                                    const std::string& accepted)
{
    auto outcome = std::async(std::launch::async, [&] { return user_error_of(call, accepted); });
    if (outcome.wait_for(HANG_TIME) == std::future_status::ready)
        return outcome.get();
    // A reader blocked in opening the FIFO goes on once a writer opens it. O_NONBLOCK keeps this
    // open from blocking in turn when no reader is there.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        ::close(writer);
    outcome.wait();
    return "waited";
}

void write_text(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string pdf_from_objects(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object's header is added, since the table must point at "1 0 obj"; the
        // first offset is 9, the length of the version line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        // The format fixes each entry at 20 bytes, line end included, so a reader can find entry N
        // by multiplication.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

namespace {

// The fields of /proc/<pid>/stat after the parenthesised command, which may itself hold spaces and parentheses:
// "S 1234 ..." (state, parent, ...); empty once the process is gone.
std::string stat_after_command(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // For "12 (a) b) S 1" the last parenthesis is the one before S, and skipping two characters
    // gives "S 1".
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.size() < close + 2 ? std::string() : line.substr(close + 2);
}

}  // namespace

bool process_ended(int pid)
{
    const std::string fields = stat_after_command(pid);
    return fields.empty() || fields[0] == 'Z' || fields[0] == 'X';
}

int child_of(int parent)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream fields(stat_after_command(std::stoi(name)));
        char state = 0;
        int ppid = 0;
        // A process that ended during the scan gives an empty text, so the extraction fails and it
        // is passed over.
        if (fields >> state >> ppid && ppid == parent)
            return std::stoi(name);
    }
    return 0;
}

std::int64_t peak_memory_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

bool reset_peak_memory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The write may wait in the stream's buffer until here, so a refusal by the kernel shows only
    // after closing.
    clear.close();
    return bool(clear);
}

}  // namespace korvex::testing
