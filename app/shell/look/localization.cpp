/*
 * Puts Chinese labels on standard buttons in two ways: a translator answers when Qt looks a text
 * up, and an event filter renames buttons that still carry an English text when their dialog is
 * shown. Both use the same table through chinese(), and install_chinese sets them up once.
 */
#include "app/shell/look/localization.h"

#include "app/shell/look/box_style.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

#include <array>
#include <utility>

namespace korvex::shell {

namespace {

struct ButtonText {
    const char* key;
    const char* label;
};

// Keys are lower case and without an ampersand, the form chinese() reduces a text to before
// comparing.
constexpr std::array<ButtonText, 19> BUTTONS{{
    {"ok", "确认"},
    {"cancel", "取消"},
    {"yes", "是"},
    {"no", "否"},
    {"close", "关闭"},
    {"save", "保存"},
    {"open", "打开"},
    {"apply", "应用"},
    {"reset", "重置"},
    {"help", "帮助"},
    {"abort", "终止"},
    {"retry", "重试"},
    {"ignore", "忽略"},
    {"discard", "不保存"},
    {"save all", "全部保存"},
    {"yes to all", "全部选是"},
    {"no to all", "全部选否"},
    {"restore defaults", "恢复默认"},
    {"restore defaults...", "恢复默认"},
}};

}  // namespace

std::optional<QString> chinese(const QString& text)
{
    QString key = text;
    key.remove(QLatin1Char('&'));
    // "Yes to &All" has become "Yes to All" and is now "yes to all", which matches its row.
    key = key.trimmed().toCaseFolded();
    for (const ButtonText& row : BUTTONS)
        if (key == QLatin1String(row.key))
            return QString::fromUtf8(row.label);
    return std::nullopt;
}

QString ChineseButtons::translate(const char*, const char* sourceText, const char*, int) const
{
    if (sourceText == nullptr)
        return {};
    // A null string tells Qt that this translator has no answer, so the next one is asked.
    return chinese(QString::fromUtf8(sourceText)).value_or(QString());
}

bool DialogButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    if (qobject_cast<QDialogButtonBox*>(watched) == nullptr && qobject_cast<QMessageBox*>(watched) == nullptr &&
        qobject_cast<QInputDialog*>(watched) == nullptr)
        return false;
    // Finds buttons at any depth. A label outside the table stays as it is, so showing the dialog
    // again changes nothing.
    for (QAbstractButton* button : watched->findChildren<QAbstractButton*>())
        if (auto label = chinese(button->text()))
            button->setText(*label);
    if (auto* box = qobject_cast<QMessageBox*>(watched))
        fit_details(box);
    // The show event must go on to the dialog, so it is never consumed.
    return false;
}

void install_chinese()
{
    QCoreApplication* app = QCoreApplication::instance();
    // The button translator doubles as the mark that everything below is installed.
    if (app == nullptr || app->findChild<ChineseButtons*>(QStringLiteral("_chinese_buttons"), Qt::FindDirectChildrenOnly))
        return;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* qt_chinese = new QTranslator(app);
    qt_chinese->setObjectName(QStringLiteral("_qt_chinese"));
    // Without the catalogue the table and the filter still work.
    if (qt_chinese->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt_chinese);
    // Installed after the catalogue, so it is asked first.
    auto* buttons = new ChineseButtons(app);
    buttons->setObjectName(QStringLiteral("_chinese_buttons"));
    QCoreApplication::installTranslator(buttons);
    auto* filter = new DialogButtons(app);
    filter->setObjectName(QStringLiteral("_dialog_buttons"));
    app->installEventFilter(filter);
}

}  // namespace korvex::shell
