#include "app/three_d/direction_icons.h"

#include "app/shell/theme.h"

#include <QPixmap>

namespace korvex::three_d {

QIcon cube_icon(const QString& name)
{
    // The refresh finds the builder by kind; registering on every call keeps it in place without a start-up hook.
    shell::register_icon_kind(QStringLiteral("cube"), [](const QStringList& args) { return cube_icon(args.value(0)); });
    QIcon result;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        const QPixmap box = shell::icon(QStringLiteral("box"), QStringLiteral("blue")).pixmap(QSize(36, 36));
        result.addPixmap(box, mode, QIcon::Off);
    }
    return shell::_remember_icon(result, QStringLiteral("cube"), {name});
}

}  // namespace korvex::three_d
