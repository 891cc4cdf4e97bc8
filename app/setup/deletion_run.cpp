/*
 * Deletes an installation in stages gated by one shared error list: once it holds an entry, the
 * later deletion stages are skipped and both records are written back. A scan splits the
 * manifest's files into candidates, which match their entry, and preserved ones, which do not.
 * Removal goes from ordinary files over shortcuts and registration to the uninstaller's own files
 * and last the two records, so what a repeated run needs goes last. Checks between the stages
 * delete again what is still there. Folders that lost a file are removed at the end if empty.
 */
#include "app/setup/deletion_run.h"

#include "app/model/text.h"
#include "app/setup/cache_management.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/shortcut_records.h"
#include "app/setup/uninstall_entry.h"
#include "platform/errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <regex>
#include <set>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

using Item = std::pair<std::string, fs::path>;  // install-relative name, path

constexpr const char* SCRIPT_EXTENSION = ".py";
constexpr const char* SCRIPT_CACHE_FOLDER = "__pycache__";

// Looks at the entry itself, so a dangling link counts as present. Failures other than ENOENT and
// ENOTDIR are raised, since taking them for absence would report a file as gone that may still be
// there.
bool exists_here(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw_os_error("检查文件", path, errno);
}

std::string relative_name(const fs::path& root, const fs::path& path)
{
    return path.lexically_relative(root).generic_string();
}

constexpr std::size_t LEFTOVER_NAMES = 3;      // as many as the last box names
constexpr std::size_t LEFTOVER_WALK = 10000;   // entries looked at before the count stops

struct Leftovers {
    std::vector<std::string> first;  // the first names in code-point order, at most LEFTOVER_NAMES
    std::size_t count = 0;
    bool all = true;  // false when the walk stopped early: count is then a lower bound
};

// What is left below `root` besides `known` and `skipped`: files, links and empty or unreadable folders, never
// looked into through a link; a folder holding thousands of the user's files costs a bounded walk.
// {"app/my-project.orv", "notes"}
Leftovers leftovers(const fs::path& root, const std::set<std::string>& known, const fs::path& skipped)
{
    Leftovers found;
    std::set<std::string> names;
    std::size_t looked = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // 10000 entries still give an exact count; the 10001st ends the walk. A skipped folder
        // costs one entry, its content none.
        if (++looked > LEFTOVER_WALK) {
            found.all = false;
            break;
        }
        const fs::path path = it->path();
        // An empty `skipped` equals no entry of the walk, so nothing is left out then. Without
        // switching the recursion off, the next increment would step into the folder.
        if (path == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        // is_empty returns false on an error too, hence the last test: an unreadable folder is
        // counted under its own name, because nothing inside it will be seen.
        if (it->is_directory(ignored) && !it->is_symlink(ignored) && !fs::is_empty(path, ignored) && !ignored)
            continue;  // named by what is inside
        if (const std::string name = relative_name(root, path); !known.contains(name)) {
            ++found.count;
            // Keeps the three smallest names while the count goes on: b, d, a, c leave a, b, c and
            // a count of 4.
            names.insert(name);
            if (names.size() > LEFTOVER_NAMES)
                names.erase(std::prev(names.end()));
        }
    }
    found.first.assign(names.begin(), names.end());
    return found;
}

// One run: its lists and the two inner operations that share them.
class Run {
public:
    Run(const DeletionSteps& steps, const Progress& progress) : m_steps(steps), m_progress(progress) {}
    DeletionResult run(const fs::path& given);

private:
    void scan();
    void collect_cache(const std::string& name, const fs::path& path);
    void remove(const std::string& name, const fs::path& path, const model::Json* expected);
    void verify_and_retry(const std::vector<Item>& items);
    void remove_empty_folders();
    void restore_records();
    // `name` must be a key of the manifest's list; candidates qualify, as scan takes their names
    // from it.
    const model::Json& entry_of(const std::string& name) const { return m_doc["files"][name]; }

    const DeletionSteps& m_steps;
    const Progress& m_progress;
    fs::path m_root;
    model::Json m_state;
    model::Json m_doc;
    std::vector<Item> m_candidates;
    std::vector<std::string> m_preserved;
    std::vector<fs::path> m_cache;
    // Names rather than a counter, so a file that came back and was deleted again counts once.
    std::set<std::string> m_removed;
    std::vector<std::string> m_errors;
    std::set<fs::path> m_parents;
    std::string m_cache_kept;
};

DeletionResult Run::run(const fs::path& given)
{
    m_progress(0, 1000, "核对安装记录");
    // Document and state are held in memory from here on, because restore_records may have to
    // write them back after the files on disk are gone.
    Installation installation = load_installation(given);
    m_root = installation.root;
    m_state = std::move(installation.state);
    m_doc = std::move(installation.doc);

    scan();

    // Everything later handed to remove() is checked before the first deletion, the two records
    // included, so a refusal leaves the installation whole. The model cache has its own step and
    // is not in the list.
    std::vector<fs::path> check_paths;
    for (const Item& item : m_candidates)
        check_paths.push_back(item.second);
    check_paths.insert(check_paths.end(), m_cache.begin(), m_cache.end());
    check_paths.push_back(m_root / MANIFEST);
    check_paths.push_back(m_root / STATE);
    m_progress(200, 1000, "检查文件占用");
    if (m_steps.preflight)
        m_steps.preflight(check_paths);
    else
        preflight_delete(check_paths, [this](int n, int total, const std::string& text) {
            m_progress(stage_position(200, 50, n, total), 1000, "检查文件占用：" + text);
        });

    std::vector<Item> ordinary;
    std::copy_if(m_candidates.begin(), m_candidates.end(), std::back_inserter(ordinary),
                 [](const Item& item) { return !is_bootstrap(item.first); });
    // Ends at the first error. The entry goes along so that remove compares the file once more;
    // one changed since the scan is kept.
    for (std::size_t i = 0; i < ordinary.size() && m_errors.empty(); ++i) {
        m_progress(stage_position(250, 580, int(i), int(ordinary.size())), 1000,
                   "移除软件文件：" + std::to_string(i + 1) + " / " + std::to_string(ordinary.size()));
        remove(ordinary[i].first, ordinary[i].second, &entry_of(ordinary[i].first));
    }
    if (m_errors.empty()) {
        m_progress(830, 1000, "清理运行临时文件");
        for (const fs::path& path : m_cache)
            remove(relative_name(m_root, path), path, nullptr);
        // Rebuilt on demand, so it never stops the uninstall (nor skips the records' restore after a later
        // failure); a cache that stays is named in the result with why.
        if (m_steps.remove_cache) {
            try {
                m_cache_kept = m_steps.remove_cache(m_root);
            } catch (const std::exception& error) {
                m_cache_kept = error.what();
            }
        }
    }
    // The uninstall entry may go only after the ordinary files are proven gone; until then it
    // stays for another try.
    if (m_errors.empty())
        verify_and_retry(ordinary);
    if (m_errors.empty()) {
        m_progress(850, 1000, "移除快捷方式与卸载记录");
        try {
            m_steps.cleanup_shortcuts(m_state);
            m_steps.cleanup_registry(m_root, m_state);
        } catch (const std::exception& e) {
            m_errors.push_back(e.what());
        }
    }
    if (m_errors.empty()) {
        m_progress(900, 1000, "移除程序运行库");
        // The older layout's uninstall script goes last; the others in manifest order.
        std::vector<Item> bootstrap;
        std::copy_if(m_candidates.begin(), m_candidates.end(), std::back_inserter(bootstrap),
                     [](const Item& item) { return is_bootstrap(item.first); });
        std::stable_partition(bootstrap.begin(), bootstrap.end(),
                              [](const Item& item) { return item.first != LEGACY_UNINSTALL_SCRIPT; });
        for (const Item& item : bootstrap)
            remove(item.first, item.second, &entry_of(item.first));
    }
    // Now includes the uninstaller's files. The records must not go while a listed file remains,
    // as a repeated run would not know what to delete without the manifest.
    if (m_errors.empty())
        verify_and_retry(m_candidates);
    if (m_errors.empty()) {
        m_progress(970, 1000, "核对卸载结果");
        remove(STATE, m_root / STATE, nullptr);
        remove(MANIFEST, m_root / MANIFEST, nullptr);
    }
    remove_empty_folders();
    if (m_errors.empty()) {
        // A last look for files that came back meanwhile; deleting them can empty folders again,
        // hence the second pass.
        verify_and_retry(m_candidates);
        if (m_errors.empty())
            remove_empty_folders();
    }
    if (!m_errors.empty())
        restore_records();
    if (m_errors.empty())
        m_progress(1000, 1000, "卸载完成");

    DeletionResult result;
    result.ok = m_errors.empty();
    // Counts what went through remove(): five listed files, one compiled cache and the two records
    // make 8. The model cache is not included.
    result.removed = int(m_removed.size());
    const std::set<std::string> preserved(m_preserved.begin(), m_preserved.end());  // code-point order
    result.preserved_changed_files.assign(preserved.begin(), preserved.end());
    result.errors = m_errors;
    if (exists_here(m_root)) {
        result.remaining_folder = m_root;
        result.cache_kept = m_cache_kept;
        // A cache that stayed is explained by its reason, so its folder is left out of the
        // leftovers; without a reason a folder of that name is counted like any other.
        const fs::path cache = m_cache_kept.empty() ? fs::path() : m_root / CANDIDATE_FOLDER;
        const Leftovers left = leftovers(m_root, preserved, cache);
        result.other_files = left.first;
        result.other_count = left.count;
        result.other_count_exact = left.all;
    }
    return result;
}

// Fills the lists and deletes nothing. A missing script is passed over together with its compiled
// caches; a changed one is kept, yet its caches are collected, as they can be compiled anew.
void Run::scan()
{
    const model::Json& files = m_doc["files"];
    const int count = int(files.size());
    int i = 0;
    for (const auto& [name, entry] : files.items()) {
        m_progress(stage_position(0, 200, i, count), 1000,
                   "核对软件文件：" + std::to_string(i + 1) + " / " + std::to_string(count));
        ++i;
        try {
            const fs::path path = safe_file(m_root, name);
            if (!exists_here(path))
                continue;
            if (matches(path, entry))
                m_candidates.emplace_back(name, path);
            else
                m_preserved.push_back(name);
            if (path.extension() == SCRIPT_EXTENSION)
                collect_cache(name, path);
        } catch (const OsError&) {
            throw;  // a file that cannot be read ends the run before anything is deleted
        } catch (const UserError&) {
            m_preserved.push_back(name);  // an unsafe name stays where it is
        }
    }
}

// The script layout's compiled caches beside a script: <folder>/__pycache__/<stem>.<tag>-<n>[.opt-<n>].pyc
void Run::collect_cache(const std::string& name, const fs::path& path)
{
    const fs::path folder = path.parent_path() / SCRIPT_CACHE_FOLDER;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || linked(folder))
        return;
    const std::string stem = path.stem().string();
    static const std::regex TAIL(R"(\.[a-z]+-[0-9]+(\.opt-[0-9]+)?\.pyc)");
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        const std::string item_name = item.path().filename().string();
        // The whole tail must match: the stem main takes main.cpython-311.pyc and
        // main.cpython-311.opt-1.pyc but leaves main_view.cpython-311.pyc, whose tail starts with
        // _view.
        if (!item_name.starts_with(stem) || !std::regex_match(item_name.substr(stem.size()), TAIL))
            continue;
        // A script directly in the root has an empty parent, and joining that would give a name
        // with a leading slash.
        const std::string relative = fs::path(name).parent_path().empty()
                                         ? std::string(SCRIPT_CACHE_FOLDER) + "/" + item_name
                                         : fs::path(name).parent_path().generic_string() + "/" +
                                               SCRIPT_CACHE_FOLDER + "/" + item_name;
        try {
            safe_file(m_root, relative);
        } catch (const UserError&) {
            continue;
        }
        if (item.is_regular_file())
            m_cache.push_back(item.path());
    }
}

// Deletes one file and notes the outcome in the lists. A missing file is passed over without being
// counted, and one that differs from `expected` is preserved; null skips the comparison, for files
// the manifest does not list. The path is proven again here because folders may have changed since
// the scan.
void Run::remove(const std::string& name, const fs::path& path, const model::Json* expected)
{
    try {
        safe_file(m_root, relative_name(m_root, path));
        if (!exists_here(path))
            return;
        if (expected != nullptr && !matches(path, *expected)) {
            m_preserved.push_back(name);
            return;
        }
        m_steps.remove_file(path);
        m_removed.insert(name);
        // safe_file proved the path lies below the root, so this walk ends there.
        for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
            m_parents.insert(folder);
            if (folder == m_root || folder == folder.parent_path())
                break;
        }
    } catch (const UserError& e) {
        m_errors.push_back(e.what());
    }
}

// Looks up to three times: attempts 0 and 1 delete what remains, attempt 2 reports it, naming at
// most three files. Only a file that still matches its entry counts as remaining, so one replaced
// by other content does not fail the run. A read failure ends the check with an error.
void Run::verify_and_retry(const std::vector<Item>& items)
{
    for (int attempt = 0;; ++attempt) {
        std::vector<Item> remaining;
        for (const Item& item : items) {
            try {
                safe_file(m_root, item.first);
                if (exists_here(item.second) && matches(item.second, entry_of(item.first)))
                    remaining.push_back(item);
            } catch (const OsError& e) {
                m_errors.push_back(e.what());
                return;
            } catch (const UserError&) {
                m_preserved.push_back(item.first);
            }
        }
        if (remaining.empty())
            return;
        if (attempt == 2) {
            std::string names;
            for (std::size_t i = 0; i < remaining.size() && i < 3; ++i)
                names += (i == 0 ? "" : "；") + remaining[i].first;
            m_errors.push_back("仍有软件文件未移除：" + names);
            return;
        }
        for (const Item& item : remaining)
            remove(item.first, item.second, &entry_of(item.first));
        if (!m_errors.empty())
            return;
    }
}

void Run::remove_empty_folders()
{
    std::vector<fs::path> folders(m_parents.begin(), m_parents.end());
    // Deepest first by number of path components: app/lib must be gone before rmdir tries app,
    // which would otherwise not be empty yet and stay.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) {
        try {
            if (linked(folder))
                continue;  // a linked folder is never removed, not even when empty
        } catch (const OsError&) {
            continue;
        }
        ::rmdir(folder.c_str());  // only when empty; every refusal is fine here
    }
}

// The order matters: the state carries the digest of the manifest as it lies on disk, so the
// manifest is written, then hashed, then the state follows. A failed registration only adds an
// error, as the records are already back.
void Run::restore_records()
{
    // The root itself may have been removed as an empty folder by now.
    fs::create_directories(m_root);
    atomic_json(m_root / MANIFEST, m_doc);
    m_state["manifest_sha256"] = digest(m_root / MANIFEST);
    atomic_json(m_root / STATE, m_state);
    try {
        m_steps.reregister(m_root, m_state, m_doc);
    } catch (const std::exception& e) {
        m_errors.push_back(std::string("请用原安装包修复后重试：") + e.what());
    }
}

}  // namespace

model::Json to_json(const DeletionResult& result)
{
    return {{"ok", result.ok},
            {"removed", result.removed},
            {"preserved_changed_files", result.preserved_changed_files},
            {"errors", result.errors},
            {"remaining_folder", result.remaining_folder ? model::Json(result.remaining_folder->string()) : nullptr}};
}

DeletionSteps default_deletion_steps()
{
    // Positional, so the order must follow the fields of DeletionSteps. The empty third one makes
    // the run use preflight_delete with its progress reports.
    return {remove_shortcuts,
            unregister,
            {},
            register_uninstall,
            [](const fs::path& path) {
                if (::unlink(path.c_str()) != 0)
                    throw_os_error("删除文件", path, errno);
            },
            [](const fs::path& root) { return CacheManager({}, root).remove_install_cache(); }};
}

DeletionResult run_deletion(const fs::path& root, const DeletionSteps& steps, const Progress& progress)
{
    return Run(steps, progress).run(root);
}

int stage_position(int base, int span, int i, int count)
{
    // An empty list divides by 1 and gives base. (200, 50, 1, 4) adds 12.5 and gives 212, while 3
    // of 4 adds 37.5 and gives 238: both halves go to the even number.
    return base + int(model::round_half_even(double(span) * i / std::max(1, count)));
}

}  // namespace korvex::setup
