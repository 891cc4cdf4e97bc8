// app/output/export_project.h
// The export of the drawing set: numbered JPEG images, the Word documents and an optional ZIP, built in a staging
// folder inside the destination and published by renames that never replace anything. All or nothing: after a
// failure or a cancellation nothing of the export is left in the destination and the project is unchanged.
#pragma once

#include "app/output/export_naming.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <array>

#include <filesystem>
#include <optional>
#include <utility>

namespace korvex::model {
struct Project;
}

namespace korvex::output {

struct ExportResult {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> archive;
};

// Page width and height and the picture's left, bottom, width, height, in points, for an image of `size` pixels
// at `dpi`: A4 portrait unless the picture needs more, centred across, 12 points above the middle.
std::pair<std::array<double, 2>, std::array<double, 4>> figure_page(cv::Size size, double dpi);

// Fails with complete sentences (settings, selection, template, naming, rendering, size and resolution checks,
// "导出名称已被占用，请重新导出。", file-system errors) and the interruption "已取消导出".
ExportResult export_project(const model::Project& project, const std::filesystem::path& destination,
                            const Progress& progress, const Cancel& cancel,
                            const std::optional<ExportOptions>& export_options = std::nullopt);

}  // namespace korvex::output
