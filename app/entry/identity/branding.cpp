/*
 * Builds the window title and the asset path on first use and gives both to the application and
 * its logo label. The two accessors return references to function-local statics, so the values
 * stay fixed for the life of the program.
 */
#include "app/entry/identity/branding.h"

#include "app/entry/identity/build_config.h"
#include "app/entry/identity/version.h"
#include "platform/paths.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

namespace korvex::entry {
namespace fs = std::filesystem;

const char* const WEBSITE = KORVEX_WEBSITE;
const char* const DOMAIN = KORVEX_DOMAIN;

const std::string& window_title()
{
    static const std::string TITLE = std::string(BRAND).append(" V").append(display_version());
    return TITLE;
}

const fs::path& assets_folder()
{
    // weakly_canonical accepts a folder that does not exist, so missing assets show up later as an
    // empty icon or pixmap rather than as an error here.
    static const fs::path ASSETS = fs::weakly_canonical(platform::program_path().parent_path() / "assets");
    return ASSETS;
}

void apply_app_icon(QApplication& app)
{
    // The desktop file name plays the part of an explicit application id: it groups the windows and picks the
    // installed hicolor icon.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(APP_ID));
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(window_title()));
    QCoreApplication::setApplicationVersion(QString::fromStdString(display_version()));
    app.setWindowIcon(QIcon(QString::fromStdString((assets_folder() / "app.ico").string())));
}

QLabel* logo_label(int size, QWidget* parent)
{
    // Without a parent, the caller owns the label and must delete it.
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    const QPixmap logo(QString::fromStdString((assets_folder() / "korvex-logo.png").string()));
    if (!logo.isNull())
        label->setPixmap(logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setAlignment(Qt::AlignCenter);
    // Gives screen readers a text even when no picture could be loaded.
    label->setAccessibleName(QString::fromUtf8(BRAND) + " LOGO");
    return label;
}

}  // namespace korvex::entry
