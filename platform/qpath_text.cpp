/*
 * Carries Qt's strings through the std::string functions of path_text.h and back, so the handling
 * of names that are not UTF-8 stays in one place.
 */
#include "platform/qpath_text.h"

#include "platform/path_text.h"

namespace korvex::platform {

QString qpath_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path_text(path));
}

std::filesystem::path qtext_path(const QString& text)
{
    return text_path(text.toStdString());
}

QString qreadable_name(const QString& text)
{
    return QString::fromStdString(readable_name(text.toStdString()));
}

QString chosen_path(const QString& path)
{
    return qpath_text(resolve_lossy_path(path.toStdString()));
}

}  // namespace korvex::platform
