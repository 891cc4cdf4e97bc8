/*
 * Builds the square logo label. A logo file that cannot be loaded leaves the label empty but at
 * its full size, with its accessible name, so the surrounding layout stays put.
 */
#include "app/shell/identity.h"

#include <QLabel>
#include <QPixmap>

namespace korvex::shell {

QLabel* logo_label(int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QString::fromUtf8(BRAND) + QStringLiteral(" LOGO"));
    const QPixmap logo(QString::fromStdString((assets_folder() / "korvex-logo.png").string()));
    if (!logo.isNull())
        label->setPixmap(logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

}  // namespace korvex::shell
