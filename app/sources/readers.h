// app/sources/readers.h
// PDF pages as source views with their page source record, and framed regions of such pages rendered again.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "app/sources/cad.h"
#include "app/sources/dxf/frontend.h"
#include "app/sources/dxf/pdf_backend.h"
#include "platform/job.h"

#include <QByteArray>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
// Not added to the project. "框选范围为空，无法重新渲染" for a box without area. A true `cancel` ends the page's
// runs with Interrupted(`cancelled`).
model::View pdf_region(const model::Project& project, const model::View& v, const std::array<double, 4>& box,
                       const Cancel& cancel = NEVER_CANCEL, const std::string& cancelled = "已取消框选提取");

// ---- CAD drawings ----

// The entity types the inspection and the rendering count as verified.
inline constexpr std::array<std::string_view, 21> VERIFIED_CAD_TYPES = {
    "3DFACE", "ARC",    "CIRCLE",  "DIMENSION", "ELLIPSE", "HATCH",    "IMAGE",  "INSERT", "LEADER", "LINE",   "LWPOLYLINE",
    "MLEADER", "MTEXT", "POINT",   "POLYLINE",  "SOLID",   "SPLINE",   "TEXT",   "TRACE",  "VIEWPORT", "WIPEOUT"};

// What one DXF drawing holds, for the CAD import dialog: "layouts", "layers", "units", "entities",
// "entity_types", "layout_stats" (per layout: "entities", "layers", "dimensions", "unsupported"), "diagnostics",
// "source_name" and, from cad_info, "conversion_warnings". The file is only read; the audit works in memory.
// Interrupted("已取消CAD检查") after reading and at every 500th entity of a layout once `cancel` answers true.
model::Json dxf_info(const std::filesystem::path& path, const Cancel& cancel = NEVER_CANCEL);

// The inspection of the file the user chose, with the prepared source the import needs.
struct CadInfo {
    model::Json info;  // dxf_info's record, "source_name" the chosen file's name, plus "conversion_warnings"
    PreparedCAD prepared;
};
CadInfo cad_info(const model::Project& project, const std::filesystem::path& path,
                 const std::optional<std::string>& converter = std::nullopt, const Progress& progress = NO_PROGRESS,
                 const Cancel& cancel = NEVER_CANCEL);

// One layout drawn into a one-page vector PDF whose longer side is 300 mm, the drawing framed by a margin of 0.6 %
// of its longer extent. The frame depends only on the drawing, layout, hidden layers and dimension choice, never
// on the line width, so a drawing rendered again at another width lands on the same page coordinates.
struct CadPdf {
    QByteArray pdf;
    model::Json geometry;  // {"drawing_units": $INSUNITS or 0, "units_per_point": drawing units per PDF point}
    std::vector<std::string> issues;  // sentences for the user, in the order found
};

// That page frame, of the precise extents of the entities drawn. Nothing when the entities have no extents.
// Whatever draws a CAD view's drawing again (its dimension mask) must frame it with this.
using CadPageFrame = dxf::PageFrame;
std::optional<CadPageFrame> cad_page_frame(const dxf::RenderContext& context,
                                           const std::vector<const dxf::Entity*>& entities);

CadPdf render_cad_pdf(const std::filesystem::path& path, const std::string& layout_name = "Model",
                      const std::vector<std::string>& hidden_layers = {}, bool remove_dimensions = false,
                      std::string_view line_width = "uniform_005");

// The layout rendered into a PDF in the work folder and imported as page views of kind "dxf" (not added to the
// project) named "CAD原图-待框选", with the meta that lets later steps draw the view again from the drawing.
std::vector<model::View> import_dxf(const model::Project& project, const std::filesystem::path& path,
                                    const std::string& layout_name = "Model",
                                    const std::vector<std::string>& hidden_layers = {}, bool remove_dimensions = false,
                                    const Progress& progress = NO_PROGRESS, std::string_view line_width = "uniform_005");

// Writes PDF bytes as a new "<token>.pdf" in the project's work folder and returns its path.
std::string save_pdf(const model::Project& project, const QByteArray& bytes);

// import_dxf on the prepared source, with the provenance of a converted DWG.
std::vector<model::View> import_cad(const model::Project& project, const PreparedCAD& prepared,
                                    const std::string& layout_name = "Model",
                                    const std::vector<std::string>& hidden_layers = {}, bool remove_dimensions = false,
                                    const Progress& progress = NO_PROGRESS, std::string_view line_width = "uniform_005");

}  // namespace korvex::sources
