/*
 * Checks how a row's pixel size and resolution become two lines of text, and how those lines are
 * painted. The first test calls dimension_lines with bare values. The second runs the delegate's
 * paint on an off-screen image and searches the pixels for the theme's colours, so no window has
 * to be shown.
 */
#include "app/corrections/dimension_delegate.h"

#include "app/shell/look/ui_style.h"

#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <limits>

namespace korvex::corrections {
namespace {

TEST(DimensionLines, PixelsOverMillimetresRoundedToTwoPlaces)
{
    using Lines = std::optional<std::pair<QString, QString>>;
    struct Case {
        QVariantList value;
        Lines lines;
    };
    // Millimetres are pixels / resolution × 25.4: 1500 / 300 × 25.4 = 127.00 and 1000 / 300 × 25.4
    // = 84.67. A zero, negative or infinite resolution, a missing third entry or text in place of
    // a number gives no lines at all.
    const std::vector<Case> cases{
        {{1500, 1000, 300}, std::pair{QString("1500 × 1000 像素"), QString("127.00 × 84.67 mm")}},
        {{800, 600, 96}, std::pair{QString("800 × 600 像素"), QString("211.67 × 158.75 mm")}},
        {{800, 600, 0}, std::nullopt},
        {{800, 600, -72}, std::nullopt},
        {{800, 600, std::numeric_limits<double>::infinity()}, std::nullopt},
        {{800, 600}, std::nullopt},
        {{"a", 600, 96}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dimension_lines(c.value), c.lines) << c.value.size();
}

// Paints a size row and a plain row onto an image: the size row draws both colours, the plain row its text.
TEST(DimensionDelegatePaint, DrawsTwoLinesInThemeColoursOrFallsBack)
{
    QListWidget list;
    DimensionDelegate delegate;
    list.setItemDelegate(&delegate);
    auto* sized = new QListWidgetItem(&list);
    sized->setData(Qt::UserRole, QVariantList{1500, 1000, 300});
    auto* plain = new QListWidgetItem("普通行", &list);

    // The painter is ended before the image is returned, because a QImage must not be handed on
    // while it is being painted.
    const auto render = [&](QListWidgetItem* item) {
        QImage image(220, 44, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&list);
        option.rect = image.rect();
        option.widget = &list;
        delegate.paint(&painter, option, list.model()->index(list.row(item), 0));
        painter.end();
        return image;
    };
    // A summed channel difference below 24 leaves room for smoothed glyph edges; `bottom` is
    // exclusive.
    const auto has_colour_near = [](const QImage& image, const QColor& colour, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) < 24)
                    return true;
            }
        return false;
    };
    const QImage two_lines = render(sized);
    // The first line must stay in rows 0 to 22 and the second below them.
    EXPECT_TRUE(has_colour_near(two_lines, shell::COLORS.color("text"), 0, 23));
    EXPECT_TRUE(has_colour_near(two_lines, shell::COLORS.color("muted"), 23, 44));
    EXPECT_FALSE(has_colour_near(two_lines, shell::COLORS.color("text"), 24, 44));
    EXPECT_NE(render(plain), QImage(220, 44, QImage::Format_ARGB32));
}

}  // namespace
}  // namespace korvex::corrections
