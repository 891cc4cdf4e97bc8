/*
 * Reads the chosen style, applies it to the whole QApplication and hands out the one manager that
 * does so. theme_manager() creates the manager on first use; its constructor passes saved_theme()
 * to set_theme() without saving, and later switches go through set_theme() again. The field
 * current holds the style in force and decides whether a switch has work to do.
 */
#include "app/shell/appearance_theme.h"

#include "app/shell/look/ui_style.h"
#include "app/shell/program_identity.h"
#include "app/shell/theme.h"
#include "app/shell/tooltip_ui.h"
#include "platform/errors.h"

#include <QApplication>
#include <QSettings>

namespace korvex::shell {

namespace {

const char* const MANAGER_NAME = "_korvex_theme_manager";

// Ids of older versions, translated only when the saved value is read.
QString translate_legacy(const QString& value)
{
    if (value == QLatin1String("night") || value == QLatin1String("gray_flat"))
        return QStringLiteral("style2");
    if (value == QLatin1String("style1"))
        return QStringLiteral("classic_color");
    return value;
}

}  // namespace

QSettings* appearance_settings(QObject* parent)
{
    return new QSettings(QString::fromLatin1(SETTINGS_ORGANIZATION), QStringLiteral("Appearance"), parent);
}

QString saved_theme(QSettings* settings)
{
    std::unique_ptr<QSettings> own;
    if (settings == nullptr) {
        own.reset(appearance_settings());
        settings = own.get();
    }
    const QVariant value = settings->value(QString::fromLatin1(SETTINGS_KEY), QString::fromLatin1(DEFAULT_THEME));
    if (value.typeId() != QMetaType::QString)
        return QString::fromLatin1(DEFAULT_THEME);
    const QString id = translate_legacy(value.toString());
    // Checked after translation: "night" becomes "style2" and is kept only if theme_colors() knows
    // that id.
    return theme_colors(id.toStdString()) != nullptr ? id : QString::fromLatin1(DEFAULT_THEME);
}

ThemeManager::ThemeManager(QApplication* app_, QSettings* settings_) : QObject(app_), app(app_)
{
    install_tooltips(app);
    settings = settings_ != nullptr ? settings_ : appearance_settings(this);
    // With no style in force, the comparison in set_theme() differs for whatever id was saved, so
    // the first call does the full work.
    current.reset();
    set_theme(saved_theme(settings), false);
}

void ThemeManager::set_theme(const QString& theme_id, bool persist)
{
    if (theme_colors(theme_id.toStdString()) == nullptr)
        throw UserError("未知界面风格：" + theme_id.toStdString());
    if (current != theme_id) {
        select_colors(theme_id);
        apply_palette(app);
        app->setStyleSheet(build_style(icon_directory()));
        refresh_widget_icons(app);
        // Updated before the signal, so slots that read current see the new id.
        current = theme_id;
        emit changed(theme_id);
    }
    // Outside the check above, so a style already in force can still be saved.
    if (persist) {
        settings->setValue(QString::fromLatin1(SETTINGS_KEY), theme_id);
        settings->sync();
    }
}

ThemeManager* theme_manager()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        throw ProgrammingError("界面风格需要先创建 QApplication。");
    // The application holds its one manager as a child under a fixed name.
    if (auto* existing = app->findChild<ThemeManager*>(QString::fromLatin1(MANAGER_NAME), Qt::FindDirectChildrenOnly))
        return existing;
    auto* manager = new ThemeManager(app);
    // The lookup above finds the manager by this name; without it the next call would create a
    // second one.
    manager->setObjectName(QString::fromLatin1(MANAGER_NAME));
    return manager;
}

ThemeManager* initialize_theme()
{
    return theme_manager();
}

}  // namespace korvex::shell
