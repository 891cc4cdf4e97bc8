/*
 * Builds help dialogs from Markdown manuals and checks what a reader would see: the contents tree,
 * the cursor in the text, the search counter, the highlights and the picture sizes. Tests that
 * need particular contents write a manual into a temporary folder and pass its path to the
 * constructor, which has loaded it by the time it returns. They then call the dialog's methods,
 * click its buttons or type into its search box. The dialog reacts within the triggering call, so
 * the checks can follow directly without running an event loop.
 */
#include "app/shell/help_ui.h"

#include "app/shell/theme.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace korvex::shell {
namespace {

using korvex::testing::TempDir;

// The file name is fixed, so a second call with the same folder replaces the first manual. A test
// may do this once it has finished checking the earlier dialog.
std::filesystem::path write_manual(const TempDir& dir, const QString& markdown)
{
    const std::filesystem::path path = dir / "使用说明.md";
    korvex::testing::write_text(path, markdown.toStdString());
    return path;
}

// Produces a title, one level-3 heading ahead of any chapter, then `count` level-2 chapters. With
// sections, each chapter also gets one level-3 and one level-4 heading, so chapters(8, true) has 8
// chapters and 8 sections below them, plus headings the contents must leave out.
QString chapters(int count, bool with_sections = false)
{
    QString markdown = QStringLiteral("# 使用说明\n\n### 前言小节\n\n前言。\n\n");
    for (int i = 1; i <= count; ++i) {
        markdown += QStringLiteral("## 第%1章\n\n正文 Alpha %1。\n\n").arg(i);
        if (with_sections)
            markdown += QStringLiteral("### 第%1节\n\n细节。\n\n#### 更细\n\n").arg(i);
    }
    return markdown;
}

// The index must exist: topLevelItem gives null beyond the last group, and the callers dereference
// the result directly.
QTreeWidgetItem* group(HelpDialog& dialog, int index)
{
    return dialog.toc->topLevelItem(index);
}

TEST(HelpDialogTest, MissingManualShowsTheBuiltInOne)
{
    TempDir dir;
    HelpDialog dialog(nullptr, dir / "使用说明.md");
    EXPECT_EQ(dialog.objectName(), "helpDialog");
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(dialog.isModal());
    // The path was never created. A missing file makes the constructor fall back to its own text,
    // while a file that exists but cannot be used throws, as the next two tests require.
    EXPECT_TRUE(dialog.text->toPlainText().contains(QStringLiteral("选择资料、提取视图、核对并导出。")));
    ASSERT_EQ(dialog.toc->topLevelItemCount(), 2);
    EXPECT_EQ(group(dialog, 0)->text(0), QStringLiteral("快速上手"));
    EXPECT_FALSE(group(dialog, 0)->flags().testFlag(Qt::ItemIsSelectable));
    ASSERT_EQ(group(dialog, 0)->childCount(), 1);
    EXPECT_EQ(group(dialog, 0)->child(0)->text(0), QStringLiteral("快速上手"));
    // Equal cache keys mean both sides share one icon, so this relies on icon() handing out the
    // same icon for the same name and colour.
    EXPECT_EQ(group(dialog, 0)->child(0)->icon(0).cacheKey(),
              icon(QStringLiteral("gui-panel"), QStringLiteral("blue")).cacheKey());
    EXPECT_EQ(group(dialog, 1)->childCount(), 0);
    // The group row cannot be selected, so the initial current item is the first chapter inside
    // it.
    EXPECT_EQ(dialog.toc->currentItem(), group(dialog, 0)->child(0));
}

TEST(HelpDialogTest, ManualThatIsNotUtf8IsAnError)
{
    TempDir dir;
    const std::filesystem::path path = dir / "使用说明.md";
    // The bytes 0xff and 0xfe cannot occur anywhere in UTF-8, so strict decoding has to fail on
    // them.
    korvex::testing::write_text(path, "# \xff\xfe bad\n");
    EXPECT_THROW(HelpDialog(nullptr, path), UserError);
}

TEST(HelpDialogTest, UnreadableManualNamesTheRealCause)
{
    TempDir dir;
    const std::filesystem::path path = dir / "使用说明.md";
    std::filesystem::create_directory(path);  // exists, yet cannot be read, whoever runs the test
    const std::string message = korvex::testing::user_error_of([&] { HelpDialog(nullptr, path); });
    // Reading a directory fails with EISDIR. Comparing with strerror instead of a fixed sentence
    // keeps the check independent of the system's wording.
    EXPECT_NE(message.find(std::strerror(EISDIR)), std::string::npos) << message;
}

TEST(HelpDialogTest, PicturesWithoutAlternativeTextGetOne)
{
    // Only an empty alternative text directly describing an inline picture is filled in. Blanks
    // before the parenthesis are kept, an existing text stays, and the reference form with a
    // second pair of brackets is left alone.
    EXPECT_EQ(prepared_manual(QStringLiteral("![](images/a.png)")), QStringLiteral("![提示图](images/a.png)"));
    EXPECT_EQ(prepared_manual(QStringLiteral("![]  (a.png)")), QStringLiteral("![提示图]  (a.png)"));
    EXPECT_EQ(prepared_manual(QStringLiteral("![图](a.png)")), QStringLiteral("![图](a.png)"));
    EXPECT_EQ(prepared_manual(QStringLiteral("![][ref]")), QStringLiteral("![][ref]"));
}

TEST(HelpDialogTest, ContentsGroupChaptersAndSections)
{
    TempDir dir;
    HelpDialog eight(nullptr, write_manual(dir, chapters(8, true)));
    // The first group takes chapters 1 to 6 and the second starts with chapter 7, so 8 chapters
    // split into 6 and 2.
    EXPECT_EQ(group(eight, 0)->childCount(), 6);
    EXPECT_EQ(group(eight, 1)->childCount(), 2);
    EXPECT_EQ(group(eight, 1)->child(0)->text(0), QStringLiteral("第7章"));
    EXPECT_EQ(group(eight, 0)->child(0)->childCount(), 1);  // level 3 listed, level 4 never
    EXPECT_EQ(eight._headings.size(), 16u);                 // the level-3 heading before chapter 1 is not listed
    EXPECT_TRUE(group(eight, 0)->child(0)->child(0)->icon(0).isNull());

    HelpDialog twelve(nullptr, write_manual(dir, chapters(12)));
    const qint64 clock = icon(QStringLiteral("clock"), QStringLiteral("blue")).cacheKey();
    // Of twelve chapters, 7 to 12 fall into the second group, so children 3 to 5 are chapters 10
    // to 12. They share the clock icon, while child 2, chapter 9, still has a different one.
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(group(twelve, 1)->child(i)->icon(0).cacheKey(), clock);
    EXPECT_EQ(group(twelve, 1)->child(2)->icon(0).cacheKey(),
              icon(QStringLiteral("circle-question-mark"), QStringLiteral("blue")).cacheKey());

    // Without a level-2 heading there is no chapter to hang the section under, so nothing is
    // listed. The search that follows finds text and moves the cursor, and must cope with having
    // no contents entry to select.
    HelpDialog none(nullptr, write_manual(dir, QStringLiteral("# 标题\n\n### 小节\n\n正文")));
    EXPECT_TRUE(none._headings.empty());
    none.search->setText(QStringLiteral("正文"));
    EXPECT_EQ(none.toc->currentItem(), nullptr);
}

TEST(HelpDialogTest, HeadingClicksMoveTheReaderAndGroupsDoNot)
{
    TempDir dir;
    HelpDialog dialog(nullptr, write_manual(dir, chapters(8, true)));
    dialog.resize(900, 600);
    // The dialog is shown so that the text is laid out and the scroll bar gets a real range for
    // the scrolling step below.
    dialog.show();
    const int before = dialog.text->textCursor().position();
    // A group row only labels its chapters, so jumping to it must leave the cursor where it was.
    dialog.jump_to_heading(group(dialog, 1));
    EXPECT_EQ(dialog.text->textCursor().position(), before);
    QTreeWidgetItem* last = group(dialog, 1)->child(1);
    dialog.jump_to_heading(last);
    // Each heading's item keeps the heading's position in the document under UserRole, and the
    // jump puts the cursor exactly there.
    const int position = last->data(0, Qt::UserRole).toInt();
    EXPECT_EQ(dialog.text->textCursor().position(), position);
    EXPECT_EQ(dialog.toc->currentItem(), last);
    // Scrolling by itself also updates the contents selection. The jump to the last chapter comes
    // first because setValue signals only when the value changes.
    dialog.text->verticalScrollBar()->setValue(0);
    EXPECT_EQ(dialog.toc->currentItem(), group(dialog, 0)->child(0));  // before the first chapter: the first
}

TEST(HelpDialogTest, SearchStepsThroughMatchesBothWays)
{
    TempDir dir;
    // Matching ignores case, so "alpha" occurs three times in the first chapter and twice in the
    // second, which gives the total of 5. The run "aaaa" is there for the overlap check.
    const QString markdown = QStringLiteral("## 一\n\nalpha Alpha ALPHA\n\n## 二\n\nalpha aaaa alpha\n");
    HelpDialog dialog(nullptr, write_manual(dir, markdown));
    EXPECT_FALSE(dialog.next->isEnabled());
    EXPECT_FALSE(dialog.previous->isEnabled());
    dialog.search->setText(QStringLiteral("alpha"));
    EXPECT_EQ(dialog._matches.size(), 5);
    EXPECT_EQ(dialog.search_status->text(), "1 / 5");
    EXPECT_EQ(dialog.text->textCursor().selectedText(), "alpha");
    EXPECT_EQ(dialog.text->extraSelections().size(), 5);
    // Stepping back from the first match wraps to the fifth, which lies in the second chapter, so
    // the contents selection has to move with it. Stepping forward then wraps to the first again.
    dialog.previous->click();
    EXPECT_EQ(dialog.search_status->text(), "5 / 5");
    EXPECT_EQ(dialog.toc->currentItem()->text(0), QStringLiteral("二"));
    dialog.next->click();
    EXPECT_EQ(dialog.search_status->text(), "1 / 5");
    dialog.find_next();
    EXPECT_EQ(dialog.search_status->text(), "2 / 5");

    // "aaaa" holds "aa" at offsets 0 and 2. Counting offset 1 as well would give 3.
    dialog.search->setText(QStringLiteral("aa"));
    EXPECT_EQ(dialog._matches.size(), 2);  // occurrences do not overlap
    // An ideographic space and a plain one are blank after trimming, so this counts as no query:
    // matches, highlights and status are cleared, and no "not found" text appears.
    dialog.search->setText(QStringLiteral("\u3000 "));
    EXPECT_TRUE(dialog._matches.isEmpty());
    EXPECT_FALSE(dialog.next->isEnabled());
    EXPECT_EQ(dialog.search_status->text(), QString());
    EXPECT_TRUE(dialog.text->extraSelections().isEmpty());
    dialog.search->setText(QStringLiteral("beta"));
    EXPECT_EQ(dialog.search_status->text(), QStringLiteral("未找到"));
    // With an empty match list there is nothing to index or wrap around, so the step must leave
    // the status as it is.
    dialog.find_next(true);
    EXPECT_EQ(dialog.search_status->text(), QStringLiteral("未找到"));
    dialog.search->setText(QStringLiteral("aaaa"));
    // With a single match, the step wraps onto the same one and the counter stays at 1 / 1.
    dialog.find_next(true);
    EXPECT_EQ(dialog.search_status->text(), "1 / 1");
}

TEST(HelpDialogTest, KeysFocusTheSearchAndStep)
{
    TempDir dir;
    HelpDialog dialog(nullptr, write_manual(dir, QStringLiteral("## 一\n\nalpha alpha alpha\n")));
    dialog.show();
    dialog.activateWindow();
    // Shortcuts and focus need an active window, which some platforms do not grant, so the test is
    // skipped there instead of failing.
    if (!QTest::qWaitForWindowActive(&dialog))
        GTEST_SKIP() << "no active window on this platform";
    // Focus starts in the text, so finding it in the search box afterwards proves that Ctrl+F
    // moved it.
    dialog.text->setFocus();
    QTest::keyClick(&dialog, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(dialog.search->hasFocus());
    QTest::keyClicks(dialog.search, QStringLiteral("alpha"));
    EXPECT_EQ(dialog.search_status->text(), "1 / 3");
    QTest::keyClick(dialog.search, Qt::Key_Return);
    EXPECT_EQ(dialog.search_status->text(), "2 / 3");
    QTest::keyClick(&dialog, Qt::Key_F3);
    EXPECT_EQ(dialog.search_status->text(), "3 / 3");
    QTest::keyClick(&dialog, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(dialog.search_status->text(), "2 / 3");
    dialog.close_button->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(HelpDialogTest, SizeFooterAndPictureFitting)
{
    TempDir dir;
    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    wide.save(QString::fromStdString((dir / "wide.png").string()));
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::gray);
    small.save(QString::fromStdString((dir / "small.png").string()));
    const QString folder = QString::fromStdString(dir.path().string());
    HelpDialog dialog(nullptr, write_manual(dir, QStringLiteral("## 图\n\n![](%1/wide.png)\n\n![小](%1/small.png)\n")
                                                    .arg(folder)));
    const QRect available = dialog.screen()->availableGeometry();
    // The size is the available area less a margin, held between 680x420 and 1120x780. An
    // available area of 800x600 gives 760x540.
    EXPECT_EQ(dialog.size(), QSize(std::max(680, std::min(1120, available.width() - 40)),
                                   std::max(420, std::min(780, available.height() - 60))));
    const QStringList footer = [&] {
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }();
    EXPECT_TRUE(footer.contains(QStringLiteral("V2.1 正式版 · Ctrl+F 搜索 · F3 查找下一处")));
    // A picture appears in plain text as the object replacement character, which shows that the
    // pictures became part of the document.
    EXPECT_TRUE(dialog.text->toPlainText().contains(QChar(QChar::ObjectReplacementCharacter)));

    dialog.text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // the viewport keeps its width
    dialog.show();
    // Pictures may use the viewport width less 28, but at least 100. With a viewport of 1000 the
    // limit is 972, so the wide picture becomes 972x486 and the small one keeps its width of 300.
    const int limit = std::max(100, dialog.text->viewport()->width() - 28);
    dialog.fit_images();
    QList<QTextImageFormat> formats;
    // Qt stores a picture as a character with an image format, so the sizes are found by walking
    // the fragments of each block.
    for (QTextBlock block = dialog.text->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                formats << it.fragment().charFormat().toImageFormat();
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].width(), std::min(limit, 2000));
    EXPECT_DOUBLE_EQ(formats[0].height(), std::min(limit, 2000) / 2.0);
    EXPECT_EQ(formats[1].width(), std::min(limit, 300));
    EXPECT_EQ(formats[0].name().endsWith(QStringLiteral("wide.png")), true);
    // The revision grows with every edit of the document, so an equal number shows that the second
    // call wrote nothing.
    const int revision = dialog.text->document()->revision();
    dialog.fit_images();  // an unchanged width changes nothing
    EXPECT_EQ(dialog.text->document()->revision(), revision);
}

}  // namespace
}  // namespace korvex::shell
