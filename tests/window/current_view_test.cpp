// The current view on the canvas, the background preview behind it and the list thumbnails, with real photos.
#include "app/model/backgrounds.h"
#include "app/model/output_size.h"
#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/output/output_render.h"
#include "app/raster/image_palette.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "app/output/view_list.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>

#include "tests/support/gui_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;

using testing::answer_next_box;
using testing::wait_until;
bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Vec4b pixel(const cv::Mat& rgba, int x, int y)
{
    return rgba.at<cv::Vec4b>(y, x);
}

class CurrentViewTest : public ::testing::Test {
protected:
    // Three photographs imported once for the whole suite; windows take copies of the views.
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        photos = new testing::TempDir;
        fixture = new model::Project;
        // Upright copies at a tenth of the pixels keep the background work well inside the waits under load.
        for (const char* name : {"Landscape_1", "Portrait_5", "Landscape_6"}) {
            const cv::Mat upright = model::read_image(testing::fixtures_dir() / "photos" / (std::string(name) + ".jpg")).first;
            const double scale = 480.0 / std::max(upright.cols, upright.rows);
            cv::Mat small;
            cv::resize(upright, small, cv::Size(), scale, scale, cv::INTER_AREA);
            const fs::path copy = *photos / (std::string(name) + ".png");
            fs::copy_file(fixture->png(small), copy);
            fixture->views.push_back(model::import_photo(*fixture, copy));
        }
        // A small picture whose left half is transparent: shows what is flattened and what keeps its alpha.
        cv::Mat half(60, 120, CV_8UC4, cv::Scalar(30, 120, 200, 255));
        half(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(0, 0, 0, 0));
        cut_out = model::View{.image = fixture->png(half), .source = (*photos / "cut.png").string(), .kind = "photo"};
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete photos;
    }

    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override
    {
        window->_main_preview->stop();
        window.reset();
    }

    // Puts `views` into the window's project and makes the view at `current` the current one.
    void load(std::vector<model::View> views, std::size_t current = 0)
    {
        window->project->views = std::move(views);
        const QString uid = QString::fromStdString(window->project->views.at(current).uid);
        window->current_uid = uid;
        // The refresh shows the current view; showing it a second time could find its image already computed by
        // the worker on a busy machine, so it is shown again only when the refresh chose another.
        window->refresh();
        if (window->current_uid != uid) {
            window->current_uid = uid;
            window->show_current();
        }
    }

    QListWidgetItem* item(const std::string& uid) const
    {
        for (int row = 0; row < window->list->count(); ++row)
            if (window->list->item(row)->data(Qt::UserRole).toString() == QString::fromStdString(uid))
                return window->list->item(row);
        return nullptr;
    }

    bool all_thumbnails() const
    {
        for (int row = 0; row < window->list->count(); ++row)
            if (window->list->item(row)->icon().isNull())
                return false;
        return window->list->count() > 0;
    }

    bool idle() const { return window->_main_preview->worker == nullptr && !window->_main_preview->pending; }

    static inline testing::TempDir* photos = nullptr;
    static inline model::Project* fixture = nullptr;
    static inline model::View cut_out;
    std::unique_ptr<MainWindow> window;
};

TEST_F(CurrentViewTest, BlankUntilTheProcessedImageArrivesThenShownAtOnce)
{
    load(fixture->views, 1);
    const model::View& view = *window->active();

    // Nothing cached: the canvas waits, empty and disabled, and the image is asked for in the background.
    EXPECT_FALSE(window->canvas->isEnabled());
    EXPECT_FALSE(window->canvas->base.has_value());
    EXPECT_EQ(window->canvas->item, nullptr);
    EXPECT_FALSE(window->_current_image_size.has_value());
    EXPECT_EQ(window->caption->text(), "预计出图：正在计算…");
    EXPECT_FALSE(idle());
    EXPECT_TRUE(window->info->toPlainText().startsWith("来源：" + QString::fromStdString(view.source) +
                                                       "\n类型：photo\n比例：未核对\n\n"));
    EXPECT_TRUE(window->info->toPlainText().contains("方向、比例及产品状态待核对"));

    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value(); }));
    const cv::Mat processed = model::processed(view);
    EXPECT_TRUE(window->canvas->isEnabled());
    EXPECT_TRUE(same_pixels(*window->canvas->base, processed));
    EXPECT_EQ(window->_current_image_size, QSize(processed.cols, processed.rows));
    EXPECT_EQ(window->canvas->scene()->sceneRect(), QRectF(0, 0, processed.cols, processed.rows));

    // The thumbnails of every view arrive, within 82 × 58 and in proportion.
    ASSERT_TRUE(wait_until([&] { return all_thumbnails(); }));
    for (const model::View& each : window->project->views) {
        const std::optional<cv::Mat> thumb =
            window->_main_preview->cache->thumbnail(each, model::background_for(each, window->project->settings), false);
        ASSERT_TRUE(thumb.has_value());
        const cv::Mat full = model::processed(each);
        EXPECT_TRUE(thumb->cols == 82 || thumb->rows == 58) << thumb->cols << "x" << thumb->rows;
        EXPECT_LE(thumb->cols, 82);
        EXPECT_LE(thumb->rows, 58);
        EXPECT_NEAR(double(thumb->cols) / thumb->rows, double(full.cols) / full.rows, 0.05);
        EXPECT_TRUE(item(each.uid)->data(Qt::UserRole + 1).isValid());
    }

    // The predicted size is the exported size, remembered under the caption key.
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    const std::optional<cv::Size> size = window->_main_preview->cache->caption(
        three_d::caption_key(*window->project, view, window->preview_settings()));
    ASSERT_TRUE(size.has_value());
    const cv::Mat exported = output::preview_image(*window->project, view, window->preview_settings());
    EXPECT_EQ(*size, exported.size());

    // Now everything is cached: shown at once, and no background work is started.
    window->canvas->clear_image();
    window->show_current();
    EXPECT_TRUE(window->canvas->isEnabled());
    EXPECT_TRUE(same_pixels(*window->canvas->base, processed));
    EXPECT_TRUE(idle());
}

TEST_F(CurrentViewTest, SwitchingBetweenTheImportedImageAndTheResult)
{
    model::View turned = fixture->views[0];
    turned.angle = 90;  // the result differs from the imported image
    load({turned});
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value(); }));
    const cv::Mat imported = model::source_image(turned, false);

    // The original while a crop frame is pending: back to pan, the frame gone, the imported pixels shown.
    window->canvas->tool("crop");
    window->canvas->rect = window->canvas->scene()->addRect(QRectF(10, 10, 100, 100));
    window->preview_buttons[true]->click();
    EXPECT_TRUE(window->display_original);
    EXPECT_EQ(window->canvas->mode, "pan");
    EXPECT_EQ(window->canvas->rect, nullptr);
    EXPECT_TRUE(same_pixels(*window->canvas->base, imported));
    EXPECT_EQ(window->_current_image_size, QSize(imported.cols, imported.rows));
    EXPECT_TRUE(window->preview_buttons[true]->isChecked());
    EXPECT_EQ(window->status->text(), "滚轮缩放；按住鼠标中键拖动，可自由移动画面。");
    const QString dimensions = QString::fromStdString(model::dimensions_text({imported.cols, imported.rows}, 300));
    EXPECT_EQ(window->caption->text(), "原图：" + dimensions + "（300 DPI）");
    EXPECT_EQ(window->caption->toolTip(), "原始图片像素；切回处理后图片可查看预计出图尺寸。\n来源：" +
                                              QString::fromStdString(turned.source));

    // A predicted size arriving now is not for this display.
    const QString kept = window->caption->text();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(window->caption->text(), kept);

    // Back to the result: the cached processed image, turned, at once.
    window->set_display(false);
    EXPECT_FALSE(window->display_original);
    EXPECT_TRUE(window->preview_buttons[false]->isChecked());
    EXPECT_EQ(window->_current_image_size, QSize(imported.rows, imported.cols));
    EXPECT_TRUE(window->canvas->isEnabled());
}

TEST_F(CurrentViewTest, BrushToolsShowTheRestorablePixelsUnderTheCurrentAlpha)
{
    model::View view = fixture->views[0];
    view.crop = std::array<double, 4>{50, 25, 350, 225};
    load({view});
    window->canvas->tool("erase");
    window->show_current();

    const model::WorkingPair pair = model::working_pair(view);
    EXPECT_TRUE(window->canvas->isEnabled());
    EXPECT_TRUE(same_pixels(*window->canvas->base, pair.restore));
    cv::Mat alpha;
    cv::extractChannel(pair.current, alpha, 3);
    EXPECT_TRUE(same_pixels(*window->canvas->mask, alpha));
    EXPECT_EQ(window->_current_image_size, QSize(300, 200));

    // A processed image that arrives meanwhile does not replace the brush pair.
    const int revision = window->_main_preview->revision;
    window->_main_preview->receive({revision, "image", view.uid, cv::Mat(5, 5, CV_8UC4, cv::Scalar::all(255))});
    EXPECT_EQ(window->canvas->base->size(), cv::Size(300, 200));
}

TEST_F(CurrentViewTest, StaleAndForeignResultsAreDropped)
{
    load(fixture->views, 0);
    ASSERT_TRUE(wait_until([&] { return all_thumbnails() && idle(); }));
    const std::string first = fixture->views[0].uid;
    const cv::Mat marker(7, 9, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    const qint64 icon = item(first)->icon().cacheKey();
    int revision = window->_main_preview->revision;
    window->_main_preview->receive({revision - 1, "thumbnail", first, marker});
    window->_main_preview->receive({revision, "thumbnail", "no-such-view", marker});
    EXPECT_EQ(item(first)->icon().cacheKey(), icon);

    // The user moves on to a view whose image is not computed yet; only its own, newest result is shown.
    model::View turned = fixture->views[1];
    turned.uid = model::token();
    turned.angle = 180;
    window->project->views.push_back(turned);
    // Chosen before the list is refreshed, which shows it: a second showing could find the image already computed
    // for its thumbnail by then.
    window->current_uid = QString::fromStdString(turned.uid);
    window->refresh();
    revision = window->_main_preview->revision;
    ASSERT_FALSE(window->canvas->base.has_value());
    window->_main_preview->receive({revision - 1, "image", turned.uid, marker});
    window->_main_preview->receive({revision, "image", first, marker});
    EXPECT_FALSE(window->canvas->base.has_value());
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value(); }));
    EXPECT_TRUE(same_pixels(*window->canvas->base, model::processed(turned)));

    // A result of the old project never lands on the newly opened one, even with the present revision.
    window->project = std::make_unique<model::Project>();
    window->project->views = {turned};
    window->canvas->clear_image();
    const int before_open = window->_main_preview->revision;
    window->_main_preview->receive({before_open, "image", turned.uid, marker});
    EXPECT_FALSE(window->canvas->base.has_value());
    // Chosen before the refresh, which shows it: a second showing could find its image already computed.
    window->current_uid = QString::fromStdString(turned.uid);
    window->refresh();
    EXPECT_GT(window->_main_preview->revision, before_open);
    EXPECT_FALSE(window->canvas->base.has_value()) << "a new project starts with an empty cache";
}

TEST_F(CurrentViewTest, ThumbnailsFollowThePixelsAndAreInstalledOnce)
{
    load(fixture->views, 0);
    ASSERT_TRUE(wait_until([&] { return all_thumbnails() && idle(); }));
    model::View& view = window->project->views[2];
    QListWidgetItem* entry = item(view.uid);
    const qint64 shown = entry->icon().cacheKey();

    // Handing the same cached image in again leaves the icon alone.
    const std::optional<cv::Mat> cached =
        window->_main_preview->cache->thumbnail(view, model::background_for(view, window->project->settings), false);
    ASSERT_TRUE(cached.has_value());
    window->install_thumbnail(QString::fromStdString(view.uid), *cached);
    window->update_thumbnail(view);
    EXPECT_EQ(entry->icon().cacheKey(), shown);

    // The same pixels in a new buffer are a new image: installed.
    window->install_thumbnail(QString::fromStdString(view.uid), cached->clone());
    EXPECT_NE(entry->icon().cacheKey(), shown);

    // A crop changes the pixel state: the old icon goes at once, the new one comes from the background.
    view.crop = std::array<double, 4>{0, 0, 200, 100};
    window->update_thumbnail(view);
    EXPECT_TRUE(entry->icon().isNull());
    EXPECT_FALSE(entry->data(Qt::UserRole + 1).isValid());
    window->show_current();
    ASSERT_TRUE(wait_until([&] { return !entry->icon().isNull(); }));
    const std::optional<cv::Mat> cropped =
        window->_main_preview->cache->thumbnail(view, model::background_for(view, window->project->settings), false);
    ASSERT_TRUE(cropped.has_value());
    EXPECT_EQ(cropped->size(), cv::Size(82, 41));

    // A thumbnail for a view that has left the list does nothing.
    window->install_thumbnail("gone", *cropped);
}

TEST_F(CurrentViewTest, BackdropsAndFlatteningByKind)
{
    // A photo exporting on blue keeps its transparency over white on the canvas; its thumbnail is flattened.
    model::View photo = cut_out;
    photo.meta["image_background"] = "blue";
    model::View model_view = cut_out;
    model_view.uid = model::token();
    model_view.kind = "step";
    window->project->settings.step_background = "red";
    load({photo, model_view}, 0);
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value() && all_thumbnails() && idle(); }));
    EXPECT_EQ(pixel(*window->canvas->base, 10, 10)[3], 0);
    EXPECT_EQ(window->canvas->backgroundBrush().color(), QColor(255, 255, 255));
    const std::optional<cv::Mat> thumb = window->_main_preview->cache->thumbnail(photo, "blue", false);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 255));

    // A model view: flattened onto red, on a red backdrop; the imported image keeps its alpha, backdrop still red.
    window->current_uid = QString::fromStdString(model_view.uid);
    window->canvas->clear_image();  // so the wait below sees the model view's picture, not the photo's
    window->show_current();
    ASSERT_TRUE(wait_until([&] { return window->canvas->base.has_value(); }));
    ASSERT_EQ(window->canvas->base->type(), CV_8UC3) << "the canvas keeps the flattened image as given";
    EXPECT_EQ(window->canvas->base->at<cv::Vec3b>(10, 10), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(window->canvas->backgroundBrush().color(), QColor(255, 0, 0));
    window->set_display(true);
    EXPECT_EQ(pixel(*window->canvas->base, 10, 10)[3], 0);
    EXPECT_EQ(window->canvas->backgroundBrush().color(), QColor(255, 0, 0));
}

TEST_F(CurrentViewTest, AnUnreadableImageWarnsAndTheRestStillRuns)
{
    model::View broken = fixture->views[0];
    broken.uid = model::token();
    broken.image = (photos->path() / "missing.png").string();
    window->project->views = {fixture->views[1], broken};
    window->refresh();
    window->current_uid = QString::fromStdString(broken.uid);
    window->status->setText("");

    // The imported image cannot be read: the box, then the thumbnails, controls and request as usual.
    window->display_original = true;
    QString seen;
    answer_next_box(&seen);
    window->show_current();
    EXPECT_TRUE(seen.startsWith("预览失败|")) << seen.toStdString();
    EXPECT_FALSE(idle());
    EXPECT_TRUE(window->preview_buttons[true]->isChecked());

    // The result cannot be computed either: the caption and the status line say so.
    window->set_display(false);
    ASSERT_TRUE(wait_until([&] { return window->caption->text() == "预计出图：暂无法计算，请检查图片内容。"; }));
    EXPECT_FALSE(window->caption->toolTip().isEmpty());
    EXPECT_TRUE(window->status->text().startsWith("预览未完成：")) << window->status->text().toStdString();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(window->canvas->isEnabled());
}

TEST_F(CurrentViewTest, WithoutACurrentViewNothingHappens)
{
    window->project->views = fixture->views;
    window->refresh();
    window->current_uid.reset();
    const QString caption = window->caption->text();
    const int revision = window->_main_preview->revision;
    window->show_current();
    EXPECT_EQ(window->caption->text(), caption);
    EXPECT_EQ(window->_main_preview->revision, revision);
    for (int row = 0; row < window->list->count(); ++row)
        EXPECT_TRUE(window->list->item(row)->icon().isNull());
}

TEST(PreviewBrush, TransparentIsACheckerboardOtherKeysSolid)
{
    const QImage tile = raster::preview_brush("transparent").textureImage();
    ASSERT_EQ(tile.size(), QSize(20, 20));
    EXPECT_EQ(tile.pixelColor(0, 0), QColor("#dce3ed"));
    EXPECT_EQ(tile.pixelColor(15, 15), QColor("#dce3ed"));
    EXPECT_EQ(tile.pixelColor(15, 5), QColor("#fafafa"));
    EXPECT_EQ(tile.pixelColor(5, 15), QColor("#fafafa"));
    EXPECT_EQ(raster::preview_brush("gray").color(), QColor(220, 225, 232));
    EXPECT_EQ(raster::preview_brush("#00ff7F").color(), QColor(0, 255, 127));
    EXPECT_EQ(testing::user_error_of([] { raster::preview_brush("Transparent"); }), "未知背景颜色");
}

}  // namespace
}  // namespace korvex::window
