// The window's background previews with real inputs: a drawing page's thumbnail keeps its thin lines, and a
// file rewritten on disk is read again.
#include "app/model/backgrounds.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/three_d/main_preview.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "app/output/view_list.h"
#include "app/sources/readers.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QListWidget>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;

class PreviewThumbnailsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override
    {
        window->_main_preview->stop();
        wait_until([&] { return window->_main_preview->worker == nullptr; });
        const fs::path work = window->project->work;
        window.reset();
        fs::remove_all(work);
    }

    void show(std::vector<model::View> views)
    {
        window->project->views = std::move(views);
        window->current_uid = QString::fromStdString(window->project->views.front().uid);
        window->refresh();
        window->current_uid = QString::fromStdString(window->project->views.front().uid);
        window->show_current();
    }

    std::optional<cv::Mat> cached_thumbnail(const model::View& view)
    {
        return window->_main_preview->cache->thumbnail(view, model::background_for(view, window->preview_settings()),
                                                       false);
    }

    std::unique_ptr<MainWindow> window;
};

cv::Mat darkness(const cv::Mat& rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return 255 - grey;
}

// Pixels where the source area holds clear ink (mean darkness of at least 10 of 255) but `reduced` shows almost
// none (below 5) there or next to it: lines that the reduction lost. The neighbours allow for where two area
// reductions place a line that straddles two output pixels.
int lost_lines(const cv::Mat& reference, const cv::Mat& reduced)
{
    cv::Mat near_ink;
    cv::dilate(reduced, near_ink, cv::Mat::ones(3, 3, CV_8U));
    return cv::countNonZero((reference >= 10) & (near_ink < 5));
}

// Checks `reduced` (RGB) against the area mean of `full` (RGB): same overall ink, and no line lost; and that the
// check would catch a point-sampled reduction of the same pixels.
void expect_lines_kept(const cv::Mat& full, const cv::Mat& reduced)
{
    ASSERT_GT(full.total(), 4 * reduced.total()) << "a real reduction: a thin line less than one reduced pixel";
    cv::Mat area;
    cv::resize(full, area, reduced.size(), 0, 0, cv::INTER_AREA);
    const cv::Mat expected = darkness(area);
    const cv::Mat shown = darkness(reduced);
    EXPECT_NEAR(cv::mean(shown)[0], cv::mean(expected)[0], 0.5);
    EXPECT_GT(cv::countNonZero(expected >= 10), 50) << "the reduction has lines to lose";
    EXPECT_EQ(lost_lines(expected, shown), 0);
    cv::Mat nearest;
    cv::resize(full, nearest, reduced.size(), 0, 0, cv::INTER_NEAREST);
    EXPECT_GT(lost_lines(expected, darkness(nearest)), 0);
}

TEST_F(PreviewThumbnailsTest, ADrawingPageKeepsItsThinLinesWhenReduced)
{
    const fs::path pdf = testing::fixtures_dir() / "pdf" / "linkrods-sheet.pdf";
    std::vector<model::View> pages = sources::import_pdf(*window->project, pdf, std::vector<int>{0}, NO_PROGRESS, NEVER_CANCEL);
    ASSERT_EQ(pages.size(), 1u);

    // The page framed to its lower-left drawing, as the user frames it, shown in the list.
    const cv::Mat page_pixels = model::composite_background(model::processed(pages[0]), "white");
    const cv::Rect lower_left(0, page_pixels.rows / 2, page_pixels.cols / 2, page_pixels.rows / 2);
    const cv::Rect drawing = model::content_bbox(page_pixels(lower_left)) + lower_left.tl();
    model::View framed = pages[0];
    framed.uid = model::token();
    framed.crop = std::array<double, 4>{double(drawing.x), double(drawing.y), double(drawing.br().x),
                                        double(drawing.br().y)};
    show({framed, pages[0]});
    ASSERT_TRUE(wait_until([&] { return cached_thumbnail(framed).has_value(); }));
    expect_lines_kept(model::composite_background(model::processed(framed), "white"), *cached_thumbnail(framed));
    ASSERT_TRUE(wait_until([&] { return !window->list->item(0)->icon().isNull(); }));

    // The whole page's content picture, which the scale review shows.
    const three_d::ContentInfo info = window->_main_preview->cache->info(pages[0]);
    expect_lines_kept(page_pixels(info.box), info.thumbnail);
}

TEST_F(PreviewThumbnailsTest, AFileRewrittenOnDiskIsReadAgain)
{
    const cv::Mat photo = model::read_image(testing::fixtures_dir() / "photos" / "Landscape_1.jpg").first;
    cv::Mat small;
    cv::resize(photo, small, cv::Size(240, 180), 0, 0, cv::INTER_AREA);
    const model::View view = model::View{.image = window->project->png(small), .source = "Landscape_1.jpg"};
    show({view});
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value() && cached_thumbnail(view); }));
    const cv::Mat before = *cached_thumbnail(view);

    // The same path, new pixels of the same size: the old entries no longer match.
    cv::Mat flipped;
    cv::flip(small, flipped, 1);
    const fs::path rewritten = window->project->png(flipped);
    fs::rename(rewritten, view.image);
    EXPECT_FALSE(cached_thumbnail(view).has_value());
    window->canvas->clear_image();
    window->show_current();
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value() && cached_thumbnail(view); }));
    const cv::Mat after = *cached_thumbnail(view);
    EXPECT_NE(after.data, before.data);
    cv::Mat expected;
    cv::flip(before, expected, 1);
    EXPECT_LT(cv::norm(after, expected, cv::NORM_INF), 40) << "the thumbnail of the new, mirrored pixels";
}

}  // namespace
}  // namespace korvex::window
