// app/shell/appearance_theme.h
// The user's interface style: applied at start-up from the settings store, switched from the style menu.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QApplication;
class QSettings;

namespace korvex::shell {

inline constexpr const char* SETTINGS_KEY = "interface/style";

// A new settings object for the area "Appearance".
QSettings* appearance_settings(QObject* parent = nullptr);

// The saved choice as a theme id: legacy ids translated, anything else invalid read as the default theme.
QString saved_theme(QSettings* settings = nullptr);

class ThemeManager : public QObject {
    Q_OBJECT
public:
    // Installs the tooltip controller and applies the saved theme without writing anything. Without `settings` the
    // manager makes and owns one.
    explicit ThemeManager(QApplication* app, QSettings* settings = nullptr);

    // Applies `theme_id` when it is not in force (colours, palette, style sheet, icons, then `changed`); writes and
    // flushes it when `persist`. An unknown id throws UserError "未知界面风格：<id>" and changes nothing.
    void set_theme(const QString& theme_id, bool persist = false);

    QApplication* app = nullptr;
    QSettings* settings = nullptr;
    std::optional<QString> current;

signals:
    void changed(const QString& theme_id);
};

// The application's one manager, created on the first call. Throws ProgrammingError without a QApplication.
ThemeManager* theme_manager();
// The same, under the name GUI start-up uses.
ThemeManager* initialize_theme();

}  // namespace korvex::shell
