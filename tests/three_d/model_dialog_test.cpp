/*
 * Builds ModelDialog over small meshes, clicks and drags its widgets or calls its methods, and
 * checks cameras, colours, status lines, close results and saved state. A camera request gets a
 * revision, a short timer gathers requests, and a preview thread renders the last one, so the
 * tests mostly act, wait until the shown revision has caught up, then check. To look at a render
 * midway, a test puts a HeldRenderer into the dialog's render slot, whose gate keeps the thread
 * inside the call. The quality tests add a fixture with a STEP file and a worker program.
 */
#include "app/three_d/model_dialog.h"

#include "app/model/project.h"
#include "app/shell/theme_widgets.h"
#include "app/three_d/appearance.h"
#include "app/three_d/generation_target.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/part_panel.h"
#include "app/three_d/six_view_panel.h"
#include "app/three_d/view_tile.h"
#include "platform/paths.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/three_d/occt_models.h"
#include "tests/three_d/part_meshes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace korvex::three_d {
namespace {

using korvex::testing::answer_next_box;
using korvex::testing::wait_until;
using model::Json;

// True once the newest request is on screen and nothing is rendering. Each condition counts: an
// older image leaves shown_revision behind revision, a refused direction or a failed render leaves
// valid false, and a running thread means the picture may still change. Call it from the dialog's
// own thread, because the timer that starts a render needs that thread's event loop.
bool shown(const ModelDialog& d)
{
    return wait_until([&] { return d.valid && d.shown_revision == d.revision && d.preview_thread == nullptr; });
}

// Compares the length of the difference, so rounding passes, while a unit vector that is a quarter
// turn off differs by √2 and fails.
bool close(const cv::Vec3d& a, const cv::Vec3d& b)
{
    return cv::norm(a - b) < 1e-6;
}

// Name of the first checked tile, or an empty string when the camera matches none of them.
QString lit(const ModelDialog& d)
{
    for (const auto& [name, tile] : d.six_views->buttons)
        if (tile->isChecked())
            return name;
    return {};
}

// Gives nullptr for an unknown key. The callers hand the result straight to QTest::mouseClick, so
// they must use keys the dialog has.
QPushButton* turn_button(const ModelDialog& d, std::string_view key)
{
    for (const auto& [k, b] : d.turn_buttons)
        if (k == key)
            return b;
    return nullptr;
}

// Holds renders until the test lets them through, so what a test sees while a render runs never depends on how
// fast the machine is. Lets everything through when it goes out of scope, so a failed test leaves no thread waiting.
class RenderGate {
public:
    ~RenderGate() { open(); }
    // Lets `count` more renders finish.
    void pass(int count = 1)
    {
        {
            std::lock_guard lock(m_mutex);
            // Passes add up, so one given before a render has reached wait() is not lost.
            m_passes += count;
        }
        // Waking all waiters is fine: each one tests the count again under the lock, so a single
        // pass still lets a single render through.
        m_changed.notify_all();
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            // Never goes back to false: from here on wait() returns at once and the passes no
            // longer matter.
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Waits for a pass; past the hang guard it goes on anyway, so a stuck test still ends.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(korvex::testing::HANG_MS),
                           [&] { return m_open || m_passes > 0; });
        // An open gate uses up no pass. The count is tested again because a timeout also gets
        // here: with m_passes at 0, a plain decrement would make it -1 and swallow the next pass.
        if (!m_open && m_passes > 0)
            --m_passes;
    }

private:
    // Guards m_passes and m_open, which the test's thread writes while a render thread waits on
    // them.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_passes = 0;
    bool m_open = false;
};

// A renderer that waits for its gate, to catch what happens while a render runs.
struct HeldRenderer {
    // Shared, because assigning the renderer to dialog.render copies it: the dialog's copy and the
    // test's copy must use the same gate and the same counters.
    std::shared_ptr<RenderGate> gate = std::make_shared<RenderGate>();
    // Goes up before the gate, so it counts renders that have begun. Together with returned, which
    // goes up after the image is made, it shows a render in flight: 1 begun and 0 returned. Both
    // are atomic because the render thread writes them while the test reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> returned = std::make_shared<std::atomic<int>>(0);
    RenderedImage operator()(const ModelMesh& m, const cv::Vec3d& f, const cv::Vec3d& u, cv::Size size) const
    {
        ++*calls;
        gate->wait();
        RenderedImage image = render_model(m, f, u, std::nullopt, size);
        ++*returned;
        return image;
    }
};

// Two meshes cover both starts: without a tolerance the combo begins at fine, with 0.35 at fast;
// warnings are joined by line breaks, and the note is hidden when there are none. The checks above
// shown() need the state the constructor left, so no event loop may run before them.
TEST(ModelDialog, OpensWithTheMeshChoicesAndAShownPreview)
{
    struct Case {
        std::optional<double> tolerance;
        std::vector<std::string> warnings;
        QString quality;
    };
    for (const Case& c : {Case{std::nullopt, {}, "fine"}, Case{0.35, {"缺少颜色", "面片修复"}, "fast"}}) {
        ModelMesh mesh = testing::three_cubes();
        mesh.tolerance = c.tolerance;
        mesh.warnings = c.warnings;
        ModelDialog dialog(mesh);
        EXPECT_EQ(dialog.quality_combo->currentData().toString(), c.quality);
        EXPECT_EQ(dialog.note->isHidden(), c.warnings.empty());
        if (!c.warnings.empty()) {
            EXPECT_EQ(dialog.note->text(), "缺少颜色\n面片修复");
        }
        EXPECT_EQ(dialog.generation_target, nullptr);
        // The first preview is on its way: nothing can be generated or adopted until it is shown.
        EXPECT_FALSE(dialog.generate_button->isEnabled());
        EXPECT_FALSE(dialog.adopt_button->isEnabled());
        EXPECT_EQ(dialog.preview_status->text(), "正在更新预览…");
        ASSERT_TRUE(shown(dialog));
        EXPECT_TRUE(dialog.generate_button->isEnabled());
        EXPECT_TRUE(dialog.single_add_button->isEnabled());
        // Offscreen there is no OpenGL: the status says the software preview is in use.
        EXPECT_EQ(dialog.preview_status->text(), "当前观察方向已设为主视图；可在下方核对六视图。 · 兼容预览");
        // Three cubes of 12 triangles make 36. The fourth part counts in the total but is not
        // among the ids 0 to 2 that the panel can show.
        EXPECT_EQ(dialog.model_info->text(), "显示 3 / 4 个零件 · 36 个三角面 · 正式出图仅包含当前显示零件");
        ASSERT_TRUE(dialog.preview->base());
        EXPECT_EQ(dialog.preview_renders, 1);  // the constructor's two requests coalesce into one render
    }
}

// With a project in a design mode the dialog gets a target picker, unless it is opened for a
// single view. The project is declared first because the dialogs are given its address and must be
// destroyed before it.
TEST(ModelDialog, ADesignProjectOffersAMemberTargetExceptForOneExtraView)
{
    model::Project project;
    project.design_state["mode"] = "similar";
    project.design_state["members"] = Json::array({Json{{"id", "m1"}, {"number", 1}, {"label", ""}, {"enabled", true}}});
    project.design_state["current"] = "m1";
    ModelDialog grouped(testing::three_cubes(), {.project = &project});
    EXPECT_NE(grouped.generation_target, nullptr);
    ModelDialog single(testing::three_cubes(), {.single_view = true, .project = &project});
    EXPECT_EQ(single.generation_target, nullptr);
    std::filesystem::remove_all(project.work);
}

// Five requests must cost two renders: the burst of three ends in one render of {-1, 0, 0}, and
// the two sent while it runs end in one of {0, 0, -1}.
TEST(ModelDialog, RequestsCoalesceAndOneRenderRunsWithOnePending)
{
    ModelDialog dialog(testing::three_cubes());
    ASSERT_TRUE(shown(dialog));
    // Put in after the first preview is shown, so that render is not held and the count taken
    // below is settled.
    HeldRenderer held;
    dialog.render = held;
    const int before = dialog.preview_renders;
    // Three requests in a burst: one render, of the third, after the timer.
    dialog.request_preview({1, 0, 0}, {0, 0, 1});
    dialog.request_preview({0, 1, 0}, {0, 0, 1});
    dialog.request_preview({-1, 0, 0}, {0, 0, 1});
    EXPECT_TRUE(dialog.timer->isActive());
    EXPECT_EQ(dialog.preview_thread, nullptr);
    ASSERT_TRUE(wait_until([&] { return dialog.preview_thread != nullptr; }));
    EXPECT_TRUE(close(dialog.preview_thread->request().front, {-1, 0, 0}));

    // Requests during the render: they replace each other as the one pending; the running one is dropped.
    const int running_revision = dialog.revision;
    dialog.request_preview({0, 0, 1}, {0, 1, 0});
    dialog.request_preview({0, 0, -1}, {0, -1, 0});
    // Past the coalescing delay the pending one still waits for the thread.
    ASSERT_TRUE(wait_until([&] { return !dialog.timer->isActive(); }));
    // Still one call, although the timer has run out: a second would mean two renders at the same
    // time.
    EXPECT_EQ(*held.calls, 1);
    ASSERT_TRUE(dialog.pending);
    EXPECT_EQ(dialog.pending->tag, dialog.revision);
    held.gate->open();
    ASSERT_TRUE(shown(dialog));
    EXPECT_NE(dialog.shown_revision, running_revision);
    EXPECT_EQ(dialog.preview_renders - before, 2);
    EXPECT_TRUE(close(dialog.view_front, {0, 0, -1}));
}

TEST(ModelDialog, ADragNeverQueuesRendersAndEndsWithOneFullSizeRender)
{
    ModelDialog dialog(testing::three_cubes());
    dialog.show();
    ASSERT_TRUE(shown(dialog));
    HeldRenderer held;
    dialog.render = held;
    std::vector<cv::Size> sizes;
    // Offscreen the software preview is in use, so the mouse events go to its viewport.
    QWidget* page = dialog.preview->software()->viewport();
    QTest::mousePress(page, Qt::MiddleButton, {}, QPoint(100, 100));
    const int before = dialog.preview_renders;
    // Twenty moves while the first render is held, then twenty more while the second is: whatever the moves
    // cost, each render ends before the next starts, and the one pending is the newest.
    for (int step = 1; step <= 40; ++step) {
        // One pass ends the first render. The count can reach 2 while the second is still held, so
        // preview_renders counts starts, not finished images. The second render then stays held
        // for moves 21 to 40.
        if (step == 21) {
            held.gate->pass();
            ASSERT_TRUE(wait_until([&] { return dialog.preview_renders - before == 2; }));
        }
        QTest::mouseMove(page, QPoint(100 + 3 * step, 100));
        // Runs the event loop for a moment, so the timer can fire and a thread can start between
        // moves. Without it the moves would arrive as one burst and the test would show nothing
        // about a drag.
        QTest::qWait(10);
        if (dialog.preview_thread != nullptr)
            sizes.push_back(dialog.preview_thread->max_size());
        ASSERT_TRUE(!dialog.pending || dialog.pending->tag == dialog.revision);  // one pending, the newest
    }
    // A handful of renders, never one per move.
    const int during = dialog.preview_renders - before;
    // At least 2, because the loop waited for the second start. The upper bound leaves room for
    // timing but is far below the 40 that one render per move would give.
    EXPECT_GE(during, 2);
    EXPECT_LE(during, 6);
    EXPECT_FALSE(sizes.empty());
    // Renders started during the drag use the small size; 600 × 420 returns with the release.
    for (const cv::Size& size : sizes)
        EXPECT_EQ(size, cv::Size(360, 260));
    held.gate->open();
    QTest::mouseRelease(page, Qt::MiddleButton, {}, QPoint(220, 100));
    // The conditions together pick out the render that follows the release: a thread alone could
    // still be the last small one of the drag.
    ASSERT_TRUE(wait_until([&] { return dialog.preview_thread != nullptr && !dialog.preview->dragging() &&
                                        dialog.preview_thread->max_size() == cv::Size(600, 420); }));
    ASSERT_TRUE(shown(dialog));
    // The image on screen is the full-size one: it fills 600 × 420 on one side.
    const cv::Mat image = *dialog.preview->base();
    EXPECT_TRUE(image.cols == 600 || image.rows == 420) << image.size();
    EXPECT_EQ(dialog.mode, "orbit");
}

// Both cases leave valid false, but they fail at different moments. Parallel directions are turned
// down inside request_preview, before the camera moves or anything is queued; an error in the
// renderer comes back from the thread after the request was accepted.
TEST(ModelDialog, ParallelDirectionsAndFailedRendersKeepTheButtonsOff)
{
    ModelDialog dialog(testing::three_cubes());
    ASSERT_TRUE(shown(dialog));
    // Different lengths do not help: the cross product of {0, 0, 1} and {0, 0, 2} is zero, so
    // there is no sideways axis to build a camera from.
    dialog.request_preview({0, 0, 1}, {0, 0, 2});
    EXPECT_EQ(dialog.preview_status->text(), "方向未更新：正面方向与上方不能平行，请选择不同坐标轴。");
    EXPECT_FALSE(dialog.valid);
    EXPECT_TRUE(close(dialog.view_front, {0, -1, 0}));
    EXPECT_FALSE(dialog.pending);
    EXPECT_FALSE(dialog.generate_button->isEnabled());

    // The UserError is thrown on the preview thread and has to reach the status line as text,
    // wrapped in the dialog's own words.
    dialog.render = [](const ModelMesh&, const cv::Vec3d&, const cv::Vec3d&, cv::Size) -> RenderedImage {
        throw UserError("模型没有可见三角面");
    };
    dialog.request_preview({1, 0, 0}, {0, 0, 1});
    // valid is already false from the refused request, so it proves nothing by itself; the wait
    // also needs the thread gone and nothing pending.
    ASSERT_TRUE(wait_until([&] { return !dialog.valid && dialog.preview_thread == nullptr && !dialog.pending; }));
    EXPECT_EQ(dialog.preview_status->text(), "预览失败：模型没有可见三角面。调整参数可重试。");
    EXPECT_FALSE(dialog.adopt_button->isEnabled());
}

TEST(ModelDialog, QuarterTurnsLightTheMatchingTileAndAdoptingMovesTheBase)
{
    ModelDialog dialog(testing::three_cubes());
    ASSERT_TRUE(shown(dialog));
    // How the expected cameras follow, with front f, up u and r = u × f: left looks from r and
    // right from -r, both keeping u; up looks from -u with f as the new up; down looks from u with
    // -f as the new up; roll_left keeps f and takes r as up. At the start f = -Y and u = +Z, so r
    // = +X, which is the first row.
    struct Turn {
        const char* key;
        cv::Vec3d front, up;
        QString tile;
    };
    // From the default front, each turn relative to the camera the previous one left.
    const Turn turns[] = {
        {"left", {1, 0, 0}, {0, 0, 1}, "右视"},  {"left", {0, 1, 0}, {0, 0, 1}, "后视"},
        {"left", {-1, 0, 0}, {0, 0, 1}, "左视"}, {"left", {0, -1, 0}, {0, 0, 1}, "主视"},
        {"right", {-1, 0, 0}, {0, 0, 1}, "左视"}, {"left", {0, -1, 0}, {0, 0, 1}, "主视"},
        {"up", {0, 0, -1}, {0, -1, 0}, "仰视"},  {"down", {0, -1, 0}, {0, 0, 1}, "主视"},
        {"down", {0, 0, 1}, {0, 1, 0}, "俯视"},  {"up", {0, -1, 0}, {0, 0, 1}, "主视"},
        {"roll_left", {0, -1, 0}, {1, 0, 0}, ""},
    };
    for (const Turn& t : turns) {
        QTest::mouseClick(turn_button(dialog, t.key), Qt::LeftButton);
        // Checked before the wait, so the camera and the lit tile must follow the click itself and
        // not the finished render.
        EXPECT_TRUE(close(dialog.view_front, t.front) && close(dialog.view_up, t.up)) << t.key;
        // A tile needs both front and up to match. After roll_left the front is still that of 主视,
        // but up is +X, so no tile is lit.
        EXPECT_EQ(lit(dialog), t.tile) << t.key;
        ASSERT_TRUE(shown(dialog));
    }
    EXPECT_EQ(dialog.mode, "orbit");
    EXPECT_TRUE(close(dialog.front, {0, -1, 0}));  // looking around never moves the main view
    EXPECT_TRUE(dialog.preview_status->text().startsWith("当前观察已改变；如需更改主视图，请点击“设为主视图”。"));

    // Takes the roll back, then turns. With f = -Y and u = +X, r is -Z, so roll_right sets up to
    // -r = +Z; left from there looks from +X. The second click builds on the first without waiting
    // for its render.
    QTest::mouseClick(turn_button(dialog, "roll_right"), Qt::LeftButton);
    QTest::mouseClick(turn_button(dialog, "left"), Qt::LeftButton);
    dialog.set_orbit();  // the new camera is not on screen yet: nothing changes
    EXPECT_TRUE(close(dialog.base_front, {0, -1, 0}));
    ASSERT_TRUE(shown(dialog));
    // Ticked so the test can see adoption clear it: a confirmation of the old main view must not
    // count for the new one.
    dialog.ack->setChecked(true);
    QTest::mouseClick(dialog.adopt_button, Qt::LeftButton);
    EXPECT_TRUE(close(dialog.front, {1, 0, 0}) && close(dialog.base_up, {0, 0, 1}));
    EXPECT_TRUE(dialog.custom_orientation);
    EXPECT_FALSE(dialog.ack->isChecked());
    // The same camera lit 右视 in the table above. The tiles are named relative to the base, so once
    // it is adopted it becomes 主视.
    EXPECT_EQ(lit(dialog), "主视");
    EXPECT_TRUE(dialog.preview_status->text().startsWith("当前观察方向已设为主视图；可在下方核对六视图。"));
    // The default perspective camera follows the new base: (f + r + u) / √3 with f = +X, r = +Y, u = +Z.
    const double s = 1 / std::sqrt(3.0);
    EXPECT_TRUE(close(dialog.isometric_camera().first, {s, s, s}));
}

// Takes 立体 through its states: default, drafted by a turn, refused at generation while
// unconfirmed, adopted as custom, and reset. Its camera is kept apart from the base of the six
// views, so adopting one must leave the other alone.
TEST(ModelDialog, ThePerspectiveCameraIsDraftedAdoptedAndReset)
{
    ModelDialog dialog(testing::three_cubes());
    ASSERT_TRUE(shown(dialog));
    const Camera default_iso = dialog.isometric_camera();
    QTest::mouseClick(dialog.six_views->tile("立体"), Qt::LeftButton);
    EXPECT_EQ(dialog.adopt_button->text(), "设为立体图");
    EXPECT_TRUE(dialog.reset_isometric_button->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.isometric_pending());  // showing a camera never drafts it
    ASSERT_TRUE(shown(dialog));
    QTest::mouseClick(turn_button(dialog, "roll_left"), Qt::LeftButton);
    EXPECT_EQ(lit(dialog), "立体");
    EXPECT_TRUE(dialog.isometric_pending());
    // A copy, to compare with once adoption has ended the pending state.
    const Camera draft = *dialog.isometric.draft;

    // Leaving for 主视 keeps the draft pending; generating all views is refused and brings 立体 back.
    QTest::mouseClick(dialog.six_views->tile("主视"), Qt::LeftButton);
    EXPECT_EQ(dialog.adopt_button->text(), "设为主视图");
    EXPECT_TRUE(dialog.turn_buttons.front().second->toolTip().endsWith("再点击“设为主视图”确认。"));
    ASSERT_TRUE(shown(dialog));
    EXPECT_TRUE(dialog.preview_status->text().startsWith("立体图角度尚未确认；点击底部立体图继续调整。"));
    // Ticked beforehand, so what stops the generation is the unconfirmed angle and not a missing
    // tick.
    dialog.ack->setChecked(true);
    // Receives the message box as title|text. The answer has to be set up before the click that
    // brings the box up.
    QString seen;
    answer_next_box(&seen);
    QTest::mouseClick(dialog.generate_button, Qt::LeftButton);
    EXPECT_EQ(seen, "确认立体图角度|立体图角度尚未确认，请点击“设为立体图”，核对后再生成。");
    // The refusal changes the view on screen, so the tick given for the earlier view is cleared
    // along with it.
    EXPECT_TRUE(close(dialog.view_front, draft.first) && close(dialog.view_up, draft.second));
    EXPECT_FALSE(dialog.ack->isChecked());
    EXPECT_FALSE(dialog.result() == QDialog::Accepted);

    ASSERT_TRUE(shown(dialog));
    QTest::mouseClick(dialog.adopt_button, Qt::LeftButton);
    EXPECT_FALSE(dialog.isometric_pending());
    EXPECT_TRUE(dialog.isometric.custom);
    EXPECT_TRUE(close(dialog.isometric_camera().first, draft.first));
    EXPECT_TRUE(close(dialog.base_front, {0, -1, 0}));  // the six views keep their directions
    EXPECT_TRUE(dialog.preview_status->text().startsWith("已保存立体图角度；其他六视图保持不变。"));

    QTest::mouseClick(dialog.reset_isometric_button, Qt::LeftButton);
    EXPECT_FALSE(dialog.isometric.custom);
    EXPECT_TRUE(close(dialog.view_front, default_iso.first) && close(dialog.view_up, default_iso.second));
}

// Two meshes are compared throughout: display_mesh is for the preview and carries the selection
// tint, while output_mesh() gives what is generated, with hidden parts cut away and chosen colours
// applied but no tint.
TEST(ModelDialog, HidingRecolouringAndPalettes)
{
    ModelDialog dialog(testing::three_cubes());
    ASSERT_TRUE(shown(dialog));
    // Untick the second part: one coalesced rebuild with two parts.
    QListWidgetItem* side = dialog.parts_panel->list->item(1);
    side->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(dialog.parts_dirty);
    EXPECT_EQ(dialog.preview_status->text(), "正在更新零件显示…");
    EXPECT_FALSE(dialog.generate_button->isEnabled());
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.model_info->text(), "显示 2 / 4 个零件 · 24 个三角面 · 正式出图仅包含当前显示零件");
    // Ids are those of the full model and are not renumbered: hiding the second part leaves 0 and
    // 2, and two cubes of 12 triangles give the 24 above.
    EXPECT_EQ(*dialog.output_mesh().selected_part_ids, (std::vector<int>{0, 2}));

    // A selected part is tinted in the display mesh only; its override colour shows in both.
    dialog.parts_panel->list->item(0)->setSelected(true);
    // Part changes are gathered by a timer of their own. Waiting for it first makes sure the
    // rebuild has been made before shown() compares revisions.
    ASSERT_TRUE(wait_until([&] { return !dialog.parts_timer->isActive(); }));
    ASSERT_TRUE(shown(dialog));
    const cv::Mat& display = *dialog.display_mesh->colors;
    EXPECT_TRUE(close(display.at<cv::Vec3d>(0), SELECTION_TINT));
    const ModelMesh out = dialog.output_mesh();
    EXPECT_TRUE(close(out.colors->at<cv::Vec3d>(0), {1, 0, 0}));
    dialog.parts_panel->common_color(2);  // 蓝色 on the selected 底座
    ASSERT_TRUE(wait_until([&] { return !dialog.parts_timer->isActive(); }));
    ASSERT_TRUE(shown(dialog));
    // Mesh colours are fractions from 0 to 1, so each byte is divided by 255: 0x36 is 54, about
    // 0.212.
    const cv::Vec3d blue(0x36 / 255.0, 0x8f / 255.0, 0xe3 / 255.0);
    // Triangle 0 carried the tint a moment ago; now the display mesh must show the chosen colour
    // there instead.
    EXPECT_TRUE(close(dialog.display_mesh->colors->at<cv::Vec3d>(0), blue));
    EXPECT_TRUE(close(dialog.output_mesh().colors->at<cv::Vec3d>(0), blue));

    // A random palette survives a style switch; two draws differ; back to the model's own colours.
    QTest::mouseClick(dialog.random_color_button, Qt::LeftButton);
    const auto seed = dialog.full_mesh.color_seed;
    ASSERT_TRUE(seed);
    EXPECT_EQ(dialog.color_status->text(), "零件随机配色");
    // The visible 顶块 (the second half of the cut mesh) wears its palette colour, not its red of the file.
    const ModelMesh painted = dialog.output_mesh();
    const cv::Mat palette = part_palette(*seed, 4);
    // The last triangle, index 23 of 24, belongs to part id 2. The palette has a row for each of
    // the 4 parts and is read by id, so row 2 applies although the part is now the second of the
    // two shown.
    EXPECT_TRUE(close(painted.colors->at<cv::Vec3d>(painted.triangle_count() - 1), palette.at<cv::Vec3d>(2)));
    dialog.render_mode->setCurrentIndex(1);
    EXPECT_EQ(dialog.full_mesh.color_seed, seed);
    EXPECT_EQ(dialog.output_mesh().render_style, "edges");
    QTest::mouseClick(dialog.random_color_button, Qt::LeftButton);
    EXPECT_NE(dialog.full_mesh.color_seed, seed);
    QTest::mouseClick(dialog.restore_color_button, Qt::LeftButton);
    EXPECT_FALSE(dialog.full_mesh.color_seed);
    EXPECT_EQ(dialog.color_status->text(), "模型原色");
    ASSERT_TRUE(shown(dialog));
}

TEST(ModelDialog, AFailedPartChangeKeepsTheLastGoodParts)
{
    // A mesh read before edges had owners cannot be cut down to some of its parts.
    ModelMesh mesh = testing::three_cubes();
    mesh.edge_part_ids.reset();
    ModelDialog dialog(mesh);
    ASSERT_TRUE(shown(dialog));
    dialog.parts_panel->list->item(1)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(wait_until([&] { return !dialog.parts_timer->isActive(); }));
    EXPECT_TRUE(dialog.preview_status->text().startsWith("零件显示未更改：旧模型缺少零件边线归属，请重新读取模型"));
    // The refused tick is taken back, so the panel again lists the three parts that the mesh still
    // has.
    EXPECT_EQ(dialog.parts_panel->visible_ids().size(), 3u);
    // The failure must not leave the dialog stuck: a valid, current preview comes back, and the
    // reason stays readable in the panel.
    ASSERT_TRUE(shown(dialog));
    EXPECT_TRUE(dialog.parts_panel->status->text().startsWith("零件显示未更改："));
}

TEST(ModelDialog, AcceptingChecksTheAckAndTheFreshness)
{
    ModelDialog dialog(testing::three_cubes());
    QTest::mouseClick(dialog.generate_button, Qt::LeftButton);  // disabled while the first preview is pending
    // Called directly because a disabled button swallows the click. accept_checked tests the
    // preview's freshness itself and does not rely on the button's state.
    dialog.accept_checked();
    EXPECT_EQ(dialog.preview_status->text(), "请等待当前参数的预览更新完成，再生成。");
    ASSERT_TRUE(shown(dialog));
    QString seen;
    answer_next_box(&seen);
    QTest::mouseClick(dialog.generate_button, Qt::LeftButton);
    EXPECT_EQ(seen, "请核对|请先核对方向，并勾选下方确认项。");
    EXPECT_TRUE(dialog.isVisible() || !dialog.closing_result);

    QTest::mouseClick(turn_button(dialog, "left"), Qt::LeftButton);
    ASSERT_TRUE(shown(dialog));
    dialog.ack->setChecked(true);
    QTest::mouseClick(dialog.single_add_button, Qt::LeftButton);
    // Closed once the thumbnails of the last change, if still rendering, have stopped.
    ASSERT_TRUE(wait_until([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_EQ(dialog.output_kind, "single");
    // The camera was turned but never adopted, so the two differ: a single view is added from the
    // current camera, while the main view stays where it was.
    EXPECT_TRUE(close(dialog.view_front, {1, 0, 0}));
    EXPECT_TRUE(close(dialog.front, {0, -1, 0}));
}

// Closing must wait for the running thread, drop its image and keep the first result. The held
// render makes the time between the close request and the end of the thread long enough to look
// at.
TEST(ModelDialog, ClosingDuringARenderWaitsAndNeverShowsIt)
{
    ModelDialog dialog(testing::three_cubes());
    dialog.show();
    ASSERT_TRUE(shown(dialog));
    HeldRenderer held;
    dialog.render = held;
    dialog.request_preview({1, 0, 0}, {0, 0, 1});
    ASSERT_TRUE(wait_until([&] { return dialog.preview_thread != nullptr; }));
    // Read while the render is held, so it is still the revision of the earlier image; it must be
    // the same after the close.
    const int shown_before = dialog.shown_revision;
    EXPECT_FALSE(dialog.close());  // the window's close button: refused while the render runs, the close begun
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_EQ(dialog.preview_status->text(), "正在结束预览，请稍候…");
    EXPECT_TRUE(dialog.isVisible());
    dialog.accept();  // a second close request is ignored; the first result wins
    dialog.request_preview({0, 1, 0}, {0, 0, 1});  // and requests do nothing
    held.gate->open();
    ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.shown_revision, shown_before);
    EXPECT_EQ(dialog.preview_thread, nullptr);
    // Still one: the request made after the close had begun never reached the renderer.
    EXPECT_EQ(*held.calls, 1);
}

// Here the gate stays shut until the dialog has given up waiting, so the render outlives first the
// window and then the dialog object.
TEST(ModelDialog, ARenderThatOutlastsTheCloseWaitIsLeftBehind)
{
    // On the heap, so the test can destroy it while the render is still running.
    auto dialog = std::make_unique<ModelDialog>(testing::three_cubes());
    dialog->show();
    ASSERT_TRUE(shown(*dialog));
    HeldRenderer held;
    dialog->render = held;
    dialog->request_preview({1, 0, 0}, {0, 0, 1});
    ASSERT_TRUE(wait_until([&] { return dialog->preview_thread != nullptr; }));
    // A QPointer turns null when the thread object is deleted, so the end of the test can tell a
    // thread that is gone from one it still has to wait for.
    const QPointer<QThread> thread = dialog->preview_thread;
    dialog->reject();
    ASSERT_TRUE(wait_until([&] { return !dialog->isVisible(); }));
    // The dialog is hidden though no render has returned, so it stopped waiting and did not see
    // the render finish.
    EXPECT_EQ(*held.returned, 0);
    dialog.reset();  // the render still runs; deleting the dialog must not touch it
    held.gate->open();
    // The render ends on its own, and its thread with it.
    ASSERT_TRUE(wait_until([&] { return *held.returned == 1; }));
    if (!thread.isNull()) {
        EXPECT_TRUE(thread->wait(korvex::testing::HANG_MS));
    }
}

// Changes several settings away from their defaults, saves them, and builds a second dialog from
// the record. The first is gone by then, so whatever the second shows came from the JSON.
TEST(ModelDialog, TheEditorRecordRoundTrips)
{
    Json record;
    {
        ModelDialog first(testing::three_cubes());
        ASSERT_TRUE(shown(first));
        first.parts_panel->list->item(2)->setCheckState(Qt::Unchecked);
        ASSERT_TRUE(wait_until([&] { return !first.parts_timer->isActive(); }));
        ASSERT_TRUE(shown(first));
        // From the default front, down gives front +Z and up +Y. Adopting makes that the base
        // which the record and the second dialog are checked for.
        QTest::mouseClick(turn_button(first, "down"), Qt::LeftButton);
        ASSERT_TRUE(shown(first));
        QTest::mouseClick(first.adopt_button, Qt::LeftButton);
        QTest::mouseClick(first.six_views->tile("立体"), Qt::LeftButton);
        ASSERT_TRUE(shown(first));
        QTest::mouseClick(turn_button(first, "left"), Qt::LeftButton);
        ASSERT_TRUE(shown(first));
        QTest::mouseClick(first.adopt_button, Qt::LeftButton);
        first.parts_toggle->setChecked(false);
        record = first.editor_state();
    }
    EXPECT_EQ(record["front"], Json::parse("[0.0, 0.0, 1.0]"));
    EXPECT_EQ(record["selected_part_ids"], Json::parse("[0, 1]"));
    EXPECT_EQ(record["isometric_custom"], true);
    EXPECT_EQ(record["editing_isometric"], true);
    EXPECT_EQ(record["parts_expanded"], false);
    EXPECT_EQ(record["mode"], "orbit");

    ModelDialog again(testing::three_cubes(), {.selection = Json{{"editor_state", record}}});
    EXPECT_TRUE(close(again.base_front, {0, 0, 1}) && close(again.base_up, {0, 1, 0}));
    EXPECT_TRUE(again.isometric.custom);
    EXPECT_EQ(again.adopt_button->text(), "设为立体图");
    EXPECT_EQ(lit(again), "立体");
    EXPECT_TRUE(again.parts_panel->isHidden());
    EXPECT_EQ(again.parts_panel->visible_ids(), (std::vector<int>{0, 1}));
    // Checked before the first preview is shown, so the camera must come from the record in the
    // constructor, not from a later update.
    EXPECT_TRUE(close(again.view_front, cv::Vec3d(record["view_front"][0], record["view_front"][1],
                                                  record["view_front"][2])));
    ASSERT_TRUE(shown(again));
    Json back = again.editor_state();
    // Compares the whole record, so a field that is saved but not restored fails here if its value
    // differs from the default, even without a check of its own.
    EXPECT_EQ(back, record);
}

TEST(ModelDialog, ASavedPaletteSeedFollowsTheSameRuleAsTheExportReRead)
{
    // The dialog and restore_mesh take a saved seed alike: never wrapped into another palette.
    struct Case {
        Json seed;
        std::optional<std::uint64_t> taken;  // none with refused: the dialog is not built
        bool refused;
    };
    // Null means no palette, while 0 is a seed like any other. The large value does not fit into
    // 32 bits, so narrowing it on the way would show. The last three could all be converted into
    // some number, such as -1 into a huge unsigned one, 2.5 into 2 or "7" into 7, and must be
    // refused instead.
    const std::vector<Case> cases{
        {Json(), std::nullopt, false},
        {Json(0), 0u, false},
        {Json(281474976710655ULL), 281474976710655ULL, false},
        {Json(-1), std::nullopt, true},
        {Json(2.5), std::nullopt, true},
        {Json("7"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed.dump());
        const Json record{{"front", {0, 0, 1}}, {"up", {0, 1, 0}}, {"color_seed", c.seed}};
        if (c.refused) {
            EXPECT_THROW(ModelDialog(testing::three_cubes(), {.selection = Json{{"editor_state", record}}}), UserError);
            // The same value goes to color_seed_of directly, so the dialog and the function cannot
            // drift apart unnoticed.
            EXPECT_THROW(color_seed_of(c.seed), UserError);
        } else {
            ModelDialog dialog(testing::three_cubes(), {.selection = Json{{"editor_state", record}}});
            EXPECT_EQ(dialog.full_mesh.color_seed, c.taken);
        }
    }
}

TEST(ModelDialog, APartSelectionWithoutARecordChoosesThePartsOnly)
{
    struct Case {
        const char* what;
        Json selection;
        std::vector<int> visible;
        std::string action;
    };
    // Without a visibility_action the dialog reports custom for an actual choice and all for none.
    // Two empty lists count as no choice, not as hiding everything. k1 is the key of part 1, so it
    // wins over the 0 in the id list.
    const Case cases[] = {
        {"ids and action", Json{{"selected_part_ids", {0, 2}}, {"visibility_action", "only"}}, {0, 2}, "only"},
        {"keys win over ids", Json{{"selected_part_keys", {"k1"}}, {"selected_part_ids", {0}}}, {1}, "custom"},
        {"both empty keep every part", Json{{"selected_part_keys", Json::array()}, {"selected_part_ids", Json::array()}},
         {0, 1, 2}, "all"},
    };
    for (const Case& c : cases) {
        ModelMesh mesh = testing::three_cubes();
        mesh.render_style = "edges";
        ModelDialog dialog(mesh, {.selection = c.selection});
        EXPECT_EQ(dialog.parts_panel->visible_ids(), c.visible) << c.what;
        EXPECT_EQ(dialog.parts_panel->visibility_action, c.action) << c.what;
        EXPECT_EQ(dialog.full_mesh.render_style, "edges") << c.what;  // the style stays the mesh's own
        EXPECT_TRUE(dialog.editor_record.is_null()) << c.what;
    }
}

TEST(ModelDialog, TheLayoutTurnsCompactBelow850Pixels)
{
    ModelDialog dialog(testing::three_cubes());
    dialog.show();
    // 849 and 850 lie on either side of the limit, so 850 itself is still normal. Ending at 700
    // also checks the way back from normal to compact.
    for (const auto& [height, compact] : {std::pair{849, true}, std::pair{850, false}, std::pair{700, true}}) {
        dialog.resize(1300, height);
        // Lets the resize and the new layout take effect before the sizes are read.
        QApplication::processEvents();
        EXPECT_EQ(dialog.compact(), compact) << height;
        EXPECT_EQ(dialog.six_views->height(), compact ? 136 : 164) << height;
        EXPECT_EQ(dialog.preview->minimumHeight(), compact ? 180 : 200) << height;
        EXPECT_EQ(dialog.layout()->contentsMargins(), compact ? QMargins(10, 6, 10, 6) : QMargins(12, 8, 12, 8));
        EXPECT_TRUE(dialog.parts_panel->status->isVisibleTo(&dialog));
        // The footer stays on screen at any height; the body scrolls instead.
        EXPECT_LE(dialog.model_footer->geometry().bottom(), dialog.height());
    }
    // Runs when the variable names a folder, and saves pictures for a person to look at; no
    // picture is compared.
    if (const char* dir = std::getenv("KORVEX_SCREENSHOT_DIR")) {
        ASSERT_TRUE(shown(dialog));
        for (const auto& [height, name] : {std::pair{980, "model_dialog_normal.png"}, std::pair{700, "model_dialog_compact.png"}}) {
            dialog.resize(1440, height);
            QTest::qWait(300);
            dialog.grab().save(QString(dir) + "/" + name);
        }
    }
}

// Gives each quality test its own folder with a three-part STEP file, the model cache and TMPDIR
// inside it, and the reader's worker program taken from beside the test binary.
class ModelDialogQuality : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
        testing::write_three_parts(tmp / "parts.step");
    }
    // The worker path is set outside the fixture object and would stay in force for later tests,
    // including the script one test puts in its place.
    void TearDown() override { set_worker_executable({}); }
    // Must stay above the two environment members: their initialisers use its path, and members
    // are destroyed in reverse, so the folder outlasts both.
    korvex::testing::TempDir tmp;
    korvex::testing::ScopedEnv cache{"QUORVANE_MODEL_CACHE_DIR", (tmp / "cache").c_str()};
    korvex::testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

TEST_F(ModelDialogQuality, SwitchesByReadingAgainAndRefusesAnotherModel)
{
    const std::filesystem::path path = tmp / "parts.step";
    const ModelMesh fast = read_model(path, "fast");
    ModelDialog dialog(fast, {.model_path = path});
    ASSERT_TRUE(shown(dialog));
    QTest::mouseClick(dialog.random_color_button, Qt::LeftButton);
    const auto seed = dialog.full_mesh.color_seed;
    // Index 1 is fine and index 0 is fast. The worker must exist as soon as this call returns,
    // which lets the test ask for a second switch while the first is running.
    dialog.quality_combo->setCurrentIndex(1);
    ASSERT_NE(dialog.quality_worker, nullptr);
    dialog.change_quality();  // a second switch while one runs does nothing
    // A longer limit than elsewhere, since another program is reading a model file.
    ASSERT_TRUE(wait_until([&] { return dialog.quality_worker == nullptr; }, 60000));
    EXPECT_EQ(dialog.full_mesh.tolerance, 0.08);
    // The new mesh is read from the file, so the random palette has to be carried over to it by
    // its seed.
    EXPECT_EQ(dialog.full_mesh.color_seed, seed);
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fine");
    ASSERT_TRUE(shown(dialog));

    // The file now holds another model: the switch is refused and the combo goes back.
    testing::StepBuilder builder;
    // One box under the same path, where the dialog holds a model of several parts: part ids and
    // choices would no longer fit, so the mesh must not be exchanged.
    builder.add({testing::box(3, 3, 3), "别的", testing::rgba(1, 1, 0)});
    builder.write(path);
    QString seen;
    answer_next_box(&seen);
    dialog.quality_combo->setCurrentIndex(0);
    // Waits for both, because the worker's end and the answered box are separate events.
    ASSERT_TRUE(wait_until([&] { return dialog.quality_worker == nullptr && !seen.isEmpty(); }, 60000));
    EXPECT_EQ(seen, "预览精度未更改|模型文件或零件结构已改变，请重新导入");
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fine");
    EXPECT_EQ(dialog.full_mesh.tolerance, 0.08);

    // A vanished file: the reader's own sentence.
    std::filesystem::remove(path);
    // The wait below takes text in seen as the sign that the box came up; the previous sentence
    // would satisfy it too early.
    seen.clear();
    answer_next_box(&seen);
    dialog.quality_combo->setCurrentIndex(0);
    ASSERT_TRUE(wait_until([&] { return dialog.quality_worker == nullptr && !seen.isEmpty(); }, 60000));
    EXPECT_TRUE(seen.startsWith("预览精度未更改|模型源文件不存在")) << seen.toStdString();
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fine");
}

// The reader's sentence is shown whole, not its last line: a sentence of two lines stays one sentence.
TEST_F(ModelDialogQuality, AFailedSwitchShowsTheWholeSentence)
{
    const std::filesystem::path path = tmp / "parts.step";
    // Read before the worker is replaced below, so the switch is what meets the script.
    ModelDialog dialog(read_model(path, "fast"), {.model_path = path});
    ASSERT_TRUE(shown(dialog));
    const std::filesystem::path worker = tmp / "worker.sh";
    // Stands in for the worker: it writes its message to error.txt in the folder passed as the
    // second argument and exits with 3. The doubled backslash leaves \n for the shell's printf,
    // which turns it into the line break expected in the box.
    korvex::testing::write_text(worker, "#!/bin/sh\nprintf '模型曲面无法整理：\\n第3个零件的曲面不完整。' > \"$2/error.txt\"\nexit 3\n");
    // Without the execute permission the script could not be started, and the test would see a
    // different error.
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
    set_worker_executable(worker);
    QString seen;
    answer_next_box(&seen);
    dialog.quality_combo->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return dialog.quality_worker == nullptr && !seen.isEmpty(); }, 60000));
    EXPECT_EQ(seen, "预览精度未更改|模型曲面无法整理：\n第3个零件的曲面不完整。");
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fast");
}

// While a switch runs, reject() is spent on cancelling it: no close result is recorded, and once
// the worker has ended the dialog is usable again with the fast mesh and combo entry it had.
TEST_F(ModelDialogQuality, ClosingDuringASwitchCancelsItAndStaysOpen)
{
    const std::filesystem::path path = tmp / "parts.step";
    ModelDialog dialog(read_model(path, "fast"), {.model_path = path});
    dialog.show();
    ASSERT_TRUE(shown(dialog));
    dialog.quality_combo->setCurrentIndex(1);
    ASSERT_NE(dialog.quality_worker, nullptr);
    dialog.reject();
    // Set at once, while the worker still exists; its end is waited for separately.
    EXPECT_TRUE(dialog.quality_worker->cancelled);
    EXPECT_FALSE(dialog.closing_result);
    ASSERT_TRUE(wait_until([&] { return dialog.quality_worker == nullptr; }, 60000));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fast");
    EXPECT_EQ(dialog.full_mesh.tolerance, 0.35);
}

TEST(ModelDialog, WithoutAModelFileTheQualityOnlyChangesThePreviewSize)
{
    ModelMesh mesh = testing::three_cubes();
    ModelDialog dialog(mesh);
    ASSERT_TRUE(shown(dialog));
    HeldRenderer held;
    dialog.render = held;
    // No model_path was given, so there is nothing to read again: the mesh stays, and the new
    // entry shows in the size of the next render.
    dialog.quality_combo->setCurrentIndex(1);
    EXPECT_EQ(dialog.quality_worker, nullptr);
    ASSERT_TRUE(wait_until([&] { return dialog.preview_thread != nullptr; }));
    // Larger than the 600 × 420 used after the drag above. The gate keeps the thread alive long
    // enough to read its size.
    EXPECT_EQ(dialog.preview_thread->max_size(), cv::Size(1000, 700));
    held.gate->open();
    ASSERT_TRUE(shown(dialog));
    EXPECT_EQ(dialog.quality_combo->currentData().toString(), "fine");
}

}  // namespace
}  // namespace korvex::three_d
