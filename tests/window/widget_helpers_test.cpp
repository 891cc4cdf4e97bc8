/*
 * Checks the widget builders of korvex::window: the conversion from cv::Mat to QPixmap, the styled
 * button and label, the line-width combo, and the CAD import dialog that carries such a combo. The
 * pixmap tests build matrices of one known colour and read a single corner pixel back. The widget
 * tests keep parentless widgets in std::unique_ptr, since no parent would delete them, and read
 * style flags as dynamic properties. The two combo tests change one instance and then look at a
 * second, to show that a choice does not leak between them.
 */
#include "app/sources/cad_import_ui.h"
#include "app/window/widget_helpers.h"

#include "tests/support/gui_support.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace korvex::window {
namespace {

// The top-left pixel of a pixmap as RGBA.
QColor corner(const QPixmap& shown)
{
    // Converting to RGBA8888 yields plain, unpremultiplied channels whatever format the pixmap's
    // image has. One pixel is enough because the images under test are filled with a single
    // colour.
    return shown.toImage().convertToFormat(QImage::Format_RGBA8888).pixelColor(0, 0);
}

TEST(WidgetHelpers, PixmapReducesEveryPixelModeToEightBitRgba)
{
    struct Case {
        const char* name;
        cv::Mat image;
        QColor expected;
    };
    // Expected values follow from the depth. 16-bit channels divide by 257, so 257 * 200 = 51400
    // becomes 200 and 65535 becomes 255. Floats scale by 255, so 0.5 gives 127.5, rounded to 128,
    // and 2.0 is clamped to 255.
    const Case cases[] = {
        {"grey", cv::Mat(3, 5, CV_8UC1, cv::Scalar(90)), QColor(90, 90, 90, 255)},
        {"grey and alpha", cv::Mat(3, 5, CV_8UC2, cv::Scalar(90, 40)), QColor(90, 90, 90, 40)},
        {"rgb", cv::Mat(3, 5, CV_8UC3, cv::Scalar(10, 20, 30)), QColor(10, 20, 30, 255)},
        {"rgba", cv::Mat(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 0)), QColor(10, 20, 30, 0)},
        {"16-bit grey", cv::Mat(3, 5, CV_16UC1, cv::Scalar(65535)), QColor(255, 255, 255, 255)},
        {"16-bit rgba", cv::Mat(3, 5, CV_16UC4, cv::Scalar(257 * 10, 257 * 200, 0, 257 * 128)),
         QColor(10, 200, 0, 128)},
        {"float rgb from 0 to 1", cv::Mat(3, 5, CV_32FC3, cv::Scalar(0.0, 0.5, 2.0)), QColor(0, 128, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPixmap shown = pixmap(c.image);
        // cv::Mat takes rows first and QSize takes width first, so 3 rows of 5 columns must come
        // out as 5 by 3.
        EXPECT_EQ(shown.size(), QSize(5, 3));
        const QColor seen = corner(shown);
        // Pixmaps keep translucent colour premultiplied: exact alpha, colour to within rounding; none under
        // full transparency.
        EXPECT_EQ(seen.alpha(), c.expected.alpha());
        if (c.expected.alpha() == 255) {
            EXPECT_EQ(seen, c.expected);
        } else if (c.expected.alpha() > 0) {
            EXPECT_NEAR(seen.red(), c.expected.red(), 2);
            EXPECT_NEAR(seen.green(), c.expected.green(), 2);
            EXPECT_NEAR(seen.blue(), c.expected.blue(), 2);
        }
    }
}

TEST(WidgetHelpers, PixmapOwnsItsPixels)
{
    cv::Mat image(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    // Each row of the view is 8 bytes long but starts 16 bytes after the one before, so the
    // conversion has to honour the row step.
    const QPixmap shown = pixmap(image(cv::Rect(1, 1, 2, 2)));  // a view with gaps between its rows
    // Overwriting the shared pixels exposes a pixmap that still points at them: its corner would
    // read 200 instead of 1, 2, 3.
    image.setTo(cv::Scalar(200, 200, 200, 255));
    image.release();
    EXPECT_EQ(shown.size(), QSize(2, 2));
    EXPECT_EQ(corner(shown), QColor(1, 2, 3, 255));
}

TEST(WidgetHelpers, ButtonAndLabelAlwaysCarryTheirFlags)
{
    std::unique_ptr<QPushButton> plain(button("全选"));
    EXPECT_EQ(plain->text(), "全选");
    // toBool() is also false for a property that was never set, so isValid() is what proves the
    // flag is there.
    ASSERT_TRUE(plain->property("primary").isValid());
    EXPECT_FALSE(plain->property("primary").toBool());
    plain->click();  // nothing connected, nothing happens

    int clicks = 0;
    std::unique_ptr<QPushButton> primary(button("导出", [&] { ++clicks; }, true));
    EXPECT_TRUE(primary->property("primary").toBool());
    primary->click();
    EXPECT_EQ(clicks, 1);

    std::unique_ptr<QLabel> text(label("说明"));
    EXPECT_TRUE(text->wordWrap());
    ASSERT_TRUE(text->property("muted").isValid());
    EXPECT_FALSE(text->property("muted").toBool());
    std::unique_ptr<QLabel> muted(label("说明", true));
    EXPECT_TRUE(muted->property("muted").toBool());
}

TEST(WidgetHelpers, EachLineWidthComboStartsAtTheUniformPreset)
{
    std::unique_ptr<QComboBox> first(cad_width_combo());
    std::unique_ptr<QComboBox> second(cad_width_combo());
    ASSERT_EQ(first->count(), 6);
    const char* const keys[] = {"uniform_005", "very_thin", "thin", "default", "thick", "very_thick"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(first->itemData(i).toString(), keys[i]);
    EXPECT_EQ(first->currentText(), "统一 0.05 mm（默认）");
    first->setCurrentIndex(first->findText("原图线宽（100%）"));
    EXPECT_EQ(first->currentData().toString(), "default");
    EXPECT_EQ(second->currentData().toString(), "uniform_005");
}

TEST(WidgetHelpers, EveryCadImportDialogGetsAFreshLineWidthCombo)
{
    const model::Json info = {{"layouts", {"Model"}},
                              {"layers", {"0"}},
                              {"units", 4},
                              {"entities", 1},
                              {"entity_types", {"LINE"}},
                              {"layout_stats", {{"Model", {{"entities", 1}, {"layers", {{"0", 1}}}}}}},
                              {"diagnostics", model::Json::array()},
                              {"source_name", "a.dxf"},
                              {"conversion_warnings", model::Json::array()}};
    QWidget parent;
    // This dialog is a child of the stack widget and is deleted with it; the second one has no
    // parent and needs the unique_ptr.
    sources::CadImportDialog* first = cad_import_dialog(info, &parent);
    EXPECT_EQ(first->parent(), &parent);
    EXPECT_FALSE(first->isVisible());
    auto* first_widths = qobject_cast<QComboBox*>(first->line_width);
    ASSERT_NE(first_widths, nullptr);
    EXPECT_EQ(first_widths->currentData().toString(), "uniform_005");
    first_widths->setCurrentIndex(first_widths->findData("thick"));

    std::unique_ptr<sources::CadImportDialog> second(cad_import_dialog(info));
    auto* second_widths = qobject_cast<QComboBox*>(second->line_width);
    ASSERT_NE(second_widths, nullptr);
    EXPECT_EQ(second_widths->currentData().toString(), "uniform_005");
    EXPECT_EQ(second_widths->count(), 6);
    EXPECT_EQ(second_widths->toolTip(), first_widths->toolTip());
}

}  // namespace
}  // namespace korvex::window
