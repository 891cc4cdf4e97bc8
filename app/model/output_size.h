// app/model/output_size.h
// Per product group output size rules: at source scale ("original"), fitted to the limits ("fit"), or
// multiplied by a factor ("multiply", found only in stored records).
#pragma once

#include "app/model/strict_json.h"

#include <string>
#include <string_view>
#include <utility>

namespace korvex::model {

struct Project;

// A new {"mode", "factor"} record; absent or empty values give {"mode": "original", "factor": 1.0}, other keys
// are dropped. Fails with "未知的整组出图大小模式" (checked first), "整组放大倍数应为1～20倍" (UserError), and
// with a ProgrammingError for a factor that reads as no number or a value that is no mapping.
Json clean_size(const Json& value = Json());

// Every record of a project's output_sizes through clean_size, in order. "整组出图大小记录无效" for a non-mapping.
Json clean_sizes(const Json& values);

// The cleaned record of `group`, the default one when the group has none (no entry is created).
Json group_size(const Project& project, const std::string& group);

// Cleans `value`, then takes an undo checkpoint unless told not to, then stores it under `group`. A rejected value
// leaves the project and its undo lists untouched.
void set_group_size(Project& project, const std::string& group, const Json& value, bool checkpoint = true);

// "原始出图大小", "自动适配输出上限" or "整组放大 2 倍" (factor in %g form); fails as clean_size does.
std::string size_label(const Json& value);

// "1500 × 1000 像素  |  127.00 × 84.67 mm"
std::string dimensions_text(std::pair<int, int> size, double dpi = 300);

}  // namespace korvex::model
