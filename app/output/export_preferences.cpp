/*
 * Reads the per-user export choices from a QSettings store and turns whatever is stored into
 * usable values; nothing here writes. Values that should be text are checked for their type first,
 * so a damaged entry gives a default and raises no error. The store is the caller's: the readers
 * take it by reference and keep nothing.
 */
#include "app/output/export_preferences.h"

#include "app/shell/program_identity.h"

#include <QSettings>
#include <QVariant>

namespace korvex::output {

namespace {

// The text of a stored value, or `fallback` when the value has no text form (a list, a binary blob).
QString stored_text(const QVariant& value, const QString& fallback)
{
    // QVariant also converts lists to text, and one of several entries becomes an empty string
    // that would pass for a user's choice. An INI value with an unquoted comma is read as such a
    // list.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList ||
        value.typeId() == QMetaType::QVariantMap || !value.canConvert<QString>())
        return fallback;
    return value.toString();
}

}  // namespace

std::unique_ptr<QSettings> export_settings()
{
    return std::make_unique<QSettings>(shell::SETTINGS_ORGANIZATION, "Export");
}

bool stored_flag(const QVariant& value)
{
    // A value without text form counts as on, so only a readable "false" (also "FALSE") or "0"
    // switches off.
    const QString text = stored_text(value, "true").toLower();
    return text != "false" && text != "0";
}

ExportOptions saved_options(QSettings& settings)
{
    ExportOptions options;
    options.merge_documents = stored_flag(settings.value(MERGE_KEY, "true"));
    options.templates = model::Json::object();
    for (const TemplateDefault& entry : DEFAULT_TEMPLATES) {
        const QString fallback = QString::fromUtf8(entry.text.data(), qsizetype(entry.text.size()));
        const QString key = NAMING_PREFIX + QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()));
        std::string text = stored_text(settings.value(key, fallback), fallback).toStdString();
        if (entry.key == "layout" && text == "外观设计视图排布")  // the name older versions stored
            text = std::string(entry.text);
        options.templates[std::string(entry.key)] = text;
    }
    return options;
}

QString saved_destination(QSettings& settings)
{
    const QVariant value = settings.value(DESTINATION_KEY, QString());
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace korvex::output
