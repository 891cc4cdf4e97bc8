// app/output/export_project.h
// The export of the drawing set: numbered JPEG images, the Word documents and an optional ZIP, built in a staging
// folder inside the destination and published by renames that never replace anything. All or nothing: after a
// failure or a cancellation nothing of the export is left in the destination and the project is unchanged.
#pragma once

#include "app/model/strict_json.h"
#include "app/output/export_naming.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <array>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::output {

struct ExportResult {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> archive;
    // (view uid, sentence) for every written image whose observed margins disagree with the configured margin
    // by more than 2 px, or that shows no content: notes for review, never a failure.
    std::vector<std::pair<std::string, std::string>> review_notes;
};

// The export's report for the project: {"folder", "archive" (or null), "warnings": {view uid: [sentences]}}.
model::Json export_report(const ExportResult& result);

// Page width and height and the picture's left, bottom, width, height, in points, for an image of `size` pixels
// at `dpi`: A4 portrait unless the picture needs more, centred across, 12 points above the middle.
std::pair<std::array<double, 2>, std::array<double, 4>> figure_page(cv::Size size, double dpi);

// Packs every file of the folder `files` into a new archive at `path`, entries under their bare names, deflated.
// Fails with "无法写入压缩包：" and the archive's name (no archive is left), or the interruption "已取消导出".
void write_zip(const std::filesystem::path& path, const std::filesystem::path& files, const Cancel& cancel);

// Fails with complete sentences (settings, selection, template, naming, rendering, size and resolution checks,
// "导出名称已被占用，请重新导出。", file-system errors) and the interruption "已取消导出".
ExportResult export_project(const model::Project& project, const std::filesystem::path& destination,
                            const Progress& progress, const Cancel& cancel,
                            const std::optional<ExportOptions>& export_options = std::nullopt);

}  // namespace korvex::output
