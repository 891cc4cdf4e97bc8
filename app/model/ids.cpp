#include "app/model/ids.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <QCryptographicHash>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace korvex::model {

std::string token()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string safe_name(std::string_view s)
{
    std::u32string points = to_code_points(s);
    for (char32_t& c : points) {
        if (c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' || c == U'|' ||
            c == U'?' || c == U'*')
            c = U'_';
    }
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && (points[begin] == U' ' || points[begin] == U'.'))
        ++begin;
    while (end > begin && (points[end - 1] == U' ' || points[end - 1] == U'.'))
        --end;
    const std::u32string_view kept = std::u32string_view(points).substr(begin, std::min<size_t>(end - begin, 90));
    return kept.empty() ? std::string("未命名") : to_utf8(kept);
}

std::string fingerprint(const std::filesystem::path& path)
{
    return fingerprint(path, NEVER_CANCEL, {});
}

std::string fingerprint(const std::filesystem::path& path, const Cancel& cancel, const std::string& cancelled_message)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_os_error("读取文件", path, errno);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> block(1 << 20);
    for (;;) {
        if (cancel()) {
            ::close(fd);
            throw Interrupted(cancelled_message);
        }
        const ssize_t count = ::read(fd, block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw_os_error("读取文件", path, error);
        }
        if (count == 0)
            break;
        hash.addData(QByteArrayView(block.data(), qsizetype(count)));
    }
    ::close(fd);
    return hash.result().toHex().toStdString();
}

std::string sha256_hex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string md5_hex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

}  // namespace korvex::model
