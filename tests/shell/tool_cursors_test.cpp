/*
 * Follows a tool cursor from its SVG source to the finished QCursor: the paper tile is cut from
 * the art, the drawing is rendered for a pixel ratio, and the result is cached by name and ratio.
 * The first two tests look at SVG text, the later ones at the pixmap and hot spot. The cache is
 * not reset between tests, so the eviction test uses ratios of 3 and above, which no other test
 * here asks for.
 */
#include "app/shell/tool_cursors.h"

#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::shell {
namespace {

// Two of the five rectangles are real tiles, one at the top level and one inside the group. The
// other three each differ in one respect: the spelling of rx, the fill, or the namespace.
const QByteArray TILED = R"SVG(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<rect x="3" y="3" width="18" height="18" rx="2" fill="url(#paper)"/>
<g><rect x="3" y="3" width="18" height="18" rx="2" fill="url(#paper)"/><rect x="3" y="3" width="18" height="18" rx="2.0" fill="url(#paper)"/></g>
<rect x="3" y="3" width="18" height="18" rx="2" fill="#fff"/>
<other:rect xmlns:other="urn:other" x="3" y="3" width="18" height="18" rx="2" fill="url(#paper)"/>
<circle cx="12" cy="12" r="4"/></svg>)SVG";

TEST(ToolCursorTest, PaperTilesGoAtAnyDepthAndNothingElse)
{
    const QString art = QString::fromUtf8(without_paper_tile(TILED));
    // Four rectangles name the paper fill and two are removed, which leaves 2. Attributes are
    // therefore compared as text, since 2.0 and 2 are equal as numbers.
    EXPECT_EQ(art.count(QStringLiteral("url(#paper)")), 2);  // rx "2.0" and the other namespace stay
    EXPECT_TRUE(art.contains(QStringLiteral("rx=\"2.0\"")));
    EXPECT_TRUE(art.contains(QStringLiteral("fill=\"#fff\"")));
    EXPECT_TRUE(art.contains(QStringLiteral("<circle")));
    EXPECT_TRUE(art.contains(QStringLiteral("<g>")) || art.contains(QStringLiteral("<g/>")));
    // The rect is never closed, so the XML cannot be parsed, and that surfaces as a UserError.
    EXPECT_THROW(without_paper_tile("<svg><rect></svg>"), UserError);
}

TEST(ToolCursorTest, ShippedArtHasItsTileTakenOut)
{
    for (const CursorSpec& recipe : SPECS) {
        SCOPED_TRACE(recipe.name);
        const QString art = QString::fromUtf8(_cursor_art(QString::fromLatin1(recipe.name)));
        EXPECT_FALSE(art.contains(QStringLiteral("fill=\"url(#paper)\"")));
        // Guards against a removal that takes the drawing out along with the tile.
        EXPECT_TRUE(art.contains(QStringLiteral("<path")));
    }
}

TEST(ToolCursorTest, PixmapFollowsTheRatioAndKeepsTheHotSpot)
{
    struct Case { double dpr; int side; double ratio; };
    // Ratios below 1 and NaN fall back to 1. Otherwise the side is 30 times the ratio with halves
    // going to the even number: 1.25 gives 37.5 and 38, while 1.75 gives 52.5 and 52.
    const Case cases[] = {{1.0, 30, 1.0}, {0.5, 30, 1.0}, {0.0, 30, 1.0}, {-2.0, 30, 1.0},
                          {std::numeric_limits<double>::quiet_NaN(), 30, 1.0},
                          {1.5, 45, 1.5}, {2.0, 60, 2.0}, {1.25, 38, 1.25}, {1.75, 52, 1.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpr);
        const QCursor cursor = tool_cursor(QStringLiteral("pen-tool"), c.dpr);
        EXPECT_EQ(cursor.pixmap().size(), QSize(c.side, c.side));
        EXPECT_DOUBLE_EQ(cursor.pixmap().devicePixelRatio(), c.ratio);
        // The hot spot is in logical pixels, so it must not grow with the pixmap.
        EXPECT_EQ(cursor.hotSpot(), QPoint(4, 27));
    }
    EXPECT_EQ(tool_cursor(QStringLiteral("clone-stamp")).hotSpot(), QPoint(15, 25));
}

TEST(ToolCursorTest, DrawingIsRingedByWhiteAndKeepsItsColour)
{
    const QImage image = tool_cursor(QStringLiteral("eyedropper"), 2.0).pixmap().toImage();
    int white = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Skips the soft, partly transparent edge pixels, whose colours are blends.
            if (colour.alpha() < 250)
                continue;
            white += colour == QColor(Qt::white);
            // rgb() leaves the alpha out, so a blue pixel of alpha 250 still counts; the white
            // comparison above includes alpha.
            blue += colour.rgb() == QColor(QStringLiteral("#1F5FBF")).rgb();
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(blue, 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(ToolCursorTest, CacheAnswersRepeatsAndForgetsTheLeastRecentlyUsed)
{
    const QCursor first = tool_cursor(QStringLiteral("color-cover"), 3.0);
    EXPECT_EQ(tool_cursor(QStringLiteral("color-cover"), 3.0).pixmap().cacheKey(), first.pixmap().cacheKey());
    // Ratios 4.00 to 4.31 add 32 entries, which must push out the older one, so the cache holds at
    // most 32.
    for (int i = 0; i < 32; ++i)
        tool_cursor(QStringLiteral("eyedropper"), 4.0 + i * 0.01);
    // The first cursor still holds its pixmap, so a different key means the cursor was drawn
    // again.
    EXPECT_NE(tool_cursor(QStringLiteral("color-cover"), 3.0).pixmap().cacheKey(), first.pixmap().cacheKey());
    try {
        tool_cursor(QStringLiteral("brush"));
        FAIL();
    } catch (const ProgrammingError& error) {
        EXPECT_STREQ(error.what(), "Unknown tool cursor");
    }
}

}  // namespace
}  // namespace korvex::shell
