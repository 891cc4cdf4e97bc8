// The colour selector with its custom and eyedropper entries, the backdrop brush, and the eyedropper dialog:
// which clicks give a colour, which are risky, and that real clicks read the stored pixel.
#include "app/raster/color_sample_ui.h"

#include "app/model/image_codec.h"
#include "app/raster/image_palette.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::raster {
namespace {

using testing::on_next_modal;

QStringList labels(const ColorSelector& selector)
{
    QStringList out;
    for (int i = 0; i < selector.combo->count(); ++i)
        out << selector.combo->itemText(i);
    return out;
}

void pick(ColorSelector& selector, const QString& data)
{
    const int index = selector.combo->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    selector.combo->setCurrentIndex(index);
    emit selector.combo->activated(index);
}

TEST(ColorSelector, EntriesFollowTheOptions)
{
    ColorSelector plain;
    EXPECT_EQ(labels(plain), (QStringList{"白色", "黑色", "红色", "蓝色", "黄色", "灰色", "透明底", "自定义颜色…"}));
    EXPECT_EQ(plain.value(), "white");
    EXPECT_EQ(plain.combo->currentData().toString(), "white");

    ColorSelector exporting({.user_activation = true, .allow_transparent = false, .pixel_sampling = true});
    EXPECT_EQ(labels(exporting), (QStringList{"白色", "黑色", "红色", "蓝色", "黄色", "灰色", "自定义颜色…", "吸管取色…"}));

    // Keys not offered are appended at the very end, silently, once.
    int reports = 0;
    QObject::connect(&exporting, &ColorSelector::changed, [&] { ++reports; });
    exporting.set_value("#00ff7f");
    exporting.set_value("#00ff7f");
    exporting.set_value("transparent");
    EXPECT_EQ(labels(exporting).mid(8), (QStringList{"#00FF7F", "TRANSPARENT"}));
    EXPECT_EQ(exporting.value(), "transparent");
    EXPECT_EQ(exporting.combo->currentText(), "TRANSPARENT");
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(testing::user_error_of([&] { exporting.set_value("Red"); }), "未知背景颜色");
}

TEST(ColorSelector, PicksCustomColoursAndSamples)
{
    ColorSelector selector({.user_activation = true, .allow_transparent = false, .pixel_sampling = true});
    std::vector<QString> changes;
    int samples = 0;
    QObject::connect(&selector, &ColorSelector::changed, [&](const QString& key) { changes.push_back(key); });
    QObject::connect(&selector, &ColorSelector::sample_requested, [&] { ++samples; });

    pick(selector, "red");
    pick(selector, "red");  // picking the same entry again counts with user activation
    EXPECT_EQ(changes, (std::vector<QString>{"red", "red"}));

    // The eyedropper entry asks the owner and returns to the colour in force.
    pick(selector, "sample");
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(selector.combo->currentData().toString(), "red");
    EXPECT_EQ(changes.size(), 2u);

    // A cancelled colour dialog changes nothing; an accepted one becomes its own lower-case entry.
    QColor opened;
    on_next_modal<QColorDialog>([&](QColorDialog* d) {
        opened = d->currentColor();
        d->reject();
    });
    pick(selector, "custom");
    EXPECT_EQ(opened, QColor(255, 0, 0));
    EXPECT_EQ(selector.value(), "red");
    EXPECT_EQ(changes.size(), 2u);
    on_next_modal<QColorDialog>([](QColorDialog* d) {
        d->setCurrentColor(QColor(255, 255, 255));
        d->accept();
    });
    pick(selector, "custom");
    EXPECT_EQ(changes.back(), "#ffffff");  // a table colour picked here is still a hex entry
    EXPECT_EQ(selector.combo->currentText(), "#FFFFFF");
    EXPECT_EQ(selector.combo->currentData().toString(), "#ffffff");

    // Without user activation only a change of entry reports, and the dialog opens on white for "transparent".
    ColorSelector preview;
    std::vector<QString> seen;
    QObject::connect(&preview, &ColorSelector::changed, [&](const QString& key) { seen.push_back(key); });
    preview.combo->setCurrentIndex(preview.combo->findData("transparent"));
    emit preview.combo->activated(preview.combo->currentIndex());
    EXPECT_EQ(seen, std::vector<QString>{"transparent"});
    on_next_modal<QColorDialog>([&](QColorDialog* d) {
        opened = d->currentColor();
        d->reject();
    });
    preview.combo->setCurrentIndex(preview.combo->findData("custom"));
    EXPECT_EQ(opened, QColor(Qt::white));
    EXPECT_EQ(preview.value(), "transparent");
}

TEST(PreviewBrush, SolidColoursAndChecker)
{
    EXPECT_EQ(preview_brush("gray").color(), QColor(220, 225, 232));
    EXPECT_EQ(preview_brush("#00ff7F").color(), QColor(0, 255, 127));
    const QImage tile = preview_brush("transparent").textureImage();
    ASSERT_EQ(tile.size(), QSize(20, 20));
    EXPECT_EQ(tile.pixelColor(2, 2), QColor("#dce3ed"));
    EXPECT_EQ(tile.pixelColor(15, 15), QColor("#dce3ed"));
    EXPECT_EQ(tile.pixelColor(15, 2), QColor("#fafafa"));
    EXPECT_EQ(tile.pixelColor(2, 15), QColor("#fafafa"));
    EXPECT_EQ(testing::user_error_of([] { preview_brush("Transparent"); }), "未知背景颜色");
}

// ---- eyedropper -------------------------------------------------------------------------------------------

// A 1000 x 600 light backdrop (250, 250, 250) with a product block in the middle, a half-transparent edge pixel,
// a red neighbour near the top edge and a transparent pixel of another stored colour near the left edge.
cv::Mat backdrop()
{
    cv::Mat im(600, 1000, CV_8UC4, cv::Scalar(250, 250, 250, 255));
    im(cv::Rect(300, 200, 400, 200)).setTo(cv::Scalar(30, 90, 160, 255));
    im.at<cv::Vec4b>(300, 999) = {250, 250, 250, 254};
    im.at<cv::Vec4b>(1, 501) = {250, 237, 250, 255};  // 13 levels off
    im.at<cv::Vec4b>(1, 521) = {250, 238, 250, 255};  // 12 levels off
    im.at<cv::Vec4b>(300, 3) = {10, 10, 10, 0};
    return im;
}

TEST(ColorSampleDialog, WhichClicksGiveAColour)
{
    ColorSampleDialog dialog(backdrop());
    struct Case {
        const char* name;
        QPointF point;
        std::optional<QString> key;
        bool risky;
    };
    const Case cases[] = {
        {"left of the picture", {-0.2, 5.7}, std::nullopt, false},
        {"last column", {999.9, 10.5}, "#fafafa", false},
        {"past the last column", {1000.0, 10.5}, std::nullopt, false},
        {"alpha 254", {999.5, 300.5}, std::nullopt, false},
        {"border distance 48", {48.5, 300.5}, "#fafafa", false},
        {"border distance 49", {49.5, 300.5}, "#fafafa", true},
        {"corner", {0.5, 0.5}, "#fafafa", false},
        {"channel range 13", {500.5, 1.5}, "#fafafa", true},
        {"channel range 12", {520.5, 1.5}, "#fafafa", false},
        {"next to a transparent pixel of another colour", {2.5, 300.5}, "#fafafa", true},
        {"product", {500.5, 300.5}, "#1e5aa0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.sample(c.point);
        EXPECT_EQ(dialog.key, c.key);
        EXPECT_EQ(dialog.sampling_risk, c.risky);
        EXPECT_EQ(dialog.confirm_background->isVisibleTo(&dialog), c.risky);
        EXPECT_FALSE(dialog.confirm_background->isChecked());
        EXPECT_EQ(dialog.apply_button->isEnabled(), c.key && !c.risky);
        if (c.key) {
            EXPECT_EQ(dialog.value_label->text(), "候选底色：" + c.key->toUpper());
            EXPECT_EQ(dialog.swatch->toolTip(), c.key->toUpper());
        } else {
            EXPECT_EQ(dialog.value_label->text(), "候选底色：无有效采样");
            EXPECT_EQ(dialog.feedback->text(), "请在图像的不透明区域内取色，不能采样图像外部或透明边缘。");
            EXPECT_FALSE(dialog.swatch->autoFillBackground());
        }
    }
    EXPECT_EQ(dialog.feedback->text(),
              "候选底色 #1E5AA0 · 像素 (500, 300)。采样位置可能包含产品或杂色，请重新取底色，或明确确认。");
}

TEST(ColorSampleDialog, RiskySamplesNeedTheConfirmation)
{
    ColorSampleDialog dialog(backdrop());
    dialog.accept();  // nothing sampled: stays open
    EXPECT_EQ(dialog.result(), 0);

    dialog.sample({500.5, 300.5});
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
    dialog.confirm_background->setChecked(true);
    EXPECT_TRUE(dialog.apply_button->isEnabled());

    // A new click starts from a clear state: the confirmation is taken back.
    dialog.sample({10.5, 10.5});
    EXPECT_FALSE(dialog.confirm_background->isChecked());
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    EXPECT_EQ(dialog.feedback->text(), "候选底色 #FAFAFA · 像素 (10, 10)。确认后同步本项目全部二维视图。");
    dialog.apply_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.key, "#fafafa");
}

TEST(ColorSampleDialog, ClicksReadTheStoredPixelOfARealPhoto)
{
    const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_3.jpg");
    ColorSampleDialog dialog(photo);
    dialog.resize(1000, 700);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.canvas->fit();
    // Pixels near the corners and the middle, clicked through the fitted, smoothed view.
    const cv::Point pixels[] = {{5, 5}, {photo.cols / 2, photo.rows / 2}, {photo.cols - 8, photo.rows - 8}};
    for (const cv::Point& p : pixels) {
        const QPoint at = dialog.canvas->mapFromScene(QPointF(p.x + 0.5, p.y + 0.5));
        const QPointF back = dialog.canvas->mapToScene(at);
        const cv::Point expected(int(std::floor(back.x())), int(std::floor(back.y())));
        QTest::mouseClick(dialog.canvas->viewport(), Qt::LeftButton, {}, at);
        const cv::Vec4b stored = photo.at<cv::Vec4b>(expected.y, expected.x);
        ASSERT_TRUE(dialog.key);
        EXPECT_EQ(*dialog.key,
                  QString("#%1%2%3").arg(stored[0], 2, 16, QChar('0')).arg(stored[1], 2, 16, QChar('0')).arg(stored[2], 2, 16, QChar('0')));
    }
    // A click on the grey workspace outside the picture gives no colour.
    QTest::mouseClick(dialog.canvas->viewport(), Qt::LeftButton, {}, dialog.canvas->mapFromScene(QPointF(-20, -20)));
    EXPECT_FALSE(dialog.key);
}

}  // namespace
}  // namespace korvex::raster
