#include "app/window/path_texts.h"

#include "platform/path_text.h"

#include <QUrl>

namespace korvex::window {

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

}  // namespace korvex::window
