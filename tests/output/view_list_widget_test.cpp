#include "app/output/view_list.h"

#include "tests/support/gui_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

// The list's own defaults for an item option, as it paints and hit-tests with them.
class Probe : public ViewList {
public:
    void default_option(QStyleOptionViewItem* option) const { initViewItemOption(option); }
};

class ViewListWidget : public ::testing::Test {
protected:
    ViewListWidget()
    {
        list.setIconSize(QSize(72, 50));
        list.resize(260, 400);
        for (const QString& text : {QStringLiteral("主视图"), QStringLiteral("左视图\n产品2"),
                                    QStringLiteral("一个非常非常非常非常非常长的视图名称\n同样非常非常非常非常非常非常非常非常非常长的产品分组")}) {
            auto* item = new QListWidgetItem(text, &list);
            item->setData(Qt::UserRole, QStringLiteral("uid-%1").arg(list.count()));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
            item->setSizeHint(QSize(190, text.contains('\n') ? 66 : 54));
        }
        QObject::connect(&list, &ViewList::renameRequested, [this](const QString& uid) { asked << uid; });
        list.show();
        QApplication::processEvents();
    }
    // The delegate's prepared option and pencil for a row, and the text rectangle the style leaves.
    struct Geometry {
        QStyleOptionViewItem option;
        QRect pencil;
        QRect text;
    };
    Geometry geometry(int row, std::optional<QRect> rect = std::nullopt)
    {
        QStyleOptionViewItem option;
        list.default_option(&option);
        option.rect = rect.value_or(list.visualItemRect(list.item(row)));
        option.widget = &list;
        const auto* delegate = static_cast<ViewNameDelegate*>(list.itemDelegate());
        auto [prepared, pencil] = delegate->layout(option, list.model()->index(row, 0));
        const QRect text = list.style()->subElementRect(QStyle::SE_ItemViewItemText, &prepared, &list);
        return {prepared, pencil, text};
    }
    void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
    }
    QPoint pencil(int row) { return list.rename_rect(list.item(row)).center(); }

    Probe list;
    QStringList asked;
};

TEST_F(ViewListWidget, PencilSitsAtTheTextEndOnTheFirstLine)
{
    const QFontMetrics metrics(list.font());
    const Geometry one = geometry(0);
    EXPECT_EQ(one.pencil.size(), QSize(24, 24));
    EXPECT_EQ(one.pencil.left(), one.text.right() - 25);
    EXPECT_LE(std::abs(one.pencil.center().y() - one.text.center().y()), 1);
    EXPECT_EQ(list.rename_rect(list.item(0)), one.pencil);  // hit-testing and painting agree

    // Two lines: the block is centred, the pencil on its first line, so above the row's middle.
    const Geometry two = geometry(1);
    const int first_line_middle = two.text.center().y() - (metrics.height() + metrics.lineSpacing()) / 2 +
                                  metrics.height() / 2;
    EXPECT_LE(std::abs(two.pencil.center().y() - first_line_middle), 1);
    EXPECT_LT(two.pencil.center().y(), two.text.center().y() - metrics.lineSpacing() / 3);

    // Long lines are each cut clear of the pencil.
    const QStringList lines = geometry(2).option.text.split(QChar::LineSeparator);
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(line), geometry(2).text.width() - 30);
    }
    EXPECT_EQ(geometry(0).option.text, "主视图");

    // A row so narrow that the text room is under 26 pixels puts the pencil at the text's left edge.
    QRect narrow = list.visualItemRect(list.item(0));
    bool reached = false;
    for (int width = narrow.width(); width > 0 && !reached; --width) {
        narrow.setWidth(width);
        const Geometry g = geometry(0, narrow);
        if (g.text.width() < 26) {
            EXPECT_EQ(g.pencil.left(), g.text.left());
            EXPECT_EQ(g.option.text, QString());  // nothing fits in no room
            reached = true;
        }
    }
    EXPECT_TRUE(reached);
}

TEST_F(ViewListWidget, RenameNeedsPressAndReleaseOnTheSamePencil)
{
    list.setCurrentRow(0);
    // Press on a pencil: the row becomes current at once; release there asks once.
    mouse(QEvent::MouseButtonPress, pencil(1));
    EXPECT_EQ(list.currentRow(), 1);
    mouse(QEvent::MouseButtonRelease, pencil(1));
    EXPECT_EQ(asked, QStringList{"uid-2"});

    // Sliding off, or onto another view's pencil, cancels without a drag or a check toggle.
    mouse(QEvent::MouseButtonPress, pencil(0));
    mouse(QEvent::MouseMove, pencil(2));
    mouse(QEvent::MouseButtonRelease, pencil(2));
    mouse(QEvent::MouseButtonPress, pencil(1));
    mouse(QEvent::MouseButtonRelease, list.visualItemRect(list.item(2)).center());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(list.currentRow(), 1);
    for (int row = 0; row < list.count(); ++row)
        EXPECT_EQ(list.item(row)->checkState(), Qt::Checked);

    // Another button is the list's own business.
    mouse(QEvent::MouseButtonPress, pencil(2), Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, pencil(2), Qt::RightButton);
    EXPECT_EQ(asked.size(), 1);

    // F2 asks for the current row wherever the pointer is; without one it does nothing.
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    list.setCurrentRow(0);
    QApplication::sendEvent(&list, &f2);
    EXPECT_EQ(asked, (QStringList{"uid-2", "uid-1"}));
    list.setCurrentItem(nullptr);
    QApplication::sendEvent(&list, &f2);
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(ViewListWidget, PointerOverPencilShowsTheHand)
{
    mouse(QEvent::MouseMove, pencil(0));
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::PointingHandCursor);
    mouse(QEvent::MouseMove, list.visualItemRect(list.item(0)).topLeft() + QPoint(30, 10));
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::ArrowCursor);
}

// How many pixels of the pencil square are close to the theme's blue.
int blue_pixels(ViewList& list)
{
    const QImage shot = list.viewport()->grab().toImage();
    const QRect square = list.rename_rect(list.item(0));
    const qreal ratio = shot.devicePixelRatio();
    int count = 0;
    for (int y = int(square.top() * ratio); y <= int(square.bottom() * ratio); ++y)
        for (int x = int(square.left() * ratio); x <= int(square.right() * ratio); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.blue() > 150 && c.red() < 100 && c.green() < 140;
        }
    return count;
}

TEST_F(ViewListWidget, DisabledListShowsTheMutedPencil)
{
    EXPECT_GT(blue_pixels(list), 5);
    list.setEnabled(false);
    EXPECT_EQ(blue_pixels(list), 0);
}

}  // namespace
}  // namespace korvex::output
