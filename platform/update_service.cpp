#include "platform/update_service.h"

#include <QSettings>

namespace korvex::platform {
namespace {

constexpr const char* OFFICIAL_DOMAIN = "korvex.example";

}  // namespace

std::string update_manifest_url()
{
    const QSettings settings(QStringLiteral("Korvex"), QStringLiteral("Updates"));
    const QString fallback = QStringLiteral("https://%1/updates/korvex.json").arg(QLatin1String(OFFICIAL_DOMAIN));
    return settings.value(QStringLiteral("manifestUrl"), fallback).toString().toStdString();
}

std::vector<std::string> official_update_hosts()
{
    return {OFFICIAL_DOMAIN, std::string("www.") + OFFICIAL_DOMAIN};
}

}  // namespace korvex::platform
