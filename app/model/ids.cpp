/*
 * Makes random identifiers, cleans text for use in file names, and hashes files or memory to hex
 * text. Both SHA-256 entry points share one small wrapper around OpenSSL's digest context, which
 * is fed with any number of add calls and then read once with hex. Files go through it block by
 * block, so memory use does not grow with file size, while MD5 is a single Qt call.
 */
#include "app/model/ids.h"

#include "app/model/text.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QCryptographicHash>
#include <QUuid>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace korvex::model {

namespace {

// SHA-256 through OpenSSL, which uses the processor's hash instructions: about ten times Qt's own.
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw ProgrammingError("SHA-256 unavailable");
    }
    void add(const void* bytes, std::size_t count)
    {
        if (EVP_DigestUpdate(m_context.get(), bytes, count) != 1)
            throw ProgrammingError("SHA-256 update failed");
    }
    // Finalises the context, so an object gives one digest and takes no bytes afterwards. Each
    // byte becomes two digits, high half first: 0xA7 gives "a7".
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            throw ProgrammingError("SHA-256 final failed");
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i)
            text += {DIGITS[digest[i] >> 4], DIGITS[digest[i] & 15]};
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
};

}  // namespace

std::string token()
{
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// Works on code points, so the length cut cannot split a multi-byte UTF-8 character. Replacement
// runs before trimming and its underscores are not trimmed: " ?a. " gives "_a".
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
    Sha256 hash;
    const platform::Descriptor file = platform::open_outside_file(path);
    std::vector<char> block(1 << 20);
    for (;;) {
        if (cancel())
            throw Interrupted(cancelled_message);
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        if (count < 0) {
            // A signal can interrupt the read before any byte arrives. That is no failure: the
            // loop starts over, asking cancel again first.
            if (errno == EINTR)
                continue;
            throw_os_error("读取文件", path, errno);
        }
        if (count == 0)
            break;
        // A read may return fewer bytes than the block holds, so just the first count bytes are
        // hashed; the rest is left from earlier reads.
        hash.add(block.data(), std::size_t(count));
    }
    return hash.hex();
}

std::string sha256_hex(std::string_view bytes)
{
    Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.hex();
}

std::string md5_hex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

}  // namespace korvex::model
