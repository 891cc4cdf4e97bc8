/*
 * Reads a STEP or IGES file through OpenCASCADE into one centred triangle mesh with colours, part
 * ids, edge lines and warnings. read_step takes the process-wide lock and read_model loads the
 * document, then walk descends from each root to the parts, handing placement and colour down. For
 * a part it meshes the shape, computes normals, and runs the face pass before the edge pass, since
 * the first leaves the edge nodes and neighbouring faces the second needs. The results gather in
 * one ReadState, which read_model finally shifts to the centre of the model and copies into the
 * mesh.
 */
#include "app/three_d/step_reader.h"

#include "app/three_d/appearance.h"
#include "app/three_d/shape_mesher.h"
#include "platform/errors.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <OSD_Parallel.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;
using Color = std::optional<std::array<double, 4>>;

std::recursive_mutex MODEL_READ_LOCK;

const char* const CANCELLED = "已取消模型读取";
constexpr int MAX_DEPTH = 100;

// What the file readers report while one read runs (they print to standard output otherwise), kept as the
// cause of a failed read. Installed on the process-wide messenger; the model read lock serialises reads.
class ReaderMessages : public Message_Printer {
public:
    static constexpr std::size_t MAX_LINES = 5;
    mutable std::vector<std::string> lines;

protected:
    void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override
    {
        if (gravity < Message_Alarm || lines.size() >= MAX_LINES)
            return;
        std::string line = text.ToCString();
        // Strips asterisks and blanks around a report, so "*** Error ***" is kept as "Error"; a
        // line of nothing else becomes empty and is dropped.
        const auto first = line.find_first_not_of("* \t\r\n");
        const auto last = line.find_last_not_of("* \t\r\n");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line.substr(0, 300));
    }
};

// Ties the printer to the object's lifetime, so it comes off the shared messenger on an exception
// too. A copy would remove the printer while the other object still relies on it.
class CaptureMessages {
public:
    CaptureMessages() : m_messages(new ReaderMessages) { Message::DefaultMessenger()->AddPrinter(m_messages); }
    ~CaptureMessages() { Message::DefaultMessenger()->RemovePrinter(m_messages); }
    CaptureMessages(const CaptureMessages&) = delete;
    CaptureMessages& operator=(const CaptureMessages&) = delete;

    // "读取器：<first report>；<second>", or "读取器：<fallback>" when it said nothing.
    std::string reason(const std::string& fallback) const
    {
        std::string text;
        for (const std::string& line : m_messages->lines)
            text += (text.empty() ? "" : "；") + line;
        return "读取器：" + (text.empty() ? fallback : text);
    }

private:
    Handle(ReaderMessages) m_messages;
};

// One read's accumulators and the callbacks the walk shares with the reader.
struct ReadState {
    Handle(XCAFDoc_ShapeTool) shapes;
    Handle(XCAFDoc_ColorTool) colors_tool;
    double tolerance = 0.08;
    const Progress* progress = nullptr;
    const Cancel* cancel = nullptr;

    // Nodes and normals run in parallel, and triangles hold zero-based node indices into them.
    std::vector<double> verts, normals;  // 3 per node
    std::vector<int> triangles;          // 3 per triangle
    std::vector<double> colors;          // 3 per triangle
    std::vector<int> part_ids;
    std::vector<std::string> parts, part_keys, warnings;
    std::vector<double> segments;  // 6 per segment
    std::vector<int> edge_part_ids;
    int missing_color = 0;
    // Nodes counted so far, which is the index the next face's first node will get; between parts
    // it equals verts.size() / 3.
    int offset = 0;
    int suppressed_patch_seams = 0;

    void check() const
    {
        if ((*cancel)())
            throw Interrupted(CANCELLED);
    }
};

// The surface colour, else the generic colour, of a label or a shape; sRGB components and alpha.
template <typename Target>
Color color_of(const ReadState& state, const Target& target, const Color& fallback = std::nullopt)
{
    // A colour set for surfaces wins over a generic one; with neither, the caller's fallback
    // passes through, which may itself be empty.
    for (XCAFDoc_ColorType kind : {XCAFDoc_ColorSurf, XCAFDoc_ColorGen}) {
        Quantity_ColorRGBA rgba;
        if (state.colors_tool->GetColor(target, kind, rgba)) {
            double r = 0, g = 0, b = 0;
            rgba.GetRGB().Values(r, g, b, Quantity_TOC_sRGB);
            return std::array<double, 4>{r, g, b, static_cast<double>(rgba.Alpha())};
        }
    }
    return fallback;
}

std::string name_of(const TDF_Label& label)
{
    Handle(TDataStd_Name) attribute;
    if (label.FindAttribute(TDataStd_Name::GetID(), attribute))
        return TCollection_AsciiString(attribute->Get()).ToCString();  // UTF-8
    return "未命名零件";
}

// True for a compound or compsolid that holds nothing but such containers, however deep; a single
// face, edge or vertex inside makes it false. shape_bounds uses this to tell an empty part from
// geometry without a box.
bool empty_container(const TopoDS_Shape& shape)
{
    if (shape.ShapeType() != TopAbs_COMPOUND && shape.ShapeType() != TopAbs_COMPSOLID)
        return false;
    for (TopoDS_Iterator it(shape); it.More(); it.Next())
        if (!empty_container(it.Value()))
            return false;
    return true;
}

void append_point(std::vector<double>& into, const gp_Pnt& p)
{
    into.push_back(p.X());
    into.push_back(p.Y());
    into.push_back(p.Z());
}

// What the face pass records per edge for the edge pass.
struct PartEdges {
    // Indices start at 1 and are the keys of both maps below.
    TopTools_IndexedMapOfShape edge_map;
    TopTools_MapOfShape seams;
    std::map<int, std::vector<std::pair<TopoDS_Face, std::array<double, 4>>>> edge_faces;
    // Already placed by the parent and face locations, so the edge pass uses them as they are.
    std::map<int, std::vector<gp_Pnt>> boundary_nodes;
};

// Every edge is drawn except degenerated edges, seams of periodic faces and patch seams (two faces of one colour
// and one surface type joined with curvature continuity).
void edge_pass(ReadState& state, PartEdges& part, const TopLoc_Location& parent, const MeshingParameters& mesh,
               int part_id, const TDF_Label& label)
{
    int failed_edges = 0;
    for (int i = 1; i <= part.edge_map.Extent(); ++i) {
        state.check();
        const TopoDS_Edge edge = TopoDS::Edge(part.edge_map.FindKey(i));
        if (BRep_Tool::Degenerated(edge) || part.seams.Contains(edge))
            continue;
        const auto adjacent = part.edge_faces.find(i);
        // Only an edge with exactly two recorded faces can be a patch seam; a free edge is drawn.
        // A face that could not be triangulated is not recorded, so an ordinary edge beside it
        // counts one face and is drawn too.
        if (adjacent != part.edge_faces.end() && adjacent->second.size() == 2) {
            const auto& [fa, ca] = adjacent->second[0];
            const auto& [fb, cb] = adjacent->second[1];
            if (ca == cb && BRepAdaptor_Surface(fa).GetType() == BRepAdaptor_Surface(fb).GetType()) {
                // The continuity is stored on the edge by EncodeRegularity in walk. Tangent joins
                // (G1, C1) are not in the list and keep their line.
                const GeomAbs_Shape join = BRep_Tool::Continuity(edge, fa, fb);
                if (join == GeomAbs_C2 || join == GeomAbs_C3 || join == GeomAbs_CN || join == GeomAbs_G2) {
                    ++state.suppressed_patch_seams;
                    continue;
                }
            }
        }
        std::vector<gp_Pnt> points;
        try {
            // Mesh nodes are preferred because the line then runs exactly along the triangle
            // borders; a curve sampled apart from the mesh can dip behind the drawn faces.
            const auto nodes = part.boundary_nodes.find(i);
            if (nodes != part.boundary_nodes.end()) {
                points = nodes->second;
            } else {
                // No mesh polygon was recorded: sample the curve with the part's own meshing
                // values. The adaptor already applies the edge's own location, so only the
                // parent's is added.
                const BRepAdaptor_Curve curve(edge);
                const GCPnts_TangentialDeflection sampler(curve, mesh.angle, mesh.deflection);
                const gp_Trsf placement = parent.Transformation();
                for (int k = 1; k <= sampler.NbPoints(); ++k)
                    points.push_back(sampler.Value(k).Transformed(placement));
            }
        } catch (const Standard_Failure&) {
            // A half-sampled curve is dropped whole and counted as failed below, so one bad edge
            // costs a warning and not the read.
            points.clear();
        }
        if (points.size() < 2) {
            ++failed_edges;
            continue;
        }
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            append_point(state.segments, points[k]);
            append_point(state.segments, points[k + 1]);
            state.edge_part_ids.push_back(part_id);
        }
    }
    if (failed_edges > 0)
        state.warnings.push_back(name_of(label) + "：" + std::to_string(failed_edges) + "条边线无法读取，请核对带边线模式");
}

// Fills the surface normals of every distinct triangulation of a part side by side: each face evaluates only
// its own surface, and the face pass then finds them present. A face that fails here is left without normals,
// so the face pass computes it again and fails in order, as it would alone.
void compute_normals(const TopoDS_Shape& shape)
{
    std::vector<std::pair<TopoDS_Face, Handle(Poly_Triangulation)>> work;
    std::set<const Poly_Triangulation*> seen;
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
        const TopoDS_Face face = TopoDS::Face(faces.Current());
        TopLoc_Location floc;
        const Handle(Poly_Triangulation)& mesh = BRep_Tool::Triangulation(face, floc);
        // Faces can share one triangulation; the set lets it in once, so two workers never write
        // normals to the same object.
        if (!mesh.IsNull() && !mesh->HasNormals() && seen.insert(mesh.get()).second)
            work.emplace_back(face, mesh);
    }
    OSD_Parallel::For(0, static_cast<int>(work.size()), [&work](int i) {
        const auto& [face, mesh] = work[static_cast<std::size_t>(i)];
        try {
            StdPrs_ToolTriangulatedShape::ComputeNormals(face, mesh);
        } catch (...) {
            mesh->RemoveNormals();
        }
    });
}

// One face's nodes, normals and triangles in the read's arrays, at places fixed beforehand so that faces can be
// copied side by side.
struct FaceCopy {
    Handle(Poly_Triangulation) mesh;
    gp_Trsf trans;
    bool reversed;
    std::array<double, 3> colour;
    std::size_t node, triangle;  // first places in the part
    int offset;                  // index of the face's first node in the read
};

// Writes only inside the ranges reserved for this face, so different faces may be copied at once.
// The arrays must have their final size beforehand, as a resize could move the memory under the
// raw pointers.
void copy_face(ReadState& state, const FaceCopy& copy, std::size_t first_node, std::size_t first_triangle)
{
    const Poly_Triangulation& mesh = *copy.mesh;
    double* verts = state.verts.data() + 3 * (first_node + copy.node);
    double* normals = state.normals.data() + 3 * (first_node + copy.node);
    for (int i = 1; i <= mesh.NbNodes(); ++i, verts += 3, normals += 3) {
        const gp_Pnt point = mesh.Node(i).Transformed(copy.trans);
        verts[0] = point.X();
        verts[1] = point.Y();
        verts[2] = point.Z();
        gp_Dir normal = mesh.Normal(i).Transformed(copy.trans);
        // A reversed face uses its surface from the other side: the normal is turned here, and the
        // winding is swapped below to match.
        if (copy.reversed)
            normal.Reverse();
        normals[0] = normal.X();
        normals[1] = normal.Y();
        normals[2] = normal.Z();
    }
    int* triangles = state.triangles.data() + 3 * (first_triangle + copy.triangle);
    double* colors = state.colors.data() + 3 * (first_triangle + copy.triangle);
    for (int i = 1; i <= mesh.NbTriangles(); ++i, triangles += 3, colors += 3) {
        int a = 0, b = 0, c = 0;
        mesh.Triangle(i).Get(a, b, c);
        if (copy.reversed)
            std::swap(b, c);
        // Triangulation indices start at 1 and the read's at 0. With offset 100, a triangle (1, 2,
        // 3) becomes 100, 101, 102, or 100, 102, 101 on a reversed face.
        triangles[0] = copy.offset + a - 1;
        triangles[1] = copy.offset + b - 1;
        triangles[2] = copy.offset + c - 1;
        std::copy(copy.colour.begin(), copy.colour.end(), colors);
    }
}

// Works in two stages: a serial loop settles colours, edge records and array positions, then the
// arrays grow once and the faces are copied in parallel. Shared containers change only in the
// first stage, so the second needs no locks.
void face_pass(ReadState& state, const TopoDS_Shape& shape, const TopLoc_Location& parent, const Color& base,
               const std::map<int, Color>& inherited_faces, const TopTools_IndexedMapOfShape& face_map, int part_id,
               PartEdges& part)
{
    std::vector<FaceCopy> copies;
    std::size_t node_count = 0, triangle_count = 0;
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
        state.check();
        const TopoDS_Face face = TopoDS::Face(faces.Current());
        // An edge closed on this face borders it on both sides, like the seam of a cylinder; the
        // edge pass leaves it out.
        for (TopExp_Explorer edges(face, TopAbs_EDGE); edges.More(); edges.Next())
            if (BRep_Tool::IsClosed(TopoDS::Edge(edges.Current()), face))
                part.seams.Add(edges.Current());
        TopLoc_Location floc;
        const Handle(Poly_Triangulation)& mesh = BRep_Tool::Triangulation(face, floc);
        if (mesh.IsNull()) {
            state.warnings.push_back("一个曲面无法三角化");
            continue;
        }
        // The nearest colour wins: the face's own, then that of its solid, then the part's. Faces
        // outside any solid have no entry and start from the part's colour.
        const auto solid_colour = inherited_faces.find(face_map.FindIndex(face));
        const Color fallback = solid_colour != inherited_faces.end() ? solid_colour->second : base;
        Color fc = color_of(state, static_cast<const TopoDS_Shape&>(face), fallback);
        if (!fc) {
            ++state.missing_color;
            fc = PROVISIONAL_COLOR;
        }
        // Only red, green and blue are passed on. The same text may be added for many faces;
        // read_model keeps it once.
        if ((*fc)[3] < 0.999)
            state.warnings.push_back("原模型含透明颜色；本版显示为不透明，需核对");
        StdPrs_ToolTriangulatedShape::ComputeNormals(face, mesh);
        const gp_Trsf trans = parent.Multiplied(floc).Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;

        for (TopExp_Explorer edges(face, TopAbs_EDGE); edges.More(); edges.Next()) {
            const TopoDS_Edge edge = TopoDS::Edge(edges.Current());
            const int index = part.edge_map.FindIndex(edge);
            // Recorded before the check below, so the second face at an edge is registered even
            // though the first already supplied the nodes.
            part.edge_faces[index].emplace_back(face, *fc);
            if (part.boundary_nodes.count(index))
                continue;
            const Handle(Poly_PolygonOnTriangulation)& poly = BRep_Tool::PolygonOnTriangulation(edge, mesh, floc);
            if (poly.IsNull())
                continue;
            std::vector<gp_Pnt>& nodes = part.boundary_nodes[index];
            for (int k = 1; k <= poly->NbNodes(); ++k)
                nodes.push_back(mesh->Node(poly->Nodes().Value(k)).Transformed(trans));
        }
        // Positions are running sums: faces with 4 and 6 nodes in a part starting at node 100 get
        // node 0 and 4, and offset 100 and 104.
        copies.push_back({mesh, trans, reversed, {(*fc)[0], (*fc)[1], (*fc)[2]}, node_count, triangle_count,
                          state.offset});
        node_count += static_cast<std::size_t>(mesh->NbNodes());
        triangle_count += static_cast<std::size_t>(mesh->NbTriangles());
        state.offset += mesh->NbNodes();
    }
    // part_ids has one entry per triangle, so its size is the number of triangles before this
    // part. Both values must be read before the resizes.
    const std::size_t first_node = state.verts.size() / 3, first_triangle = state.part_ids.size();
    state.verts.resize(state.verts.size() + 3 * node_count);
    state.normals.resize(state.normals.size() + 3 * node_count);
    state.triangles.resize(state.triangles.size() + 3 * triangle_count);
    state.colors.resize(state.colors.size() + 3 * triangle_count);
    state.part_ids.resize(state.part_ids.size() + triangle_count, part_id);
    std::atomic<bool> failed = false;
    OSD_Parallel::For(0, static_cast<int>(copies.size()), [&](int i) {
        try {
            copy_face(state, copies[static_cast<std::size_t>(i)], first_node, first_triangle);
        } catch (...) {
            failed = true;
        }
    });
    if (failed)  // again in face order, so the read fails on the first face that cannot be copied
        for (const FaceCopy& copy : copies)
            copy_face(state, copy, first_node, first_triangle);
}

// A reference leads on to the shape it names, an assembly to its components, and anything else is
// read as a part. The stack records the path taken and becomes the part key.
void walk(ReadState& state, const TDF_Label& label, const TopLoc_Location& parent, const Color& inherited,
          const std::vector<int>& stack)
{
    state.check();
    // A cyclic structure keeps adding entries and so ends here at 101 instead of recursing without
    // end.
    if (static_cast<int>(stack.size()) > MAX_DEPTH)
        throw UserError("装配层级过深或存在循环");
    const Color instance = color_of(state, label, inherited);
    if (XCAFDoc_ShapeTool::IsReference(label)) {
        const TopLoc_Location location = parent.Multiplied(XCAFDoc_ShapeTool::GetLocation(label));
        TDF_Label referred;
        XCAFDoc_ShapeTool::GetReferredShape(label, referred);
        std::vector<int> deeper = stack;
        // The step through a reference is marked 0, while components and roots count from 1. Root
        // 1, its second component, and the shape that one refers to give "1/2/0".
        deeper.push_back(0);
        walk(state, referred, location, instance, deeper);
        return;
    }
    Color base = color_of(state, label, instance);
    if (XCAFDoc_ShapeTool::IsAssembly(label)) {
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(label, components);
        for (int i = 1; i <= components.Length(); ++i) {
            std::vector<int> deeper = stack;
            deeper.push_back(i);
            walk(state, components.Value(i), parent, base, deeper);
        }
        return;
    }
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
    if (shape.IsNull()) {
        state.warnings.push_back("空零件：" + name_of(label));
        return;
    }
    // Bounds are taken before meshing because the mesh fineness depends on them. An empty part is
    // skipped with a warning and uses up no part id.
    const auto bounds = shape_bounds(shape);
    if (!bounds) {
        state.warnings.push_back("已跳过空几何：" + name_of(label));
        return;
    }
    base = color_of(state, shape, base);
    // The id is the index the name and key are about to get, so the two pushes must stay together.
    const int part_id = static_cast<int>(state.parts.size());
    state.parts.push_back(name_of(label));
    state.part_keys.push_back(part_key(stack));
    state.check();
    (*state.progress)(0, 0, "生成零件预览：" + std::to_string(part_id + 1) + " · " + name_of(label));

    const auto& b = *bounds;
    const double span = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    const MeshingParameters meshing = meshing_parameters(span, state.tolerance);
    mesh_part(shape, meshing);
    // Stores on the edges how smoothly their faces join. Without it, an edge lacking that
    // information reads as C0 and its patch seam would be drawn.
    BRepLib::EncodeRegularity(shape, 1e-05);

    TopTools_IndexedMapOfShape face_map;
    TopExp::MapShapes(shape, TopAbs_FACE, face_map);
    // A face shared by two solids keeps the colour of the solid visited last.
    std::map<int, Color> inherited_faces;
    for (TopExp_Explorer solids(shape, TopAbs_SOLID); solids.More(); solids.Next()) {
        const Color solid_colour = color_of(state, solids.Current(), base);
        for (TopExp_Explorer faces(solids.Current(), TopAbs_FACE); faces.More(); faces.Next())
            inherited_faces[face_map.FindIndex(faces.Current())] = solid_colour;
    }
    PartEdges part;
    TopExp::MapShapes(shape, TopAbs_EDGE, part.edge_map);
    compute_normals(shape);
    face_pass(state, shape, parent, base, inherited_faces, face_map, part_id, part);
    edge_pass(state, part, parent, meshing, part_id, label);
}

std::string lower_suffix(const fs::path& path)
{
    std::string suffix = path.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    return suffix;
}

cv::Mat rows_of(const std::vector<double>& values, int columns)
{
    // The matrix first only borrows the vector's memory; clone gives it its own, which outlives
    // the vector. Twelve values in 3 columns make 4 rows.
    return cv::Mat(static_cast<int>(values.size()) / columns, columns, CV_64F, const_cast<double*>(values.data())).clone();
}

ModelMesh read_model(const fs::path& path, double tolerance, const Progress& progress, const Cancel& cancel)
{
    ReadState state;
    state.tolerance = tolerance;
    state.progress = &progress;
    state.cancel = &cancel;
    state.check();
    progress(0, 0, "读取模型文件");
    const std::string suffix = lower_suffix(path);
    const bool iges = suffix == ".igs" || suffix == ".iges";
    const std::string format = iges ? "IGES" : "STEP";

    Handle(TDocStd_Document) document = new TDocStd_Document(TCollection_ExtendedString("XCAF"));
    auto load = [&](auto& reader) {
        reader.SetColorMode(true);
        reader.SetNameMode(true);
        // Lives until the end of the lambda, so it hears both the file read and the transfer.
        const CaptureMessages messages;
        const IFSelect_ReturnStatus status = reader.ReadFile(path.c_str());
        if (status != IFSelect_RetDone)
            // Said in the user's terms; the reader's own words (a parse error, a line number) are the cause.
            throw_with_cause(UserError(format + "文件无法读取，内容不完整或不是有效的" + format + "格式。"),
                             messages.reason("状态 " + std::to_string(static_cast<int>(status)) +
                                             "（0 无数据，2 读取错误，3 读取失败，4 中止）"));
        state.check();
        progress(0, 0, "解析装配与颜色");
        if (!reader.Transfer(document))
            throw_with_cause(UserError(format + "数据转换失败"), messages.reason("未说明原因"));
    };
    if (iges) {
        IGESCAFControl_Reader reader;
        load(reader);
    } else {
        STEPCAFControl_Reader reader;
        load(reader);
    }
    state.shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    state.colors_tool = XCAFDoc_DocumentTool::ColorTool(document->Main());
    TDF_LabelSequence roots;
    state.shapes->GetFreeShapes(roots);
    for (int i = 1; i <= roots.Length(); ++i)
        walk(state, roots.Value(i), TopLoc_Location(), std::nullopt, {i});
    // Stops an empty model before the minimum and maximum search below, which would have no rows
    // to work on.
    if (state.triangles.empty())
        throw UserError("未读取到可渲染曲面，可能仅含曲线或空模型");
    if (state.missing_color > 0)
        state.warnings.push_back(std::to_string(state.missing_color) +
                                 "个曲面没有可读取颜色；预览灰蓝色为临时显示色，请明确确认或选择颜色");
    state.check();
    progress(0, 0, "整理曲面与轮廓");

    ModelMesh mesh;
    mesh.vertices = rows_of(state.verts, 3);
    double lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis)
        cv::minMaxIdx(mesh.vertices.col(axis), &lo[axis], &hi[axis]);
    // Vertices from 10 to 30 on an axis have centre 20 and end up from -10 to 10. The edge
    // segments below must be shifted by the same centre, or the lines would leave the surfaces.
    const cv::Vec3d center((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    for (int r = 0; r < mesh.vertices.rows; ++r) {
        double* vertex = mesh.vertices.ptr<double>(r);
        for (int axis = 0; axis < 3; ++axis)
            vertex[axis] -= center[axis];
    }
    mesh.normals = rows_of(state.normals, 3);
    mesh.triangles = cv::Mat(static_cast<int>(state.triangles.size()) / 3, 3, CV_32S, state.triangles.data()).clone();
    mesh.part_ids = cv::Mat(static_cast<int>(state.part_ids.size()), 1, CV_32S, state.part_ids.data()).clone();
    mesh.part_keys = state.part_keys;
    mesh.edge_part_ids =
        cv::Mat(static_cast<int>(state.edge_part_ids.size()), 1, CV_32S, state.edge_part_ids.data()).clone();
    mesh.tolerance = tolerance;
    // Tells render that the lines follow the mesh, so it does not widen the depth tolerance by
    // mesh.tolerance.
    mesh.aligned_edges = true;
    mesh.suppressed_patch_seams = state.suppressed_patch_seams;
    const int segment_count = static_cast<int>(state.segments.size() / 6);
    cv::Mat edges(segment_count, 2, CV_32FC3);
    // Each row holds two points as six floats. The centre is subtracted in double before
    // narrowing, which saves digits for a model far from the origin.
    for (int s = 0; s < segment_count; ++s)
        for (int end = 0; end < 2; ++end)
            for (int axis = 0; axis < 3; ++axis)
                edges.ptr<float>(s)[end * 3 + axis] =
                    static_cast<float>(state.segments[s * 6 + end * 3 + axis] - center[axis]);
    mesh.edges = edges;
    mesh.contours = contour_candidates(mesh.vertices, mesh.triangles, mesh.part_ids);
    mesh.colors = rows_of(state.colors, 3);
    mesh.parts = state.parts;
    // The set drops repeats, so a warning raised for ten faces appears once, and orders them by
    // text rather than by part.
    const std::set<std::string> distinct(state.warnings.begin(), state.warnings.end());  // UTF-8 order = code points
    mesh.warnings.assign(distinct.begin(), distinct.end());
    mesh.model_format = format;
    mesh.missing_color = state.missing_color;
    for (int axis = 0; axis < 3; ++axis)
        mesh.bounds[axis] = hi[axis] - lo[axis];
    mesh.roots = roots.Length();
    return mesh;
}

}  // namespace

ModelMesh read_step(const fs::path& path, double tolerance, const Progress& progress, const Cancel& cancel)
{
    const std::lock_guard<std::recursive_mutex> hold(MODEL_READ_LOCK);
    try {
        return read_model(path, tolerance, progress, cancel);
    } catch (const Standard_Failure& failure) {
        // OpenCASCADE's own exceptions are no std::exception; carry their text into ours.
        throw UserError(std::string("模型几何处理失败：") + failure.DynamicType()->Name() + " " +
                        (failure.GetMessageString() ? failure.GetMessageString() : ""));
    }
}

// Gives the smallest x, y, z and then the largest. No value means a null shape or an empty
// container, which walk skips; other geometry without a box is an error.
std::optional<std::array<double, 6>> shape_bounds(const TopoDS_Shape& shape)
{
    if (shape.IsNull())
        return std::nullopt;
    Bnd_Box box;
    BRepBndLib::Add(shape, box);
    if (box.IsVoid()) {
        if (empty_container(shape))
            return std::nullopt;
        throw UserError("模型包含无有效包围盒的非空几何，请检查源文件。");
    }
    std::array<double, 6> out{};
    box.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
    for (double value : out)
        if (!std::isfinite(value))
            throw UserError("模型几何包围盒不是有限数值。");
    return out;
}

MeshingParameters meshing_parameters(double span, double tolerance)
{
    const bool fine = tolerance <= 0.08;
    return {std::min(tolerance, std::max(1e-05, fine ? span / 20000 : span / 6000)), fine ? 0.1 : 0.18};
}

std::string part_key(const std::vector<int>& stack)
{
    // {1, 2, 0} becomes "1/2/0", and an empty stack gives an empty key.
    std::string key;
    for (std::size_t i = 0; i < stack.size(); ++i)
        key += (i ? "/" : "") + std::to_string(stack[i]);
    return key;
}

}  // namespace korvex::three_d
