// The preview cache: what its keys follow, how its stores stay within bounds, and what it derives.
#include "app/three_d/preview_cache.h"

#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/unified_canvas.h"
#include "app/model/view_pixels.h"
#include "app/output/output_render.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace korvex::three_d {
namespace {

namespace fs = std::filesystem;

// Gives every test a project of its own, whose work directory holds the PNG files the views point
// to. The tests need real files because the cache's keys depend on the state of the file behind a
// view as well as on the view's fields.
class PreviewCacheTest : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so `project.work` is still a
    // valid path here.
    ~PreviewCacheTest() override { fs::remove_all(project.work); }

    // A view of an opaque grey picture with a dark block of `content` inside.
    model::View picture(cv::Size size, cv::Rect content, const std::string& group = "产品1")
    {
        cv::Mat im(size, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        // An empty `content` leaves the picture entirely white. The cache treats opaque white as
        // background, so such a view has nothing visible in it.
        im(content).setTo(cv::Scalar(20, 40, 60, 255));
        model::View view{.image = project.png(im), .source = "picture.png", .group = group};
        // The project keeps one copy and the caller gets another, so changing the returned view
        // leaves `project.views` alone. Views are appended in call order, and the caption test
        // relies on their indices.
        project.views.push_back(view);
        return view;
    }

    model::Project project;
};

// Copies of a cv::Mat share one pixel buffer, so equal `data` pointers show that the stored image
// itself was handed out, where equal pixels could also come from processing the view again.
TEST_F(PreviewCacheTest, ProcessedImagesAreSharedAndPeekNeverProcesses)
{
    const model::View view = picture({40, 30}, {5, 5, 10, 10});
    PreviewCache cache;
    EXPECT_FALSE(cache.peek_image(view).has_value());
    const cv::Mat first = cache.image(view);
    EXPECT_EQ(first.size(), cv::Size(40, 30));
    EXPECT_EQ(cache.peek_image(view)->data, first.data);
    EXPECT_EQ(cache.image(view).data, first.data);
}

TEST_F(PreviewCacheTest, PixelKeyFollowsEverythingThePixelsDependOn)
{
    const model::View base = picture({40, 30}, {5, 5, 10, 10});
    const std::string key = pixel_key(base);
    EXPECT_EQ(pixel_key(base), key);

    struct Case {
        const char* name;
        std::function<void(model::View&)> change;
        bool changes_key;
    };
    // The two `lineart` cases belong together: the flag changes the key once the kind is "dxf",
    // but not on the plain picture. The edit case passes the same image twice, so the key has to
    // follow the recorded step even where the pixels stay equal.
    const Case cases[] = {
        {"crop", [](model::View& v) { v.crop = std::array<double, 4>{0, 0, 20, 20}; }, true},
        {"angle", [](model::View& v) { v.angle = 90; }, true},
        {"perspective", [](model::View& v) { v.meta["perspective"] = {{"points", {1, 2}}}; }, true},
        {"line colour of a drawing",
         [](model::View& v) {
             v.kind = "dxf";
             v.lineart = true;
         },
         true},
        {"lineart of a photo, which has no line colour", [](model::View& v) { v.lineart = true; }, false},
        {"name", [](model::View& v) { v.name = "主视图"; }, false},
        {"an edit step",
         [this](model::View& v) {
             cv::Mat im = model::processed(v);
             model::append_edit(project, v, im, im, "erase");
         },
         true},
        {"a mask file", [this](model::View& v) { v.mask = project.png(cv::Mat(30, 40, CV_8UC1, cv::Scalar(255))); },
         true},
        {"an empty repair path", [](model::View& v) { v.repair = ""; }, false},
    };
    // Every case starts from a fresh copy of `base`, so changes don't add up and a differing key
    // can be put down to that one case.
    for (const Case& c : cases) {
        model::View changed = base;
        c.change(changed);
        EXPECT_EQ(pixel_key(changed) != key, c.changes_key) << c.name;
    }
}

// The key takes in the file's modification time. Putting the old time back makes the old key valid
// again, and the image stored under it is found because a changed stamp merely misses that entry
// and does not remove it.
TEST_F(PreviewCacheTest, ARewrittenOrMissingFileIsANewState)
{
    const model::View view = picture({40, 30}, {5, 5, 10, 10});
    PreviewCache cache;
    cache.image(view);

    // Same size, modified a nanosecond later: still a different state.
    const fs::file_time_type stamped = fs::last_write_time(view.image);
    fs::last_write_time(view.image, stamped + std::chrono::nanoseconds(1));
    EXPECT_FALSE(cache.peek_image(view).has_value());
    fs::last_write_time(view.image, stamped);
    EXPECT_TRUE(cache.peek_image(view).has_value());

    // A file that cannot be read stamps without failing; once it is there the key moves on.
    model::View later = view;
    // Nothing exists at this path yet, so the first key is taken from a missing file. The view
    // itself is not touched between the two keys; the file's appearance alone must make them
    // differ.
    later.image = (project.work / "later.png").string();
    const std::string missing = pixel_key(later);
    fs::copy_file(view.image, later.image);
    EXPECT_NE(pixel_key(later), missing);
}

TEST_F(PreviewCacheTest, ImagesStayWithinTheirByteBudgetLeastRecentlyUsedFirst)
{
    const cv::Size size(50, 40);  // 8000 bytes as RGBA
    std::vector<model::View> views;
    for (int i = 0; i < 3; ++i)
        views.push_back(picture(size, {i, i, 10, 10}));
    // Room for exactly two pictures: a total equal to the budget is still kept. After views 0 and
    // 1 the store holds 16000 bytes; view 2 would make it 24000, so one entry has to go.
    PreviewCache cache(2 * 8000);
    cache.image(views[0]);
    cache.image(views[1]);
    // A peek counts as a use. Without this line view 0 would be the oldest and would be dropped in
    // place of view 1.
    cache.peek_image(views[0]);  // now the most recent
    cache.image(views[2]);
    EXPECT_TRUE(cache.peek_image(views[0]).has_value());
    EXPECT_FALSE(cache.peek_image(views[1]).has_value());
    EXPECT_TRUE(cache.peek_image(views[2]).has_value());

    // Larger than the whole budget: handed out, never kept, and nothing else is pushed out for it.
    const model::View large = picture({100, 100}, {10, 10, 20, 20});
    // 100 × 100 × 4 is 40000 bytes against a budget of 16000. Evicting to make room would empty
    // the store and still not fit the image.
    EXPECT_EQ(cache.image(large).size(), cv::Size(100, 100));
    EXPECT_FALSE(cache.peek_image(large).has_value());
    EXPECT_TRUE(cache.peek_image(views[2]).has_value());
}

TEST_F(PreviewCacheTest, InfoIsTheContentOnWhiteWithinItsBox)
{
    const model::View wide = picture({1600, 500}, {100, 50, 1400, 350});
    PreviewCache cache;
    const ContentInfo info = cache.info(wide);
    // The box is in picture coordinates and `size` is the content's full size. Only the thumbnail
    // is reduced, here by half on both sides: 1400 × 350 becomes 700 × 175.
    EXPECT_EQ(info.box, cv::Rect(100, 50, 1400, 350));
    EXPECT_EQ(info.size, cv::Size(1400, 350));
    EXPECT_EQ(info.thumbnail.type(), CV_8UC3);
    EXPECT_EQ(info.thumbnail.size(), cv::Size(700, 175));

    // A small content is not enlarged; transparent pixels become white.
    cv::Mat cut(20, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // The opaque block fills its box exactly, so pixel (0, 0) of the thumbnail is the block's own
    // colour and not the transparent surround. Red stays in the first channel once alpha is
    // dropped.
    cut(cv::Rect(10, 5, 8, 6)).setTo(cv::Scalar(200, 0, 0, 255));
    const model::View cutout{.image = project.png(cut), .source = "cut.png"};
    const ContentInfo small = cache.info(cutout);
    EXPECT_EQ(small.thumbnail.size(), cv::Size(8, 6));
    EXPECT_EQ(small.thumbnail.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 0, 0));

    // Nothing visible fails, and fails again from the kept processed image.
    const model::View blank = picture({20, 20}, {0, 0, 0, 0});
    // The first round processes the picture and then fails to find content; the second meets the
    // stored image. The failure must neither drop that image nor leave a record that a later call
    // would return as valid.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(korvex::testing::user_error_of([&] { cache.info(blank); }), "未检测到可见产品。请核对空白图或背景擦除记录。");
    EXPECT_TRUE(cache.peek_image(blank).has_value());
}

TEST_F(PreviewCacheTest, InfoRecordsAreBoundedByCountAndByThumbnailBytes)
{
    // The count: the 81st record pushes out the least recently used one.
    const model::View dot = picture({12, 12}, {2, 2, 4, 4});
    // The copies share one image file, so the fresh uid set below is what gives each view a record
    // of its own. With equal uids they would all hit the same record and nothing would be evicted.
    std::vector<model::View> views(PreviewCache::INFO_LIMIT + 1, dot);
    for (model::View& view : views)
        view.uid = model::token();
    PreviewCache cache;
    // `first` and `second` also keep their buffers alive after an eviction. If the memory were
    // freed, a recomputed thumbnail could land at the same address and the pointer comparison
    // below would wrongly see the old record.
    const cv::Mat first = cache.info(views[0]).thumbnail;
    const cv::Mat second = cache.info(views[1]).thumbnail;
    // This hit makes record 1 the least recently used. The loop then adds 79 records to the two
    // present, and the 81st pushes out record 1 while record 0 stays.
    EXPECT_EQ(cache.info(views[0]).thumbnail.data, first.data) << "a hit hands back the stored record";
    for (std::size_t i = 2; i < views.size(); ++i)
        cache.info(views[i]);
    EXPECT_EQ(cache.info(views[0]).thumbnail.data, first.data) << "read last before the 81st came";
    EXPECT_NE(cache.info(views[1]).thumbnail.data, second.data);

    // The bytes: with room for two 40 × 40 thumbnails (4800 bytes each), a third pushes out the oldest.
    PreviewCache tight(PreviewCache::IMAGE_LIMIT, 2 * 4800);
    std::vector<model::View> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(picture({50, 50}, {i, i, 40, 40}));
    // Held for the same reason as above: the old buffer must outlive its eviction for the address
    // comparison to mean anything.
    const cv::Mat oldest = tight.info(blocks[0]).thumbnail;
    tight.info(blocks[1]);
    tight.info(blocks[2]);
    EXPECT_NE(tight.info(blocks[0]).thumbnail.data, oldest.data);
}

TEST_F(PreviewCacheTest, ListThumbnailsPerBackgroundBounded)
{
    // 120 wide and 60 high, with the left half transparent. Reduced to 82 × 41 the transparent
    // part covers x below 41, so the pixel tested at (5, 5) shows how the background is filled in.
    cv::Mat half(60, 120, CV_8UC4, cv::Scalar(30, 120, 200, 255));
    half(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(0, 0, 0, 0));
    const model::View view{.image = project.png(half), .source = "half.png"};
    PreviewCache cache;

    // Without `create` a miss computes nothing at all.
    EXPECT_FALSE(cache.thumbnail(view, "white", false).has_value());
    // The peek shows that the miss above did not process the picture either, which is the costly
    // step a list wants to avoid while drawing.
    EXPECT_FALSE(cache.peek_image(view).has_value());

    const cv::Mat blue = *cache.thumbnail(view, "blue");
    EXPECT_EQ(blue.type(), CV_8UC3);
    EXPECT_EQ(blue.size(), cv::Size(82, 41));
    EXPECT_EQ(blue.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 255));
    // Asking for another background must not replace the blue entry, which the last check of this
    // view finds again with its old buffer.
    const cv::Mat clear = *cache.thumbnail(view, "transparent");
    EXPECT_EQ(clear.type(), CV_8UC4);
    EXPECT_EQ(clear.at<cv::Vec4b>(5, 5)[3], 0);
    EXPECT_EQ(cache.thumbnail(view, "blue", false)->data, blue.data);

    // 320 entries: the 321st pushes out the least recently used one, a recently read one stays.
    const model::View dot = picture({8, 6}, {1, 1, 3, 3});
    std::vector<model::View> views(PreviewCache::ENTRY_LIMIT + 1, dot);
    for (model::View& each : views)
        each.uid = model::token();
    PreviewCache full;
    for (std::size_t i = 0; i < views.size(); ++i) {
        full.thumbnail(views[i], "white");
        // At i = 319 the store is exactly full with entries 0 to 319. Reading entry 0 now leaves
        // entry 1 as the oldest, so the last round drops 1 and keeps 0 and 2. Passing false makes
        // this a pure lookup that adds no entry.
        if (i == PreviewCache::ENTRY_LIMIT - 1)
            full.thumbnail(views[0], "white", false);
    }
    EXPECT_TRUE(full.thumbnail(views[0], "white", false).has_value());
    EXPECT_FALSE(full.thumbnail(views[1], "white", false).has_value());
    EXPECT_TRUE(full.thumbnail(views[2], "white", false).has_value());
}

TEST_F(PreviewCacheTest, ThinLinesKeepTheirDarknessWhenReduced)
{
    // One-pixel lines every 10 pixels: a point-sampled reduction to a tenth hits them or misses them all.
    cv::Mat lines(580, 820, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    // Lines stand at x = 5, 15, 25 and so on, so each block of ten columns, which becomes one
    // output column at 82 × 58, holds exactly one of them.
    for (int x = 5; x < lines.cols; x += 10)
        cv::line(lines, {x, 0}, {x, lines.rows - 1}, cv::Scalar(0, 0, 0, 255));
    const model::View drawing{.image = project.png(lines), .source = "lines.png"};
    PreviewCache cache;
    cv::Mat grey;
    cv::cvtColor(*cache.thumbnail(drawing, "white"), grey, cv::COLOR_RGB2GRAY);
    // One tenth of every output pixel is line: about 255 × 0.9.
    EXPECT_NEAR(cv::mean(grey)[0], 229.5, 3.0);
    double darkest = 0;
    // The second argument receives the minimum. A sampled line would give 0 here, while the mean
    // check alone could also pass for an image with a few fully black columns.
    cv::minMaxLoc(grey, &darkest);
    EXPECT_GT(darkest, 150) << "no pixel is a full line: coverage spreads over the area";
}

TEST_F(PreviewCacheTest, OutputSizesMatchTheRenderedExport)
{
    // The block spans x 40 to 160 and y 30 to 120, wholly inside the cut used below (x 30 to 180,
    // y 20 to 140). The output is therefore trimmed to the block, 120 × 90, and does not keep the
    // size of the cut.
    const model::View view = picture({300, 200}, {40, 30, 120, 90});
    model::Settings settings = model::Settings::create();
    settings.margin_px = 7;
    PreviewCache cache;
    for (const double factor : {1.0, 1.5}) {
        const output::OutputEntry entry{cv::Rect(30, 20, 150, 120), factor, std::nullopt};
        // The export gets its pixels straight from the model and not from the cache, so the two
        // sizes are reached separately and a mismatch cannot hide behind a shared stored value.
        const cv::Mat rendered = output::render_output(view, settings, entry, model::processed(view));
        EXPECT_EQ(cache.output_size(view, settings, entry), rendered.size()) << factor;
        EXPECT_EQ(cache.output_size(view, settings, entry), rendered.size()) << factor << " from the store";
    }
    EXPECT_EQ(cache.output_size(view, settings, {cv::Rect(30, 20, 150, 120), 1.0, std::nullopt}),
              cv::Size(120 + 14, 90 + 14));  // the block inside the cut, plus the margin twice

    // The unified canvas: its size for any view, without touching a store.
    model::Settings canvas = settings;
    canvas.canvas["enabled"] = true;
    const model::View other = picture({50, 50}, {5, 5, 5, 5});
    const model::CanvasPixels pixels = model::canvas_pixels(canvas);
    // The cut and the factor of 3 are deliberately unrelated to the canvas size: with the canvas
    // enabled neither may influence the result.
    EXPECT_EQ(cache.output_size(other, canvas, {cv::Rect(0, 0, 5, 5), 3.0, std::nullopt}),
              cv::Size(pixels.width, pixels.height));
    EXPECT_FALSE(cache.peek_image(other).has_value());
}

TEST_F(PreviewCacheTest, CaptionKeyFollowsTheGroupTheSettingsAndTheSizeRule)
{
    // The order matters to the cases: views[0] is the view whose key is taken, views[1] its peer
    // in the same group, and views[2] belongs to another group.
    const model::View view = picture({60, 40}, {5, 5, 20, 20});
    picture({60, 40}, {10, 10, 20, 20});
    picture({60, 40}, {10, 10, 20, 20}, "产品2");
    const model::Settings settings = model::Settings::create();
    const std::string key = caption_key(project, view, settings);

    struct Case {
        const char* name;
        std::function<void(model::Project&, model::Settings&)> change;
        bool changes_key;
    };
    const Case cases[] = {
        {"margin", [](model::Project&, model::Settings& s) { s.margin_px = 9; }, true},
        {"dpi", [](model::Project&, model::Settings& s) { s.dpi = 600; }, true},
        {"a peer's name", [](model::Project& p, model::Settings&) { p.views[1].name = "后视图"; }, true},
        {"a peer's scale", [](model::Project& p, model::Settings&) { p.views[1].px_per_unit = 2.0; }, true},
        {"a peer's scale key", [](model::Project& p, model::Settings&) { p.views[1].scale_key = "k"; }, true},
        {"a peer's review", [](model::Project& p, model::Settings&) { p.views[1].meta["scale_review"] = 1; }, true},
        {"a peer's pixels", [](model::Project& p, model::Settings&) { p.views[1].angle = 90; }, true},
        {"a peer's background",
         [](model::Project& p, model::Settings&) { p.views[1].meta["image_background"] = "red"; }, true},
        {"a peer left out of the export", [](model::Project& p, model::Settings&) { p.views[1].selected = false; },
         true},
        {"the group's size rule",
         [](model::Project& p, model::Settings&) { p.output_sizes["产品1"] = {{"mode", "fixed"}}; }, true},
        {"another group's size rule",
         [](model::Project& p, model::Settings&) { p.output_sizes["产品2"] = {{"mode", "fixed"}}; }, false},
        {"a view of another group", [](model::Project& p, model::Settings&) { p.views[2].angle = 90; }, false},
        {"a peer that is only a source page",
         [](model::Project& p, model::Settings&) {
             p.views[1].meta["source_only"] = true;
             p.views[1].selected = false;
         },
         true},
    };
    // Project and settings are copied for every case, but the copied views still name the same
    // files. Their stamps are equal, so a case expected to leave the key alone is not upset by the
    // copying.
    for (const Case& c : cases) {
        model::Project changed = project;
        model::Settings changed_settings = settings;
        c.change(changed, changed_settings);
        EXPECT_EQ(caption_key(changed, changed.views[0], changed_settings) != key, c.changes_key) << c.name;
    }

    // Once a peer is a source page, its own changes no longer count; the view itself always counts.
    model::Project sources = project;
    // The flag changes the key by itself, so the baseline is taken after setting it; the later
    // change of angle is then the sole difference.
    sources.views[1].meta["source_only"] = true;
    const std::string without = caption_key(sources, sources.views[0], settings);
    sources.views[1].angle = 180;
    EXPECT_EQ(caption_key(sources, sources.views[0], settings), without);
    sources.views[0].meta["source_only"] = true;
    const std::string own = caption_key(sources, sources.views[0], settings);
    sources.views[0].angle = 90;
    EXPECT_NE(caption_key(sources, sources.views[0], settings), own);
}

TEST_F(PreviewCacheTest, ThreadsShareOneCache)
{
    std::vector<model::View> views;
    for (int i = 0; i < 6; ++i)
        views.push_back(picture({120, 80}, {i, i, 50, 30}));
    // Each picture takes 38400 bytes, so three of the six fit and the threads keep pushing out one
    // another's entries. An image already handed out has to stay usable after its eviction.
    PreviewCache cache(3 * 120 * 80 * 4);  // small enough that entries are evicted while others read
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The offset `t` makes the four threads ask for different views in the same round
                // number, yet all of them pass over all six views within 20 rounds, so hits,
                // misses and evictions mix.
                const model::View& view = views[(t + round) % views.size()];
                // The expected sizes hold for all six views, since only the block's position
                // differs. The thumbnail of 120 × 80 is 82 wide, and 54.67 rounds to a height of
                // 55.
                if (cache.image(view).size() != cv::Size(120, 80) || cache.info(view).size != cv::Size(50, 30) ||
                    cache.thumbnail(view, "white")->size() != cv::Size(82, 55))
                    ++wrong;
            }
        });
    // Joining comes before `wrong` is read, so every count is in. It is also required because
    // destroying a std::thread that is still joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvex::three_d
