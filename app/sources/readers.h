// app/sources/readers.h
// PDF pages as source views with their page source record, and framed regions of such pages rendered again.
#pragma once

#include "app/model/view.h"
#include "platform/job.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::sources {

// The page count. "加密PDF需要先另存为未加密副本" for a password-protected file; PdfError for a damaged one.
int pdf_pages(const std::filesystem::path& path);

// One source view per page index of `pages` (none: every page), in that order, not added to the project: the
// page rendered at min(6000 / longer side, 4.2) pixels per point, named "第N页-待框选", with the page source
// record in meta. The file is stashed into the work folder first and every later render opens that copy.
// Interrupted("已取消导入") before a page once `cancel` answers true; nothing is returned then.
std::vector<model::View> import_pdf(const model::Project& project, const std::filesystem::path& path,
                                    const std::optional<std::vector<int>>& pages = std::nullopt,
                                    const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL,
                                    const std::string& kind = "pdf");

// A new view of the region `box` (x0, y0, x1, y1 in pixels of the unedited page view `v`'s image) rendered
// again from the stored PDF at min(5000 / longer clip side, 8.4) pixels per point, with its scale evidence;
// for kind "pdf" the region's single embedded image replaces the rendering when it can be recovered.
// Not added to the project. "框选范围为空，无法重新渲染" for a box without area.
model::View pdf_region(const model::Project& project, const model::View& v, const std::array<double, 4>& box);

}  // namespace korvex::sources
