#include "app/shell/look/box_style.h"

#include "app/shell/look/input_guard.h"
#include "app/shell/look/localization.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <filesystem>

namespace korvex::shell {
namespace {

const char* const CJK_FILE = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

TEST(FontTest, FamilyTestNeedsTheRealFamilyAndEverySampleGlyph)
{
    EXPECT_TRUE(_valid_family(QStringLiteral("Noto Sans CJK SC")));
    EXPECT_TRUE(_valid_family(QStringLiteral("noto sans cjk sc")));  // Qt reports it in another letter case
    EXPECT_FALSE(_valid_family(QStringLiteral("Microsoft YaHei UI")));  // substituted by another family
    if (QFontDatabase::families().contains(QStringLiteral("DejaVu Sans"))) {
        EXPECT_FALSE(_valid_family(QStringLiteral("DejaVu Sans")));  // no Chinese glyphs
    }
}

TEST(FontTest, CandidatesAreTriedInOrder)
{
    FontCandidates candidates;
    candidates.preferred = {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")};
    EXPECT_EQ(resolve_ui_font(candidates), "Noto Sans CJK SC");

    // A fallback is taken only when it is installed and passes the test.
    candidates.preferred.clear();
    candidates.fallbacks = {QStringLiteral("Source Han Sans SC"), QStringLiteral("Noto Sans CJK SC")};
    EXPECT_EQ(resolve_ui_font(candidates), "Noto Sans CJK SC");

    candidates.fallbacks = {QStringLiteral("No Such Family")};
    try {
        resolve_ui_font(candidates);
        FAIL();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "无法加载中文界面字体。请完整解压软件，确认 app/assets/fonts 内的字体文件存在，"
                                   "或在系统中安装微软雅黑。");
    }
}

TEST(FontTest, ProgramFontFilesGiveTheFamilyTheirDataDeclares)
{
    if (!std::filesystem::exists(CJK_FILE))
        GTEST_SKIP() << "no CJK font file to copy";
    korvex::testing::TempDir dir;
    // Regular missing, bold present under a file name that suggests another family.
    std::filesystem::copy_file(CJK_FILE, dir / "SourceHanSansSC-Bold.otf");
    FontCandidates candidates;
    candidates.files = {dir / "SourceHanSansSC-Regular.otf", dir / "SourceHanSansSC-Bold.otf"};
    const QString family = resolve_ui_font(candidates);
    EXPECT_TRUE(family.startsWith(QStringLiteral("Noto Sans CJK"))) << family.toStdString();
    EXPECT_NE(family, "Source Han Sans SC");
}

TEST(FontTest, ApplyInstallsTheServicesAndTheTenPointFont)
{
    const QString family = apply_ui_font();
    EXPECT_EQ(family, load_ui_font());
    EXPECT_EQ(QApplication::font().pointSize(), 10);
    EXPECT_EQ(QApplication::font().families().last(), family);
    EXPECT_EQ(QApplication::font().hintingPreference(), QFont::PreferDefaultHinting);
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), family);
    QObject* application = QCoreApplication::instance();
    EXPECT_EQ(application->findChildren<FormWheelGuard*>().size(), 1);
    EXPECT_EQ(application->findChildren<ChineseButtons*>().size(), 1);
    apply_ui_font();  // a second call installs nothing twice
    EXPECT_EQ(application->findChildren<FormWheelGuard*>().size(), 1);
    EXPECT_EQ(application->findChildren<ChineseButtons*>().size(), 1);
    EXPECT_EQ(application->findChildren<DialogButtons*>().size(), 1);
}

}  // namespace
}  // namespace korvex::shell
