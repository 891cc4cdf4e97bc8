#include "app/three_d/shape_mesher.h"

#include <Standard_Version.hxx>

// This mesher reaches into OpenCASCADE 7.6's incremental mesher; each piece it copies or mirrors is marked "7.6:"
// below. Another version may call those virtuals at other moments, choose other algorithms or size grids otherwise.
#if OCC_VERSION_HEX < 0x070600 || OCC_VERSION_HEX >= 0x070700
#error "shape_mesher.cpp mirrors OpenCASCADE 7.6 internals: re-verify every piece marked 7.6 in it (the virtuals it overrides and when the mesher calls them, the surface types it meshes with deflection passes, the copy of the face pass, the circle grid rule, the edge tessellator's choice of curve) against this version, then widen this check"
#endif

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_DelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DelaunayDeflectionControlMeshAlgo.hxx>
#include <BRepMesh_EdgeDiscret.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRepMesh_NURBSRangeSplitter.hxx>
#include <BRepTools.hxx>
#include <Bnd_Box2d.hxx>
#include <IMeshData_Curve.hxx>
#include <IMeshData_Edge.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshData_PCurve.hxx>
#include <IMeshTools_CurveTessellator.hxx>
#include <IMeshTools_MeshAlgoFactory.hxx>
#include <OSD_Parallel.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>
#include <vector>

namespace korvex::three_d {

namespace {

// Points of an edge worked out beforehand, in the form the mesher's edge writer takes.
class GivenPoints : public IMeshTools_CurveTessellator {
public:
    std::vector<std::pair<gp_Pnt, double>> points;  // point and curve parameter

    Standard_Integer PointsNb() const override { return static_cast<int>(points.size()); }
    Standard_Boolean Value(const Standard_Integer index, gp_Pnt& point, Standard_Real& parameter) const override
    {
        std::tie(point, parameter) = points[static_cast<std::size_t>(index - 1)];
        return true;
    }
};

// The face mesher never splits a boundary segment. Next to a segment tens of thousands of deflections long that it
// refines finely, it fills the strip along the segment with slivers fanned from the segment's two ends; their huge
// circles are met by every later insertion. Cutting such segments on the edge's own curve avoids the fans and the
// extra nodes they draw.
// 7.6: runs after the stock edge pass (BRepMesh_EdgeDiscret::performInternal) and rewrites an edge's polygon with
// its static Tessellate3d and Tessellate2d, as that pass does.
class SplitLongSegments : public BRepMesh_EdgeDiscret {
    static constexpr double MOST_PIECES = 1000;  // per segment, whatever the coordinates of a file

protected:
    Standard_Boolean performInternal(const Handle(IMeshData_Model)& model, const IMeshTools_Parameters& parameters,
                                     const Message_ProgressRange& range) override
    {
        if (!BRepMesh_EdgeDiscret::performInternal(model, parameters, range))
            return false;
        const double longest = LONG_SEGMENT * parameters.Deflection;
        const double piece = SEGMENT_PIECE * parameters.Deflection;
        for (int i = 0; i < model->EdgesNb(); ++i) {
            const IMeshData::IEdgeHandle& edge = model->GetEdge(i);
            if (edge->IsFree() || edge->GetDegenerated() || !edge->IsEqual(IMeshData_NoError))
                continue;
            try {
                split(edge, longest, piece);
            } catch (const Standard_Failure&) {
                edge->SetStatus(IMeshData_Failure);  // as the mesher marks an edge it cannot discretize
            }
        }
        return true;
    }

private:
    static void split(const IMeshData::IEdgeHandle& edge, double longest, double piece)
    {
        const IMeshData::ICurveHandle& curve = edge->GetCurve();
        const int count = curve->ParametersNb();
        bool found = false;
        for (int k = 0; k + 1 < count && !found; ++k)
            found = curve->GetPoint(k).Distance(curve->GetPoint(k + 1)) > longest;
        if (!found)
            return;
        Handle(GivenPoints) points = new GivenPoints;
        // The polygon's parameters are those of the curve the stock tessellator walked. 7.6: for an edge whose 3-D
        // curve and curves on faces do not share parameters (BRepMesh_EdgeDiscret::CreateEdgeTessellator), that is
        // the edge on the face of its first curve on a face, not its 3-D curve.
        BRepAdaptor_Curve geometry;
        if (edge->GetSameParam()) {
            geometry.Initialize(edge->GetEdge());
        } else {
            const IMeshData::IPCurveHandle& on_face = edge->GetPCurve(0);
            geometry.Initialize(TopoDS::Edge(edge->GetEdge().Oriented(on_face->GetOrientation())),
                                on_face->GetFace()->GetFace());
        }
        for (int k = 0; k < count; ++k) {
            const double start = curve->GetParameter(k);
            points->points.emplace_back(curve->GetPoint(k), start);
            if (k + 1 == count)
                break;
            const double length = curve->GetPoint(k).Distance(curve->GetPoint(k + 1));
            if (!(length > longest))
                continue;
            const int pieces = static_cast<int>(std::min(std::ceil(length / piece), MOST_PIECES));
            const double end = curve->GetParameter(k + 1);
            for (int j = 1; j < pieces; ++j) {
                const double t = start + (end - start) * j / pieces;
                points->points.emplace_back(geometry.Value(t), t);
            }
        }
        edge->Clear(false);
        BRepMesh_EdgeDiscret::Tessellate3d(edge, points, true);
        BRepMesh_EdgeDiscret::Tessellate2d(edge, true);
    }
};

using FreeFormMeshAlgo =
    BRepMesh_DelaunayDeflectionControlMeshAlgo<BRepMesh_NURBSRangeSplitter, BRepMesh_DelaunayBaseMeshAlgo>;

// The mesher's own algorithm for free-form faces. It sizes its grid of triangle circles once, from the boundary
// nodes, while its deflection passes then multiply the triangles a hundredfold: every insertion scans thousands of
// circles. Here the grid is rebuilt for the current triangles when a pass starts on an overloaded grid; the grid
// only finds circles, so the triangles made are the same, only their numbering may differ. A face that never
// overloads its grid is meshed exactly as before.
class FreeFormFaceAlgo : public FreeFormMeshAlgo {
public:
    FreeFormFaceAlgo(CircleGrid grid, std::atomic<int>& rebuilds) : m_grid(grid), m_rebuilds(rebuilds) {}

protected:
    // 7.6: asked for the grid each time the mesher builds one from the structure's nodes; the last answer sizes
    // the grid the deflection passes start on.
    std::pair<Standard_Integer, Standard_Integer> getCellsCount(const Standard_Integer vertices) override
    {
        const auto cells = FreeFormMeshAlgo::getCellsCount(vertices);
        // 7.6: the floor of cells per side BRepMesh_Delaun::initCirclesTool applies to the answer.
        const int least = vertices > 100 ? 5 : 2;
        m_cells = std::max(cells.first, least) * std::max(cells.second, least);
        return cells;
    }

    // 7.6: runs every deflection pass of the face.
    void optimizeMesh(BRepMesh_Delaun& mesher, const Message_ProgressRange& range) override
    {
        m_mesher = m_grid == CircleGrid::rebuilt ? &mesher : nullptr;
        FreeFormMeshAlgo::optimizeMesh(mesher, range);
        m_mesher = nullptr;
    }

    // 7.6: a deflection pass (insertNodes) registers its nodes here, all of them just before it inserts them.
    Standard_Integer addNodeToStructure(const gp_Pnt2d& point, const Standard_Integer location,
                                        const BRepMesh_DegreeOfFreedom movability,
                                        const Standard_Boolean force) override
    {
        if (m_mesher)
            regrid();
        return FreeFormMeshAlgo::addNodeToStructure(point, location, movability, force);
    }

private:
    static constexpr int FIRST_OVERLOAD = 400;  // triangles per cell of the mesher's own grid
    static constexpr int CELL_LOAD = 40;        // triangles per cell of a rebuilt grid
    static constexpr int OVERLOAD = 4 * CELL_LOAD;

    void regrid()
    {
        const int triangles = getStructure()->ElementsOfDomain().Extent();
        if (triangles == m_triangles)  // still the pass that was checked
            return;
        m_triangles = triangles;
        if (triangles <= (m_rebuilt ? OVERLOAD : FIRST_OVERLOAD) * static_cast<long long>(m_cells))
            return;
        // The grid spans every node the structure holds (spent ones too), cells of equal area share the face.
        Bnd_Box2d box;
        for (int i = 1; i <= getStructure()->NbNodes(); ++i)
            box.Add(gp_Pnt2d(getStructure()->GetNode(i).Coord()));
        if (box.IsVoid())
            return;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        box.Get(x0, y0, x1, y1);
        const auto& splitter = getRangeSplitter();
        const double area = (splitter.GetRangeU().second - splitter.GetRangeU().first) / splitter.GetDelta().first *
                            (splitter.GetRangeV().second - splitter.GetRangeV().first) / splitter.GetDelta().second;
        const double side = std::sqrt(area * CELL_LOAD / triangles);
        if (!(side > 0) || !std::isfinite(side) || !(x1 > x0) || !(y1 > y0))
            return;
        // A circle wider than the face is bound to every cell: the sides stay within four times the planned ones.
        const double most = 4 * std::sqrt(static_cast<double>(triangles) / CELL_LOAD) + 1;
        const int columns = static_cast<int>(std::clamp(std::ceil((x1 - x0) / side), 1.0, most));
        const int rows = static_cast<int>(std::clamp(std::ceil((y1 - y0) / side), 1.0, most));
        m_mesher->InitCirclesTool(columns, rows);
        m_cells = std::max(columns, 5) * std::max(rows, 5);  // 7.6: initCirclesTool's floor again
        m_rebuilt = true;
        ++m_rebuilds;
    }

    const CircleGrid m_grid;
    std::atomic<int>& m_rebuilds;
    BRepMesh_Delaun* m_mesher = nullptr;
    int m_cells = 1, m_triangles = -1;
    bool m_rebuilt = false;
};

// 7.6: the surfaces BRepMesh_MeshAlgoFactory::GetAlgo meshes with deflection passes over the NURBS range splitter
// (its default branch).
bool free_form(GeomAbs_SurfaceType type)
{
    return type == GeomAbs_BezierSurface || type == GeomAbs_BSplineSurface || type == GeomAbs_SurfaceOfExtrusion ||
           type == GeomAbs_OffsetSurface || type == GeomAbs_OtherSurface;
}

// The mesher's algorithms, with the free-form one above for the surfaces it meshes with deflection passes.
class MeshAlgoFactory : public BRepMesh_MeshAlgoFactory {
public:
    MeshAlgoFactory(CircleGrid grid, std::atomic<int>& rebuilds) : m_grid(grid), m_rebuilds(rebuilds) {}

    Handle(IMeshTools_MeshAlgo) GetAlgo(const GeomAbs_SurfaceType type,
                                        const IMeshTools_Parameters& parameters) const override
    {
        if (free_form(type))
            return new FreeFormFaceAlgo(m_grid, m_rebuilds);
        return BRepMesh_MeshAlgoFactory::GetAlgo(type, parameters);
    }

private:
    const CircleGrid m_grid;
    std::atomic<int>& m_rebuilds;
};

// Rough cost of meshing a face, for ordering only: the area of the face's own parameter box (its boundary's, not
// the surface's, which is unbounded for a plane or a cylinder) on its surface, a hundredfold for the surfaces that
// deflection passes refine.
double meshing_cost(const TopoDS_Face& face)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    if (!std::isfinite(u1 - u0) || !std::isfinite(v1 - v0))
        return 0;
    const BRepAdaptor_Surface surface(face, false);
    constexpr int STEPS = 4;
    double area = 0;
    for (int i = 0; i < STEPS; ++i)
        for (int j = 0; j < STEPS; ++j) {
            gp_Pnt point;
            gp_Vec du, dv;
            surface.D1(u0 + (u1 - u0) * (i + 0.5) / STEPS, v0 + (v1 - v0) * (j + 0.5) / STEPS, point, du, dv);
            area += du.Crossed(dv).Magnitude();
        }
    area *= (u1 - u0) * (v1 - v0) / (STEPS * STEPS);
    const GeomAbs_SurfaceType type = surface.GetType();
    const double cost = free_form(type) || type == GeomAbs_SurfaceOfRevolution ? area : area / 100;
    return std::isfinite(cost) ? cost : 0;
}

// The mesher's face pass, starting the costliest faces first: in model order a part's largest face may start
// last and keep one thread busy long after the others finished. The threads take the faces in that order from one
// counter, so the costliest are started first whatever way the pool splits a range.
class CostlyFacesFirst : public IMeshTools_ModelAlgo {
public:
    CostlyFacesFirst(CircleGrid grid, std::atomic<int>& rebuilds) : m_grid(grid), m_rebuilds(rebuilds) {}

protected:
    Standard_Boolean performInternal(const Handle(IMeshData_Model)& model, const IMeshTools_Parameters& parameters,
                                     const Message_ProgressRange&) override
    {
        std::vector<TopoDS_Face> faces;
        for (int i = 0; i < model->FacesNb(); ++i)
            faces.push_back(model->GetFace(i)->GetFace());
        const std::vector<int> order = meshing_order(faces);
        const Handle(IMeshTools_MeshAlgoFactory) factory = new MeshAlgoFactory(m_grid, m_rebuilds);
        const int threads = parameters.InParallel
                                ? std::min(OSD_Parallel::NbLogicalProcessors(), static_cast<int>(order.size()))
                                : 1;
        std::atomic<std::size_t> next = 0;
        OSD_Parallel::For(
            0, threads,
            [&](int) {
                for (std::size_t i = next++; i < order.size(); i = next++)
                    mesh_face(model->GetFace(order[i]), *factory, parameters);
            },
            threads <= 1);
        return true;
    }

private:
    // 7.6: a copy of BRepMesh_FaceDiscret::process without its progress range.
    static void mesh_face(const IMeshData::IFaceHandle& face, const IMeshTools_MeshAlgoFactory& factory,
                          const IMeshTools_Parameters& parameters)
    {
        if (face->IsSet(IMeshData_Failure) || face->IsSet(IMeshData_Reused))
            return;
        try {
            OCC_CATCH_SIGNALS
            const Handle(IMeshTools_MeshAlgo) algo = factory.GetAlgo(face->GetSurface()->GetType(), parameters);
            if (algo.IsNull())
                face->SetStatus(IMeshData_Failure);
            else
                algo->Perform(face, parameters, Message_ProgressRange());
        } catch (const Standard_Failure&) {
            face->SetStatus(IMeshData_Failure);
        }
    }

    const CircleGrid m_grid;
    std::atomic<int>& m_rebuilds;
};

}  // namespace

std::vector<int> meshing_order(const std::vector<TopoDS_Face>& faces)
{
    std::vector<std::pair<double, int>> costs;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        double cost = 0;
        try {
            OCC_CATCH_SIGNALS
            cost = meshing_cost(faces[i]);
        } catch (const Standard_Failure&) {
        }
        costs.emplace_back(-cost, static_cast<int>(i));
    }
    std::stable_sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    for (const auto& [cost, index] : costs)
        order.push_back(index);
    return order;
}

int mesh_part(const TopoDS_Shape& shape, const MeshingParameters& meshing, CircleGrid grid)
{
    BRepMesh_IncrementalMesh mesher;
    mesher.SetShape(shape);
    IMeshTools_Parameters& parameters = mesher.ChangeParameters();
    parameters.Deflection = meshing.deflection;
    parameters.Angle = meshing.angle;
    parameters.Relative = false;
    parameters.InParallel = true;
    std::atomic<int> rebuilds = 0;
    Handle(BRepMesh_Context) context = new BRepMesh_Context;
    context->SetEdgeDiscret(new SplitLongSegments);
    context->SetFaceDiscret(new CostlyFacesFirst(grid, rebuilds));
    mesher.Perform(context);
    return rebuilds;
}

}  // namespace korvex::three_d
