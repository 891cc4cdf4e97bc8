/*
 * Keeps a project's files and its undoable state. Files enter the work folder through stash and
 * png, which both write a new file under a fresh token and return its path. Undo works on whole
 * snapshots: checkpoint has to be called before a change, and undo and redo then move the current
 * state onto one list while taking the last entry off the other. The automatic product name is
 * worked out by a free function over plain references, and the method of the same name passes it
 * the project's own fields.
 */
#include "app/model/project.h"

#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/ids.h"
#include "app/model/image_codec.h"
#include "app/model/text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QString>
#include <opencv2/core.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

// Takes the text from the last dot on and lower-cases it through QString, so letters outside ASCII
// are folded too. A leading dot, a trailing dot or no dot gives an empty string.
std::string stash_suffix(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return QString::fromStdString(name.substr(dot)).toLower().toStdString();
}

// Creates `path` and fills it by `fill`; O_EXCL keeps an existing file untouched, and a failed write leaves
// no part-written file behind.
template <typename Fill>
void write_new_file(const fs::path& path, Fill&& fill)
{
    // The open stands outside the try block: when it fails because the name is taken, the error
    // leaves before the clean-up that would remove the other file.
    platform::Descriptor out(platform::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0644));
    try {
        fill(out.get());
    } catch (...) {
        // Removal uses the error_code form so that a failure here cannot replace the exception
        // being passed on.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

}  // namespace

Project::Project()
    : brief(default_brief()), design_state(default_state()), m_work_folder(WorkFolder::create(platform::temp_folder()))
{
    work = m_work_folder->path();
}

// The empty Fields tag keeps this apart from the ordinary copy constructor. History and future are
// not in the list and so start empty.
Project::Project(const Project& project, Fields)
    : work(project.work), views(project.views), settings(project.settings), title(project.title),
      brief(project.brief), design_state(project.design_state), brief_name_auto(project.brief_name_auto),
      brief_name_default(project.brief_name_default), last_export_report(project.last_export_report),
      output_sizes(project.output_sizes), image_backgrounds(project.image_backgrounds),
      m_work_folder(project.m_work_folder)
{
}

Project Project::without_history(const Project& project)
{
    return Project(project, Fields{});
}

std::string Project::stash(const fs::path& path) const
{
    const fs::path target = work / (token() + stash_suffix(path));
    // Size, mode, times and bytes all come from this one descriptor, so they describe the same
    // file even if the path is pointed elsewhere meanwhile.
    const platform::Descriptor in = platform::open_outside_file(path);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw_os_error("读取文件", path, errno);
    write_new_file(target, [&](int out) {
        std::vector<char> block(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.get(), block.data(), block.size());
            if (got < 0) {
                // An interrupted read has delivered nothing, so it is simply tried again; any
                // other error throws, and write_new_file removes the partial copy.
                if (errno == EINTR)
                    continue;
                throw_os_error("读取文件", path, errno);
            }
            if (got == 0)
                break;
            platform::write_all(out, std::string_view(block.data(), static_cast<std::size_t>(got)), target);
        }
        // The permission bits only: no set-user-id, set-group-id or sticky bit on a copy, and never one its
        // owner cannot read.
        if (::fchmod(out, (info.st_mode & 0777) | S_IRUSR) != 0)
            throw_os_error("复制文件属性", target, errno);
        // Times are set after the last write, because each write would move the modification time
        // to now.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::futimens(out, times) != 0)
            throw_os_error("复制文件时间", target, errno);
    });
    return target.string();
}

std::string Project::png(const cv::Mat& im) const
{
    // Encoding comes before the file is created, so an image the encoder refuses leaves nothing in
    // the work folder.
    const std::string bytes = encode_png(im);
    const fs::path target = work / (token() + ".png");
    write_new_file(target, [&](int out) { platform::write_all(out, bytes, target); });
    return target.string();
}

UndoSnapshot Project::snapshot() const
{
    return UndoSnapshot{views, design_state, brief, brief_name_auto, brief_name_default, output_sizes,
                        image_backgrounds};
}

void Project::restore(const UndoSnapshot& state)
{
    // The copy is the step that may run out of memory, so it is made before any field changes;
    // after it the fields are only moved into place.
    UndoSnapshot copy = state;
    views = std::move(copy.views);
    design_state = std::move(copy.design_state);
    brief = std::move(copy.brief);
    brief_name_auto = copy.brief_name_auto;
    brief_name_default = std::move(copy.brief_name_default);
    output_sizes = std::move(copy.output_sizes);
    image_backgrounds = std::move(copy.image_backgrounds);
}

void Project::checkpoint()
{
    history.push_back(snapshot());
    // Drops from the front, the oldest end. With a limit of 30 and 31 entries, the range is begin
    // to begin + 1, so one snapshot goes.
    if (history.size() > UNDO_LIMIT)
        history.erase(history.begin(), history.end() - UNDO_LIMIT);
    future.clear();
}

void Project::undo()
{
    if (history.empty())
        return;
    future.push_back(snapshot());
    // Taken out into a local before pop_back, since restore works from a reference and the list
    // element is gone by then.
    UndoSnapshot state = std::move(history.back());
    history.pop_back();
    restore(state);
}

void Project::redo()
{
    if (future.empty())
        return;
    history.push_back(snapshot());
    UndoSnapshot state = std::move(future.back());
    future.pop_back();
    restore(state);
}

void sync_brief_name(const std::vector<View>& views, const Json& design_state, Json& brief, bool& brief_name_auto,
                     std::string& brief_name_default, const std::optional<std::string>& group)
{
    if (!brief.is_object())
        clean_brief(brief);  // refuses it
    const auto it = brief.find("product_name");
    const std::string product_name = it != brief.end() && it->is_string() ? it->get<std::string>() : std::string();
    // A name that differs from the one the rule wrote last was typed by someone, so the rule
    // switches itself off. With "Lamp" written last and "Desk lamp" in the brief, the flag turns
    // false and the name stays.
    if (brief_name_auto && product_name != brief_name_default)
        brief_name_auto = false;
    if (brief_name_auto && design_state.is_object() && design_state.value("mode", Json()) == "single") {
        std::string chosen;
        // A given group wins even when it is empty; the views are consulted only when none was
        // given.
        if (group) {
            chosen = *group;
        } else {
            std::vector<const View*> candidates;
            for (const View& view : views) {
                if (view.selected)
                    candidates.push_back(&view);
            }
            // With nothing selected, all views compete, so the choice falls back to the whole
            // project.
            if (candidates.empty()) {
                for (const View& view : views)
                    candidates.push_back(&view);
            }
            const View* primary = candidates.empty() ? nullptr : candidates.front();
            for (const View* view : candidates) {
                if (view->name == "主视图") {
                    primary = view;
                    break;
                }
            }
            if (primary)
                chosen = primary->group;
        }
        // The same trimmed and shortened text goes into both places; if they differed, the
        // comparison above would take the rule's own name for a typed one next time. Without views
        // the text is empty.
        brief_name_default = first_code_points(trim_text(chosen), 80);
        brief["product_name"] = brief_name_default;
    }
    clean_brief(brief);
}

void Project::sync_brief_name(const std::optional<std::string>& group)
{
    model::sync_brief_name(views, design_state, brief, brief_name_auto, brief_name_default, group);
}

}  // namespace korvex::model
