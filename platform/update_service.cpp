/*
 * Looks the address up in the stored settings, with the given default as QSettings' answer for a
 * missing key.
 */
#include "platform/update_service.h"

#include <QSettings>

namespace korvex::platform {

std::string update_manifest_url(const std::string& official_default)
{
    const QSettings settings(QStringLiteral("Korvex"), QStringLiteral("Updates"));
    return settings.value(QStringLiteral("manifestUrl"), QString::fromStdString(official_default))
        .toString()
        .toStdString();
}

}  // namespace korvex::platform
