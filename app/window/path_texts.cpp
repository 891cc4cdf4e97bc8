#include "app/window/path_texts.h"

#include "platform/path_text.h"

#include <QUrl>

namespace korvex::window {

QString qpath_text(const std::filesystem::path& path)
{
    return QString::fromStdString(platform::path_text(path));
}

std::filesystem::path qtext_path(const QString& text)
{
    return platform::text_path(text.toStdString());
}

QString dropped_path(const QUrl& url)
{
    // As toLocalFile() builds it, a host in the SMB form.
    QByteArray bytes;
    if (const QString host = url.host(); !host.isEmpty()) {
        bytes = "//" + host.toUtf8();
        if (!url.path(QUrl::FullyEncoded).startsWith('/'))
            bytes += '/';
    }
    bytes += QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    // A URL made from a name already read lossily has lost the bytes; the folder may still tell them.
    return qpath_text(platform::resolve_lossy_path(bytes.toStdString()));
}

QString chosen_path(const QString& path)
{
    return qpath_text(platform::resolve_lossy_path(path.toStdString()));
}

}  // namespace korvex::window
