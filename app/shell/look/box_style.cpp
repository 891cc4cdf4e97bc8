#include "app/shell/look/box_style.h"

#include "app/entry/identity/branding.h"
#include "app/shell/look/input_guard.h"
#include "app/shell/look/localization.h"
#include "app/shell/look/ui_style.h"
#include "platform/errors.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QRawFont>
#include <QScreen>
#include <QSet>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace korvex::shell {

namespace {

// Every character must have a glyph in the interface font.
const QString FONT_SAMPLE = QStringLiteral("外观专利图设置说明删除复制保存字体");

QString path_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

}  // namespace

const std::filesystem::path& FONT_DIR()
{
    static const std::filesystem::path folder = entry::assets_folder() / "fonts";
    return folder;
}

std::vector<std::filesystem::path> UI_FONTS()
{
    return {FONT_DIR() / "SourceHanSansSC-Regular.otf", FONT_DIR() / "SourceHanSansSC-Bold.otf"};
}

FontCandidates default_font_candidates()
{
    return {
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei")},
        UI_FONTS(),
        {QStringLiteral("Source Han Sans SC"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
         QStringLiteral("PingFang SC"), QStringLiteral("WenQuanYi Micro Hei")},
    };
}

bool _valid_family(const QString& family)
{
    for (QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
        const QFont font(family, 10, weight);
        // A different reported family means Qt substituted another font for this one.
        if (QFontInfo(font).family().toCaseFolded() != family.toCaseFolded())
            return false;
        const QRawFont raw = QRawFont::fromFont(font);
        if (!raw.isValid())
            return false;
        for (char32_t c : FONT_SAMPLE.toUcs4())
            if (!raw.supportsCharacter(uint(c)))
                return false;
    }
    return true;
}

QString resolve_ui_font(const FontCandidates& candidates)
{
    const QStringList listed = QFontDatabase::families();
    const QSet<QString> available(listed.begin(), listed.end());
    for (const QString& family : candidates.preferred)
        if (available.contains(family) && _valid_family(family))
            return family;
    QStringList loaded;
    for (const std::filesystem::path& path : candidates.files) {
        QFile file(path_text(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        if (id < 0)
            continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!loaded.contains(family))
                loaded.append(family);
    }
    // The family the font data declares, never one guessed from a file name.
    for (const QString& family : loaded)
        if (_valid_family(family))
            return family;
    for (const QString& family : candidates.fallbacks)
        if (available.contains(family) && _valid_family(family))
            return family;
    throw UserError("无法加载中文界面字体。请完整解压软件，确认 app/assets/fonts 内的字体文件存在，或在系统中安装微软雅黑。");
}

QString load_ui_font()
{
    static QString resolved;
    if (resolved.isEmpty())
        resolved = resolve_ui_font(default_font_candidates());
    return resolved;
}

namespace {

constexpr const char* UI_FONT_APPLIED = "korvex_ui_font";

}  // namespace

QString apply_ui_font()
{
    install_wheel_guard();
    install_chinese();
    const QString family = load_ui_font();
    QFont font(family, 10);
    if (QFontDatabase::families().contains(QStringLiteral("Segoe UI")))
        font.setFamilies({QStringLiteral("Segoe UI"), family});
    font.setHintingPreference(QFont::PreferDefaultHinting);
    QApplication::setFont(font);
    apply_palette(qApp);
    qApp->setProperty(UI_FONT_APPLIED, family);
    return family;
}

void style_message_boxes()
{
    platform::set_box_style([] {
        if (qApp->property(UI_FONT_APPLIED).isValid())
            return;  // the program set its application up itself
        try {
            apply_ui_font();  // the Chinese texts come first, so a missing font leaves them in place
        } catch (const UserError&) {
            // no Chinese font here: the box keeps Qt's own
        }
    });
}

void fit_details(QMessageBox* box)
{
    const QString text = box->detailedText();
    QTextEdit* pane = box->findChild<QTextEdit*>();
    if (text.isEmpty() || pane == nullptr)
        return;
    pane->ensurePolished();  // the style sheet's font, not the default one
    // Laid out unwrapped in the pane's own document font: the widest line as the pane will draw it.
    QTextDocument unwrapped;
    unwrapped.setDefaultFont(pane->document()->defaultFont());
    unwrapped.setDocumentMargin(0);
    unwrapped.setPlainText(text);
    const int widest = int(std::ceil(unwrapped.idealWidth()));
    const QScreen* screen = box->screen() != nullptr ? box->screen() : QGuiApplication::primaryScreen();
    const int screen_limit = screen != nullptr ? screen->availableGeometry().width() * 7 / 10 : 900;
    const int margins = 2 * pane->frameWidth() + int(2 * pane->document()->documentMargin()) + 24;  // and a bar
    pane->setMinimumWidth(std::clamp(widest + margins, 420, std::max(420, std::min(900, screen_limit))));
}

}  // namespace korvex::shell
