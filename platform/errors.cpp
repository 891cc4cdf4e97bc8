#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace korvex {

MissingFile::MissingFile(std::filesystem::path path, std::string message)
    : UserError(message.empty() ? "找不到文件：" + path.string() : std::move(message)), m_path(std::move(path))
{
}

OsError::OsError(std::string operation, std::filesystem::path path, int error_number)
    : UserError("无法" + operation + "：" + path.string() + "（" + std::strerror(error_number) + "）"),
      m_path(std::move(path)), m_errno(error_number)
{
}

void throw_os_error(const std::string& operation, const std::filesystem::path& path, int error_number)
{
    if (error_number == ENOENT || error_number == ENOTDIR)
        throw MissingFile(path);
    throw OsError(operation, path, error_number);
}

}  // namespace korvex
