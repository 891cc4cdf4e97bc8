// tests/output/word_test_support.h
// Templates made for tests: the shipped package with another main document, pinned by its own digest.
#pragma once

#include "app/model/ids.h"
#include "app/output/word_template.h"
#include "platform/files.h"

#include <filesystem>
#include <string>

namespace korvex::output::test {

inline const char* const SECTION = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";

inline std::string clause(const std::string& text)
{
    return "<w:p><w:pPr/><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline std::string four_clauses()
{
    return clause("1") + clause("2") + clause("3") + clause("4");
}

// The shipped template with word/document.xml holding `body` (and `root_attributes` on its root), without
// the member `drop`; written to `path` and returned with its digest.
inline WordTemplate custom_template(const std::filesystem::path& path, const std::string& body,
                                    const std::string& drop = {}, const std::string& root_attributes = {})
{
    Package package = read_package(platform::read_file(default_template_path()), "damaged");
    Package changed;
    for (PackageMember& member : package) {
        if (member.name == drop)
            continue;
        if (member.name == "word/document.xml")
            member.bytes = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"" +
                           root_attributes + "><w:body>" + body + "</w:body></w:document>";
        changed.push_back(member);
    }
    write_package(path, changed);
    return {path, model::fingerprint(path)};
}

}  // namespace korvex::output::test
