// app/window/import_refusal.h
// One form for every refused import: the file's name once, our sentence saying what is wrong, and a library's
// words only in the details.
#pragma once

#include "platform/errors.h"

#include <exception>
#include <string>

namespace korvex::window {

// The sentence for a file whose failure carries no sentence of ours (a library's words).
inline constexpr const char* FILE_UNREADABLE = "文件已损坏或不是受支持的格式，无法读取。";

// "无法导入“a.step”：" and our sentence: `error`'s own when it is of the UserError family, else FILE_UNREADABLE.
// A sentence that names the file already stands alone: "无法读取图片“note.jpg”：文件数据不完整。…".
std::string refusal_text(const std::string& file_name, const std::exception& error);

// The details of a refusal: a library's words (an error not of the UserError family), then the causes nested in
// `error`, the nearest first, one a line; empty when there are none.
std::string refusal_details(const std::exception& error);

// Called while a reader's failure is handled: throws it again under refusal_text of the file at `path` (its bytes
// or its record text, shown readable), of its own kind (a missing file keeps its path, an OS error its path and
// number), with "文件：" and the path and the failure itself nested as its causes. A library's failure becomes a UserError under FILE_UNREADABLE; a cancel
// and our own modules' errors (ProgrammingError) pass unchanged.
[[noreturn]] void rethrow_naming(const std::string& path);

// Runs a reader of the chosen file at `path`; a refusal comes back as rethrow_naming makes it.
template <class Read>
auto naming_file(const std::string& path, Read&& read)
{
    try {
        return read();
    } catch (...) {
        rethrow_naming(path);
    }
}

}  // namespace korvex::window
