// CAD drawings as source views: inspection, rendering a layout into a vector PDF page, and the import through
// the PDF page import.
#include "app/sources/readers.h"

#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/sources/cad_lines.h"
#include "app/sources/dxf/dxf.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

// An exact match against the list of checked types. Both the inspection and the rendering ask
// here, so they name the same types as unchecked. A type that fails the test is only reported; it
// is still handed to the drawing code.
bool verified(std::string_view type)
{
    return std::find(VERIFIED_CAD_TYPES.begin(), VERIFIED_CAD_TYPES.end(), type) != VERIFIED_CAD_TYPES.end();
}

// Names of external-reference blocks (flags 4 or 8), in block order.
std::vector<std::string> xref_blocks(const dxf::Document& doc)
{
    std::vector<std::string> names;
    // The mask 12 is 4 | 8, so either bit is enough: flags 5 give 5 & 12 = 4 and the block is
    // listed, flags 3 give 0 and it is not.
    for (const dxf::Block& block : doc.blocks)
        if ((block.flags & 12) != 0)
            names.push_back(block.name);
    return names;
}

// The separator goes in front of a part once there is text before it, so {"A", "B"} with ", "
// gives "A, B", one part stands alone and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Made absolute first, so a relative path is taken from the current directory. The weak form of
// canonical does not fail when the tail of the path does not exist.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// The front end of one rendering: a uniform line width overrides every weight, and wide polylines become centre
// lines that keep their arcs; skipped entities become issues.
class CheckedFrontend : public dxf::Frontend {
public:
    // The issues vector is held by reference and must outlive the front end. The renderer passes
    // the vector of its own result, so messages raised while drawing land beside those collected
    // before it.
    CheckedFrontend(const dxf::RenderContext& context, dxf::Backend& backend, dxf::DrawConfig config,
                    std::string_view preset, std::vector<std::string>& issues)
        : Frontend(context, backend, std::move(config)), m_uniform(preset == DEFAULT_LINE_PRESET), m_issues(issues)
    {
    }

protected:
    void override_properties(const dxf::Entity& entity, dxf::Properties& properties) override
    {
        // The base class goes first, so that the uniform width is the last value written and wins
        // over whatever weight it settled on.
        Frontend::override_properties(entity, properties);
        if (m_uniform)
            properties.lineweight_mm = 0.05;
    }

    void draw_polyline_entity(const dxf::Entity& entity, const dxf::Properties& properties) override
    {
        // With another preset, or for a polyline without width, the entity goes on as it is and no
        // copy is made.
        if (!m_uniform || !dxf::has_width(entity)) {
            Frontend::draw_polyline_entity(entity, properties);
            return;
        }
        dxf::Entity copy = entity;  // the document stays as read
        // A lightweight polyline holds width in two places, the constant width in group 43 and a
        // start and end width per point. Both have to be cleared. The points are read, changed
        // only in their widths and written back, so whatever else they carry stays as it was.
        if (copy.type == "LWPOLYLINE") {
            copy.set(43, "0");
            std::vector<dxf::PolylinePoint> points = dxf::lwpolyline_points(copy);
            for (dxf::PolylinePoint& point : points)
                point.start_width = point.end_width = 0;
            // The older polyline form keeps default widths in groups 40 and 41 of the entity and
            // may repeat them on each vertex, so the children are cleared as well. Only 2D
            // polylines qualify; another kind of POLYLINE reaches the base class as an unchanged
            // copy.
            dxf::set_lwpolyline_points(copy, points);
        } else if (copy.type == "POLYLINE" && dxf::is_2d_polyline(copy)) {
            copy.set(40, "0");
            copy.set(41, "0");
            for (dxf::Entity& vertex : copy.children)
                if (vertex.type == "VERTEX") {
                    vertex.set(40, "0");
                    vertex.set(41, "0");
                }
        }
        Frontend::draw_polyline_entity(copy, properties);
    }

    // Records the type and handle, so that the object can be found in the drawing, then lets the
    // base class do its own handling.
    void skip_entity(const dxf::Entity& entity, const std::string& message) override
    {
        m_issues.push_back("未绘制对象 " + entity.type + " / " + entity.handle + "：" + message);
        Frontend::skip_entity(entity, message);
    }

private:
    // True for the default line preset; set once, as one front end serves one rendering.
    bool m_uniform;
    std::vector<std::string>& m_issues;
};

}  // namespace

// The random token in the name keeps each rendering in a file of its own in the work folder. The
// view over the bytes is given their size, because PDF data can contain zero bytes that would end
// a C string early.
std::string save_pdf(const model::Project& project, const QByteArray& bytes)
{
    const fs::path path = project.work / (model::token() + ".pdf");
    write_new_file(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return path.string();
}

// Reading takes no cancel callback, so a request made during it takes effect at the check right
// after. Later checks come with the entity loop, and a cancelled inspection throws instead of
// returning partial figures.
model::Json dxf_info(const fs::path& path, const Cancel& cancel)
{
    dxf::Document doc = dxf::read_file(path);
    if (cancel())
        throw Interrupted("已取消CAD检查");

    model::Json stats = model::Json::object();
    for (const dxf::Layout& layout : doc.layouts) {
        model::Json layers = model::Json::object(), dimensions = model::Json::object();
        std::set<std::string> types;
        int total = 0;
        for (std::size_t i = 0; i < layout.entities.size(); ++i) {
            // Polls at index 0, 500, 1000 and so on, which keeps the callback cheap on large
            // layouts and still asks once for a small one.
            if (i % 500 == 0 && cancel())
                throw Interrupted("已取消CAD检查");
            const dxf::Entity& e = layout.entities[i];
            // The default 0 starts the count of a layer not met before, so only layers that hold
            // entities of this layout appear.
            layers[e.layer] = layers.value(e.layer, 0) + 1;
            types.insert(e.type);
            if (e.type == "DIMENSION")
                dimensions[e.layer] = dimensions.value(e.layer, 0) + 1;
            ++total;
        }
        model::Json unsupported = model::Json::array();
        for (const std::string& type : types)  // std::set orders by char, which is code-unit order of UTF-8
            if (!verified(type))
                unsupported.push_back(type);
        stats[layout.name] = {{"entities", total},
                              {"layers", std::move(layers)},
                              {"dimensions", std::move(dimensions)},
                              {"unsupported", std::move(unsupported)}};
    }

    // Runs after the counting above, so the layout figures describe the entities as they were
    // read.
    const dxf::AuditReport report = dxf::audit(doc);
    model::Json diagnostics = model::Json::array();
    if (!report.errors.empty())
        diagnostics.push_back("DXF结构检查发现 " + std::to_string(report.errors.size()) + " 项错误，请对照原CAD核对。");
    if (!report.fixes.empty())
        diagnostics.push_back("读取器在内存中修复了 " + std::to_string(report.fixes.size()) +
                              " 项结构问题，原文件未改动。");
    if (const std::vector<std::string> xrefs = xref_blocks(doc); !xrefs.empty())
        diagnostics.push_back("存在外部参照：" + joined(xrefs, ", ") + "；未自动绑定，请在CAD中绑定后再导入。");

    // Covers model space alone and lists checked and unchecked types alike, unlike the per-layout
    // "unsupported" lists.
    std::set<std::string> model_types;
    for (const dxf::Entity& e : doc.model_space().entities)
        model_types.insert(e.type);
    model::Json info = model::Json::object();
    info["layouts"] = doc.layout_names();
    info["layers"] = doc.layer_names();
    // A drawing without the variable reports 0, the DXF value for no unit.
    info["units"] = doc.header_int("$INSUNITS", 0);
    info["entities"] = doc.model_space().entities.size();
    info["entity_types"] = std::vector<std::string>(model_types.begin(), model_types.end());
    info["layout_stats"] = std::move(stats);
    info["diagnostics"] = std::move(diagnostics);
    info["source_name"] = platform::readable_name(path.filename().native());
    return info;
}

// Prepares the file, then inspects the resulting DXF. The prepared record is returned with the
// figures, so import_cad can be given it without preparing the file again.
CadInfo cad_info(const model::Project& project, const fs::path& path, const std::optional<std::string>& converter,
                 const Progress& progress, const Cancel& cancel)
{
    PreparedCAD prepared = prepare_cad(project, path, converter, progress, cancel);
    model::Json info = dxf_info(prepared.dxf, cancel);
    // Replaces the name set by dxf_info, which is that of the prepared DXF, with the name of the
    // file the user chose.
    info["source_name"] = platform::readable_name(fs::path(prepared.original).filename().native());
    info["conversion_warnings"] = prepared.conversion_warnings;
    return {std::move(info), std::move(prepared)};
}

CadPdf render_cad_pdf(const fs::path& path, const std::string& layout_name,
                      const std::vector<std::string>& hidden_layers, bool remove_dimensions,
                      std::string_view line_width)
{
    dxf::Document doc = dxf::read_file(path);
    // Called only for its exception; the reference used for drawing is fetched after the audit.
    static_cast<void>(doc.layout(layout_name));  // a missing layout fails before anything else

    CadPdf result;
    std::vector<std::string>& issues = result.issues;
    const dxf::AuditReport report = dxf::audit(doc);
    if (!report.errors.empty())
        issues.push_back("DXF结构检查发现错误：" + std::to_string(report.errors.size()));
    if (!report.fixes.empty())
        issues.push_back("读取器修复了DXF结构：" + std::to_string(report.fixes.size()) + "项，请对照原图");
    if (const std::vector<std::string> xrefs = xref_blocks(doc); !xrefs.empty())
        issues.push_back("存在外部参照：" + joined(xrefs, ", ") + "；未自动合并，请先在CAD绑定后导入");

    const dxf::Layout& layout = doc.layout(layout_name);
    // Looks at the whole layout, so a type is reported even when its entities sit on a hidden
    // layer and will not be drawn.
    std::set<std::string> types;
    for (const dxf::Entity& e : layout.entities)
        if (!verified(e.type))
            types.insert(e.type);
    if (!types.empty())
        issues.push_back("未验证对象类型：" + joined(std::vector<std::string>(types.begin(), types.end()), ", "));

    // Names the drawing does not have are passed over. This happens before the render context is
    // built from the document; the filter below sees only the layer of the layout's own entities.
    for (const std::string& name : hidden_layers)
        if (doc.has_layer(name))
            doc.switch_layer_off(name);
    // One filter serves both the page frame and the drawing, so the page is sized for exactly the
    // entities that are passed on. A DIMENSION on a visible layer is dropped only when dimensions
    // are to be removed.
    auto accept = [&](const dxf::Entity& e) {
        return !contains(hidden_layers, e.layer) && !(remove_dimensions && e.type == "DIMENSION");
    };
    // Points into the layout's entities, so that list must not change while the frame is worked
    // out.
    std::vector<const dxf::Entity*> kept;
    for (const dxf::Entity& e : layout.entities)
        if (accept(e))
            kept.push_back(&e);

    // A bare "a.dxf" has an empty parent path; resolving it first gives the context a real folder.
    const dxf::RenderContext context(doc, resolved(path).parent_path());
    const CadPageFrame frame = dxf::drawable(cad_page_frame(context, kept));

    dxf::PdfBackend backend;
    CheckedFrontend frontend(context, backend, configuration(line_width), line_width, issues);
    frontend.draw_layout(layout, accept);

    // Asked for only after the front end has drawn everything into the backend.
    result.pdf = backend.page(frame.width_mm, frame.height_mm, frame.render);
    // Drawing units across the page, padding on both sides included, over the page width in points
    // (72 to an inch of 25.4 mm). Extents of 1400 with a pad of 20 on a 254 mm page give 1440 /
    // 720 = 2 units per point.
    result.geometry = {{"drawing_units", doc.header_int("$INSUNITS", 0)},
                       {"units_per_point", (frame.extents.width() + 2 * frame.pad) / (frame.width_mm * 72 / 25.4)}};
    return result;
}

// Only the given entities count, so filtered ones do not stretch the page.
std::optional<CadPageFrame> cad_page_frame(const dxf::RenderContext& context,
                                           const std::vector<const dxf::Entity*>& entities)
{
    return dxf::page_frame(dxf::extents(context, entities));
}

// Stashes the drawing in the project, renders that copy to a PDF and imports the PDF as views. The
// drawing's details are then written over what the PDF import set, so each view refers back to the
// CAD file and not to the intermediate page.
std::vector<model::View> import_dxf(const model::Project& project, const fs::path& path,
                                    const std::string& layout_name, const std::vector<std::string>& hidden_layers,
                                    bool remove_dimensions, const Progress& progress, std::string_view line_width)
{
    const std::string copy = project.stash(path);
    const CadPdf rendered = render_cad_pdf(copy, layout_name, hidden_layers, remove_dimensions, line_width);
    const std::string pdf = save_pdf(project, rendered.pdf);
    // This step cannot be cancelled; only progress is passed on.
    std::vector<model::View> views = import_pdf(project, pdf, std::nullopt, progress, NEVER_CANCEL, "dxf");
    const std::string source = platform::path_text(resolved(path));
    for (model::View& view : views) {
        view.source = source;
        view.name = "CAD原图-待框选";
        view.lineart = true;
        for (const auto& [key, value] : rendered.geometry.items())
            view.meta[key] = value;
        view.meta["layout"] = layout_name;
        view.meta["hidden_layers"] = hidden_layers;
        view.meta["remove_dimensions"] = remove_dimensions;
        view.meta["cad_line_width"] = std::string(line_width);
        // Both keys hold the stashed copy that was rendered, while the source entries keep the
        // path the caller gave.
        view.meta["dxf_scale_key"] = copy;
        view.meta["native_dxf"] = copy;
        view.meta["source_native_dxf"] = platform::path_text(path);
        // Assigns the list, so it has to come before the two general warnings are appended.
        view.warnings = rendered.issues;
        view.warnings.push_back("CAD原始图形预览，请框选已有视图；不能按排列位置认定方向");
        view.warnings.push_back("字体、块、线条及外参完整性需要对照原CAD核对");
    }
    return views;
}

std::vector<model::View> import_cad(const model::Project& project, const PreparedCAD& prepared,
                                    const std::string& layout_name, const std::vector<std::string>& hidden_layers,
                                    bool remove_dimensions, const Progress& progress, std::string_view line_width)
{
    // The import records the prepared DXF as the source of its views; the loop below puts the
    // original file there instead, converted or not.
    std::vector<model::View> views =
        import_dxf(project, prepared.dxf, layout_name, hidden_layers, remove_dimensions, progress, line_width);
    const std::string converter = prepared.converter_name.empty() ? "ODA File Converter" : prepared.converter_name;
    for (model::View& view : views) {
        view.source = platform::path_text(prepared.original);
        // A drawing that needed no conversion is complete here and gets no DWG entries.
        if (!prepared.converted)
            continue;
        view.meta["source_format"] = "DWG";
        view.meta["native_dwg"] = prepared.native_original;
        view.meta["cad_converter"] = converter;
        // Conversion warnings are kept twice: as data in the metadata and, below, as readable
        // lines among the view's warnings.
        view.meta["cad_conversion_warnings"] = prepared.conversion_warnings;
        view.warnings.push_back("DWG经" + converter + "转换；请核对特殊对象、字体、外部参照与原CAD的一致性。");
        for (const std::string& warning : prepared.conversion_warnings)
            view.warnings.push_back("DWG转换提示：" + warning);
    }
    return views;
}

}  // namespace korvex::sources
