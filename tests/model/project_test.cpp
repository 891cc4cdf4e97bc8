/*
 * Exercises Project through its public fields and methods: the fresh state, the files it puts in
 * its working directory, undo and redo, and the automatic product name in the brief. stash() and
 * png() both add a new file under project.work and return its path. checkpoint() saves the current
 * state to history, undo() and redo() move states between history and future, and
 * sync_brief_name() fills brief["product_name"] until the user writes their own. A Project creates
 * a real directory on disk, so the tests end by removing it themselves.
 */
#include "app/model/project.h"

#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

// Only the fields that the grouping and naming rules look at vary here. The image and source names
// are fixed text, and no such files are created.
View make_view(const std::string& name, const std::string& group, bool selected = true)
{
    return View{.image = "i.png", .source = "s.png", .name = name, .group = group, .selected = selected};
}

TEST(Project, NewProject)
{
    const Project project;
    EXPECT_TRUE(fs::is_directory(project.work));
    EXPECT_TRUE(fs::is_empty(project.work));
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; what
    // follows the prefix is left open.
    EXPECT_EQ(project.work.filename().string().rfind("quorvane_", 0), 0u);
    // Owner-only access, 0700. The mask drops the special bits, so a setgid bit on the directory
    // would not fail the comparison.
    EXPECT_EQ(fs::status(project.work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(project.views.empty());
    EXPECT_EQ(project.title, "外观附图项目");
    EXPECT_EQ(project.settings, Settings::create());
    EXPECT_EQ(project.brief["design_points"], "形状");
    EXPECT_EQ(project.design_state["mode"], "single");
    EXPECT_TRUE(project.brief_name_auto);
    EXPECT_TRUE(project.brief_name_default.empty());
    EXPECT_TRUE(project.last_export_report.is_null());
    EXPECT_TRUE(project.output_sizes.empty() && project.image_backgrounds.empty());
    EXPECT_TRUE(project.history.empty() && project.future.empty());
    // Two projects alive at the same time must not share a directory, or removing one would delete
    // the other's files.
    EXPECT_NE(Project().work, project.work);
    fs::remove_all(project.work);
}

TEST(Project, StashNamesAndCopies)
{
    testing::TempDir sources;
    Project project;
    const std::pair<const char*, const char*> cases[] = {
        {"Photo.JPG", "\\.jpg"}, {"model.tar.GZ", "\\.gz"}, {"README", ""}, {".hidden", ""}, {"ends.", ""},
    };
    for (const auto& [name, suffix] : cases) {
        SCOPED_TRACE(name);
        testing::write_text(sources / name, std::string("bytes of ") + name);
        const fs::path copy = project.stash(sources / name);
        EXPECT_EQ(copy.parent_path(), project.work);
        // regex_match has to cover the whole name: 32 hex digits, then the last extension in lower
        // case. "model.tar.GZ" therefore keeps only ".gz". For "ends." the standard library
        // reports the extension ".", so the lone dot has to be dropped as well.
        EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex(std::string("[0-9a-f]{32}") + suffix)));
        EXPECT_EQ(fingerprint(copy), fingerprint(sources / name));
    }
    const fs::path original = sources / "README";
    fs::permissions(original, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // An explicit timestamp, so a copy that merely carried its own creation time would not match
    // below.
    fs::last_write_time(original, fs::file_time_type(std::chrono::seconds(1'000'000'000)));
    const fs::path first = project.stash(original);
    const fs::path second = project.stash(original);
    EXPECT_NE(first, second);  // stashing twice gives two copies
    EXPECT_EQ(fs::last_write_time(first), fs::last_write_time(original));
    EXPECT_EQ(fs::status(first).permissions(), fs::status(original).permissions());
    // Only the read, write and execute bits travel, and the owner can always read the copy.
    const std::pair<mode_t, mode_t> modes[] = {{04755, 0755}, {02750, 0750}, {01777, 0777}, {0044, 0444}};
    for (const auto& [source_mode, copy_mode] : modes) {
        SCOPED_TRACE(source_mode);
        // With mode 0044 the owner has no read bit and could not open the file, while root can.
        // The copy then gains owner read: 0044 plus 0400 gives 0444.
        if ((source_mode & S_IRUSR) == 0 && ::geteuid() != 0)
            continue;  // only a reader other than the owner gets that far
        ASSERT_EQ(::chmod(original.c_str(), source_mode), 0);
        const fs::path copy = project.stash(original);
        struct stat info {};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, copy_mode);
    }
    EXPECT_THROW(project.stash(sources / "missing.png"), MissingFile);
    fs::remove_all(project.work);
}

TEST(Project, PngKeepsPixelFormat)
{
    Project project;
    // png() takes channels in RGBA order and imread returns BGRA, so (10, 20, 30, 40) is expected
    // back as (30, 20, 10, 40).
    cv::Mat rgba(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    // A fully transparent pixel that still has colour. Premultiplying by alpha 0 would turn its
    // 255 into 0, so reading 255 back shows the colour was stored untouched.
    rgba.at<cv::Vec4b>(1, 2) = {255, 0, 0, 0};
    const fs::path path = project.png(rgba);
    EXPECT_EQ(path.parent_path(), project.work);
    EXPECT_EQ(path.extension(), ".png");
    cv::Mat read = cv::imread(path.string(), cv::IMREAD_UNCHANGED);  // BGRA
    ASSERT_EQ(read.type(), CV_8UC4);
    EXPECT_EQ(read.at<cv::Vec4b>(0, 0), cv::Vec4b(30, 20, 10, 40));  // straight alpha kept
    EXPECT_EQ(read.at<cv::Vec4b>(1, 2), cv::Vec4b(0, 0, 255, 0));

    const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(7));
    // IMREAD_UNCHANGED matters here, because the default flag would expand grey to three channels
    // and hide what was written.
    EXPECT_EQ(cv::imread(project.png(grey), cv::IMREAD_UNCHANGED).type(), CV_8UC1);
    const cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat rgb_read = cv::imread(project.png(rgb), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(rgb_read.type(), CV_8UC3);
    EXPECT_EQ(rgb_read.at<cv::Vec3b>(1, 1), cv::Vec3b(3, 2, 1));
    // The same pixels written twice give two files, so a path never stands for the content.
    EXPECT_NE(project.png(grey), project.png(grey));
    // A float matrix is refused rather than converted to 8 bits.
    EXPECT_THROW(project.png(cv::Mat(2, 2, CV_32FC1)), ProgrammingError);
    fs::remove_all(project.work);
}

TEST(Undo, KeepsThirtySnapshots)
{
    Project project;
    for (int i = 0; i < 31; ++i) {
        project.checkpoint();  // checkpoint i holds i views
        project.views.push_back(make_view("v" + std::to_string(i), "产品1"));
    }
    // The 31st checkpoint pushes out the oldest one, the state with 0 views, leaving those with 1
    // to 30 views.
    EXPECT_EQ(project.history.size(), UNDO_LIMIT);
    for (int i = 0; i < 30; ++i)
        project.undo();
    EXPECT_EQ(project.views.size(), 1u);  // the state of the second checkpoint; the first is gone
    EXPECT_EQ(project.future.size(), 30u);
    // With history empty, undo() changes nothing and adds nothing to future.
    project.undo();
    EXPECT_EQ(project.views.size(), 1u);
    EXPECT_LE(project.history.size() + project.future.size(), UNDO_LIMIT);
    fs::remove_all(project.work);
}

TEST(Undo, RedoAndWhatIsNotUndone)
{
    Project project;
    project.views.push_back(make_view("主视图", "产品1"));
    project.checkpoint();
    const std::vector<View> before = project.views;
    project.views[0].angle = 90;
    project.views[0].meta["edit_steps"] = Json::array({{{"image", "a.png"}}});
    project.output_sizes["产品1"] = {{"mode", "fit"}, {"factor", 1.0}};
    project.settings.dpi = 600;
    project.title = "新标题";

    project.undo();
    EXPECT_EQ(project.views, before);
    EXPECT_TRUE(project.output_sizes.empty());
    EXPECT_EQ(project.settings.dpi, 600);  // settings and title are not undone
    EXPECT_EQ(project.title, "新标题");

    project.redo();
    EXPECT_EQ(project.views[0].angle, 90);
    EXPECT_EQ(project.output_sizes["产品1"]["mode"], "fit");
    const UndoSnapshot redone = project.snapshot();

    // Back at angle 0 with one state to redo. The checkpoint drops that state, so the redo() below
    // leaves the angle at 0 while redone holds 90.
    project.undo();
    project.checkpoint();
    EXPECT_TRUE(project.future.empty());
    project.redo();
    EXPECT_NE(project.snapshot(), redone);  // nothing to redo after a new checkpoint
    fs::remove_all(project.work);
}

TEST(Undo, SnapshotsShareNothing)
{
    Project project;
    project.views.push_back(make_view("主视图", "产品1"));
    project.checkpoint();
    project.views[0].meta["x"] = 1;
    project.brief["use"] = "changed";
    EXPECT_TRUE(project.history.back().views[0].meta.empty());
    EXPECT_EQ(project.history.back().brief["use"], "");
    const UndoSnapshot state = project.snapshot();
    // Restoring must copy out of the snapshot. If the JSON were shared, the next edit would change
    // state as well, and the value 1 expected below would read 2.
    project.restore(state);
    project.views[0].meta["x"] = 2;
    EXPECT_EQ(state.views[0].meta["x"], 1);
    fs::remove_all(project.work);
}

TEST(Undo, CopyWithoutHistoryKeepsEverythingElse)
{
    Project project;
    project.views.push_back(make_view("主视图", "产品1"));
    project.checkpoint();
    project.checkpoint();
    project.undo();  // one step each way
    project.views[0].meta["x"] = 1;
    project.settings.dpi = 600;
    project.title = "新标题";
    project.brief["use"] = "用途";
    project.design_state["mode"] = "set";
    project.brief_name_auto = false;
    project.brief_name_default = "杯子";
    project.last_export_report = {{"files", 7}};
    project.output_sizes["产品1"] = {{"mode", "fit"}};
    project.image_backgrounds["image_background"] = "white";

    const Project copy = Project::without_history(project);
    EXPECT_TRUE(copy.history.empty());
    EXPECT_TRUE(copy.future.empty());
    EXPECT_EQ(copy.snapshot(), project.snapshot());
    // Both objects name the same directory, so one remove_all clears up for the two of them.
    EXPECT_EQ(copy.work, project.work);
    // Settings and title lie outside the undo state, so equal snapshots say nothing about them and
    // they are compared directly.
    EXPECT_EQ(copy.settings, project.settings);
    EXPECT_EQ(copy.title, project.title);
    EXPECT_EQ(copy.last_export_report, project.last_export_report);
    EXPECT_EQ(project.history.size() + project.future.size(), 2u) << "the source keeps its snapshots";
    fs::remove_all(project.work);
}

TEST(BriefName, FollowsPrimaryGroup)
{
    struct Case {
        const char* name;
        std::vector<View> views;
        std::string expected;
    };
    // With no view selected, all of them compete and the main view "主视图" wins, else the first
    // view. In "selected_first" the selected view's group "甲" beats an unselected main view. The
    // last case fixes the order of steps: trimming before cutting gives 80 x's, whereas cutting
    // first would leave two spaces and 78.
    const Case cases[] = {
        {"main_view_wins", {make_view("俯视图", "甲", false), make_view("主视图", "乙", false)}, "乙"},
        {"first_without_main", {make_view("俯视图", "甲", false), make_view("左视图", "乙", false)}, "甲"},
        {"no_views", {}, ""},
        {"selected_first", {make_view("俯视图", "甲", true), make_view("主视图", "乙", false)}, "甲"},
        {"trimmed_and_cut", {make_view("主视图", "  " + std::string(100, 'x') + "  ")}, std::string(80, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        project.views = c.views;
        project.sync_brief_name();
        EXPECT_EQ(project.brief["product_name"], c.expected);
        EXPECT_EQ(project.brief_name_default, c.expected);
        EXPECT_TRUE(project.brief_name_auto);
        fs::remove_all(project.work);
    }
}

TEST(BriefName, UserNameAndOtherModes)
{
    Project project;
    project.views.push_back(make_view("主视图", "产品1"));
    // A group passed in takes precedence over the one found from the views, "产品1".
    project.sync_brief_name("组名");
    EXPECT_EQ(project.brief["product_name"], "组名");

    // The name now differs from the default remembered by the previous sync. The next sync takes
    // it as the user's, turns brief_name_auto off and ignores the group it is given.
    project.brief["product_name"] = "我的产品";
    project.sync_brief_name("别的组");
    EXPECT_FALSE(project.brief_name_auto);
    EXPECT_EQ(project.brief["product_name"], "我的产品");

    Project set_project;
    set_project.design_state["mode"] = "set";
    set_project.views.push_back(make_view("主视图", "产品1"));
    // In "set" mode the name stays empty despite a main view, and automatic naming stays on.
    set_project.sync_brief_name();
    EXPECT_EQ(set_project.brief["product_name"], "");
    EXPECT_EQ(set_project.brief_name_default, "");
    EXPECT_TRUE(set_project.brief_name_auto);

    set_project.brief["design_points"] = "第一行\n第二行";
    set_project.sync_brief_name();
    EXPECT_EQ(set_project.brief["design_points"], "第一行\n第二行");  // checked, not replaced

    set_project.brief["use"] = "a\u0001b";
    EXPECT_THROW(set_project.sync_brief_name(), UserError);
    fs::remove_all(project.work);
    fs::remove_all(set_project.work);
}

}  // namespace
}  // namespace korvex::model
