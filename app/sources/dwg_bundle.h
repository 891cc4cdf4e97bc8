// app/sources/dwg_bundle.h
// The built-in DWG converter component beside the program: found from the program's own folder and checked
// against its manifest (version, release archives, SHA-256 of every listed file) on every use. The digests detect
// a damaged or incomplete unpacking; they are no defence against someone who can write the program's folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::sources {

inline constexpr std::string_view VERSION = "0.14";

// The release archives the component is made from, file name -> SHA-256. The digests are filled in when the
// installation package is built with a component; this build ships none, so no manifest can match them.
const std::map<std::string, std::string>& archives();

// <program folder>/vendor/libredwg; not tested for existence.
std::filesystem::path component_root();

// `name` ("/"-separated, relative, no "..", no "\\" or ":") resolved strictly below the resolved `root`.
// "DWG组件包含无效文件路径" or "DWG组件路径超出目录".
std::filesystem::path safe_child(const std::filesystem::path& root, const std::string& name);

// The verified converter's absolute path, or a UserError beginning "内置DWG组件缺失或不完整，请重新完整解压安装包。"
// followed by what failed. `expected` stands for the release archives' digests (tests give their own).
std::string validate_bundle(const std::filesystem::path& root,
                            const std::map<std::string, std::string>& expected = archives());

// None when there is no component folder; else validate_bundle's answer for it.
std::optional<std::filesystem::path> bundled_converter();

}  // namespace korvex::sources
