/*
 * Builds what the setup tests run against: fake installations, unpacked packages, per-user
 * folders, recorded message boxes and a staged worker. A list of names and contents is the common
 * input; manifest_for turns it into a manifest, and install_fake and write_package put both on
 * disk. install_fake then adds the state record, which ties itself to the manifest by digest.
 */
#include "tests/setup/install_fixture.h"

#include "app/model/ids.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/uninstall_start.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace korvex::testing {
namespace fs = std::filesystem;

// "Korvex" has to stay first, because package_files replaces the content at index 0.
InstallFiles standard_files()
{
    return {{"Korvex", "launcher"},
            {"Uninstall", "uninstall launcher"},
            {"app/KorvexRuntime", "runtime program"},
            {"app/assets/logo.png", "logo"},
            {"runtime/libcore.so", "core library"},
            {"runtime/plugins/libimage.so", "image plugin"},
            {"uninstaller/KorvexUninstallWorker", "worker"},
            {"uninstaller/lib/libhelper.so", "worker helper"}};
}

model::Json manifest_for(const InstallFiles& files, bool native)
{
    model::Json doc = {{"product", setup::PRODUCT}, {"version", setup::VERSION}, {"schema", 1}};
    // For the other layout the key is left out altogether instead of holding another value.
    if (native)
        doc["execution_format"] = setup::NATIVE_FORMAT;
    model::Json entries = model::Json::object();
    for (const auto& [name, content] : files)
        entries[name] = {{"sha256", model::sha256_hex(content)}, {"size", content.size()}};
    doc["files"] = entries;
    return doc;
}

model::Json install_fake(const fs::path& root, const InstallFiles& files, model::Json doc)
{
    for (const auto& [name, content] : files) {
        fs::create_directories((root / name).parent_path());
        write_text(root / name, content);
    }
    // The manifest must be on disk before the record is built, since the record's digest is read
    // back from that file. A caller's own doc is written unchecked, so it may disagree with the
    // files.
    setup::atomic_json(root / setup::MANIFEST, doc.is_null() ? manifest_for(files) : doc);
    model::Json state = {{"product", setup::PRODUCT},
                         {"version", setup::VERSION},
                         {"root", fs::weakly_canonical(root).string()},
                         {"token", model::token()},
                         {"manifest_sha256", setup::digest(root / setup::MANIFEST)},
                         {"shortcuts", model::Json::array()},
                         {"last_backup", ""}};
    setup::atomic_json(root / setup::STATE, state);
    return state;
}

InstallFiles package_files()
{
    InstallFiles files = standard_files();
    // Needs the built launcher beside the running test program.
    files[0].second = platform::read_file(platform::program_path().parent_path() / "Korvex");
    return files;
}

void write_package(const fs::path& folder, const InstallFiles& files, model::Json doc)
{
    for (const auto& [name, content] : files) {
        fs::create_directories((folder / name).parent_path());
        write_text(folder / name, content);
        // These bits add up to 0744; snapshot reports them along with the bytes.
        fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    setup::atomic_json(folder / setup::MANIFEST, doc.is_null() ? manifest_for(files) : doc);
}

std::map<std::string, std::pair<std::string, int>> snapshot(const fs::path& root)
{
    std::map<std::string, std::pair<std::string, int>> files;
    // A missing root gives an empty map, the same as a folder without files; empty subfolders
    // leave no trace either.
    if (!fs::exists(root))
        return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = {
                platform::read_file(entry.path()), int(entry.status().permissions())};
    return files;
}

IsolatedUser::IsolatedUser()
{
    for (const char* folder : {"tmp", "data", "config", "Desktop"})
        fs::create_directories(dir.path() / folder);
}

// Questions land in shown as well as in the counter. Both sinks hold this object's address, so it
// must outlive their use.
Boxes::Boxes(bool yes)
    : previous_box(platform::set_message_box_sink([this](const auto& r) { shown.push_back(r); })),
      previous_question(platform::set_question_sink([this, yes](const auto& r) {
          shown.push_back(r);
          ++questions;
          return yes;
      }))
{
}

Boxes::~Boxes()
{
    platform::set_message_box_sink(previous_box);
    platform::set_question_sink(previous_question);
}

Staged::Staged(const fs::path& root) : folder(setup::stage_worker(root))
{
    model::Json config = setup::read_json_object(folder / setup::WORKER_CONFIG);
    config["parent_pid"] = 0;
    setup::atomic_json(folder / setup::WORKER_CONFIG, config);
    // Replaces just this step and drops its second argument; the other steps keep their defaults.
    // The lambda refers to this object, so a copy would still record into the original.
    steps.schedule_cleanup = [this](const fs::path& f, const std::vector<std::string>&) { cleanups.push_back(f); };
}

}  // namespace korvex::testing
