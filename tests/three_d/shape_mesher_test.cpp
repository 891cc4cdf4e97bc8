#include "app/three_d/shape_mesher.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GeomConvert.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pln.hxx>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace korvex::three_d {
namespace {

// A strip of a cone `length` long between radii 5 and 6.5, `sweep` radians around, as a B-spline face: rational
// across, straight along, with two sides that are single straight segments, as the large ruled faces of heavy IGES
// models.
double side_length(double length)
{
    return length / std::cos(std::atan(1.5 / length));
}

TopoDS_Face cone_strip(double length, double sweep)
{
    Handle(Geom_ConicalSurface) cone = new Geom_ConicalSurface(gp_Ax3(gp::XOY()), std::atan(1.5 / length), 5);
    Handle(Geom_RectangularTrimmedSurface) patch =
        new Geom_RectangularTrimmedSurface(cone, 0, sweep, 0, side_length(length));
    const Handle(Geom_BSplineSurface) spline = GeomConvert::SurfaceToBSplineSurface(patch);
    return BRepBuilderAPI_MakeFace(spline, 1e-7);
}

// Every face's nodes and triangles, in face order.
std::vector<std::vector<double>> triangulations(const TopoDS_Shape& shape)
{
    std::vector<std::vector<double>> out;
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
        std::vector<double>& values = out.emplace_back();
        if (mesh.IsNull())
            continue;
        for (int i = 1; i <= mesh->NbNodes(); ++i)
            values.insert(values.end(), {mesh->Node(i).X(), mesh->Node(i).Y(), mesh->Node(i).Z()});
        for (int i = 1; i <= mesh->NbTriangles(); ++i) {
            int a = 0, b = 0, c = 0;
            mesh->Triangle(i).Get(a, b, c);
            values.insert(values.end(), {double(a), double(b), double(c)});
        }
    }
    return out;
}

// Largest distance, along each triangle's normal, between the triangle and the surface at the parameters of its
// centroid and of its sides' middles: what the mesher's deflection checks measure.
double largest_deviation(const TopoDS_Face& face)
{
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    const BRepAdaptor_Surface surface(face, false);
    double largest = 0;
    constexpr double WEIGHTS[4][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}};
    for (int i = 1; i <= mesh->NbTriangles(); ++i) {
        int n[3];
        mesh->Triangle(i).Get(n[0], n[1], n[2]);
        const gp_Pnt p[3] = {mesh->Node(n[0]), mesh->Node(n[1]), mesh->Node(n[2])};
        gp_Vec normal = gp_Vec(p[0], p[1]).Crossed(gp_Vec(p[0], p[2]));
        if (normal.Magnitude() < 1e-12)
            continue;
        normal.Normalize();
        for (const auto& w : WEIGHTS) {
            const gp_XY uv = mesh->UVNode(n[0]).XY() * w[0] + mesh->UVNode(n[1]).XY() * w[1] +
                             mesh->UVNode(n[2]).XY() * w[2];
            largest = std::max(largest, std::abs(gp_Vec(p[0], surface.Value(uv.X(), uv.Y())).Dot(normal)));
        }
    }
    return largest;
}

TEST(MeshPart, OrdinaryPartsAreMeshedAsByTheMesherAlone)
{
    // A box, a cylinder and a cone strip 10000 deflections long: no segment is long. (The strip overloads its
    // circle grid; the rebuilt one happens to number the triangles as the mesher's own.)
    TopoDS_Compound part;
    BRep_Builder builder;
    builder.MakeCompound(part);
    builder.Add(part, BRepPrimAPI_MakeBox(gp_Pnt(20, 0, 0), 10, 20, 30).Shape());
    builder.Add(part, BRepPrimAPI_MakeCylinder(4, 12).Shape());
    builder.Add(part, cone_strip(100, 1.2));
    const MeshingParameters meshing{0.01, 0.1};
    const TopoDS_Shape alone = BRepBuilderAPI_Copy(part).Shape();
    BRepMesh_IncrementalMesh(alone, meshing.deflection, false, meshing.angle, true);
    mesh_part(part, meshing);
    const auto expected = triangulations(alone), got = triangulations(part);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got, expected);
}

TEST(MeshPart, LongStraightSegmentsAreCutOnTheirEdgeAndTheFaceKeepsItsDeflection)
{
    // Half a metre along at a 10 µm deflection: each straight side is one segment of 50000 deflections. Meshed
    // alone, the strips along those sides are fans of slivers that miss the deflection by 13 %.
    const TopoDS_Face face = cone_strip(500, 1.2);
    const MeshingParameters meshing{0.01, 0.1};
    mesh_part(face, meshing);
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    ASSERT_FALSE(mesh.IsNull());
    EXPECT_GT(mesh->NbTriangles(), 20000);
    EXPECT_LE(largest_deviation(face), meshing.deflection * 1.0001);

    int straight = 0;
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(face, TopAbs_EDGE, edges);
    for (int e = 1; e <= edges.Extent(); ++e) {
        const TopoDS_Edge edge = TopoDS::Edge(edges(e));
        if (BRep_Tool::Degenerated(edge))
            continue;
        const Handle(Poly_PolygonOnTriangulation) polygon = BRep_Tool::PolygonOnTriangulation(edge, mesh, location);
        ASSERT_FALSE(polygon.IsNull());
        TopoDS_Vertex first, last;
        TopExp::Vertices(edge, first, last);
        const gp_Pnt a = BRep_Tool::Pnt(first), b = BRep_Tool::Pnt(last);
        const double length = side_length(500);
        if (std::abs(a.Distance(b) - length) > 1e-6)
            continue;  // an arc
        ++straight;
        const gp_Lin line(a, gp_Vec(a, b));
        EXPECT_EQ(polygon->NbNodes(), static_cast<int>(std::ceil(length / (SEGMENT_PIECE * meshing.deflection))) + 1);
        for (int k = 1; k <= polygon->NbNodes(); ++k) {
            const gp_Pnt point = mesh->Node(polygon->Nodes().Value(k));
            EXPECT_LT(line.Distance(point), 1e-9);
            if (k > 1) {
                EXPECT_LE(point.Distance(mesh->Node(polygon->Nodes().Value(k - 1))),
                          SEGMENT_PIECE * meshing.deflection + 1e-9);
            }
        }
    }
    EXPECT_EQ(straight, 2);
}

TEST(MeshPart, AVastSegmentIsCutIntoAThousandPiecesAtMost)
{
    // A plane strip a thousand kilometres long, as a file with absurd coordinates may hold.
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 1e9, 0, 1);
    mesh_part(face, {0.01, 0.1});
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    ASSERT_FALSE(mesh.IsNull());
    int longest = 0;
    for (TopExp_Explorer edges(face, TopAbs_EDGE); edges.More(); edges.Next()) {
        const Handle(Poly_PolygonOnTriangulation) polygon =
            BRep_Tool::PolygonOnTriangulation(TopoDS::Edge(edges.Current()), mesh, location);
        ASSERT_FALSE(polygon.IsNull());
        longest = std::max(longest, polygon->NbNodes());
    }
    EXPECT_EQ(longest, 1001);
}

TEST(MeshPart, FreeFormFacesStartFirstThenTheLargest)
{
    // A plane 100 x 100, a cylinder of radius 10 and height 50 (3142), a B-spline patch 20 x 20 (400): deflection
    // passes make the free-form face a hundredfold dearer per area. The plane and the cylinder are unbounded
    // surfaces; only their faces' own boundaries give their size.
    TopoDS_Compound part;
    BRep_Builder builder;
    builder.MakeCompound(part);
    builder.Add(part, BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 100, 0, 100).Face());
    builder.Add(part, BRepBuilderAPI_MakeFace(gp_Cylinder(gp::XOY(), 10), 0, 2 * M_PI, 0, 50).Face());
    Handle(Geom_RectangularTrimmedSurface) patch = 
        new Geom_RectangularTrimmedSurface(new Geom_Plane(gp::XOY()), 0.0, 20.0, 0.0, 20.0);
    builder.Add(part, BRepBuilderAPI_MakeFace(GeomConvert::SurfaceToBSplineSurface(patch), 1e-7).Face());
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer explorer(part, TopAbs_FACE); explorer.More(); explorer.Next())
        faces.push_back(TopoDS::Face(explorer.Current()));
    EXPECT_EQ(meshing_order(faces), (std::vector<int>{2, 0, 1}));
    // Without the free-form face the plane, larger, comes before the cylinder whichever is given first.
    EXPECT_EQ(meshing_order({faces[1], faces[0]}), (std::vector<int>{1, 0}));
}

// The nodes of a face's triangulation, as one sorted list of (x, y, z) triples per triangle, each triple's corners
// sorted too: the triangles whatever their numbering.
std::vector<std::array<double, 9>> triangle_set(const TopoDS_Face& face)
{
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    std::vector<std::array<double, 9>> out;
    if (mesh.IsNull())
        return out;
    for (int i = 1; i <= mesh->NbTriangles(); ++i) {
        int n[3];
        mesh->Triangle(i).Get(n[0], n[1], n[2]);
        std::array<std::array<double, 3>, 3> corners;
        for (int k = 0; k < 3; ++k)
            corners[k] = {mesh->Node(n[k]).X(), mesh->Node(n[k]).Y(), mesh->Node(n[k]).Z()};
        std::sort(corners.begin(), corners.end());
        std::array<double, 9>& flat = out.emplace_back();
        for (int k = 0; k < 9; ++k)
            flat[k] = corners[k / 3][k % 3];
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MeshPart, ARebuiltCircleGridMakesTheSameTriangles)
{
    // 35000 deflections long, no segment long enough to cut: some 20000 triangles on a grid sized for its boundary.
    const TopoDS_Face rebuilt = cone_strip(350, 1.2), stock = TopoDS::Face(BRepBuilderAPI_Copy(rebuilt).Shape());
    const MeshingParameters meshing{0.01, 0.1};
    EXPECT_GT(mesh_part(rebuilt, meshing, CircleGrid::rebuilt), 0);
    EXPECT_EQ(mesh_part(stock, meshing, CircleGrid::stock), 0);
    const auto expected = triangle_set(stock);
    EXPECT_GT(expected.size(), 10000u);
    EXPECT_EQ(triangle_set(rebuilt), expected);
}

TEST(MeshPart, AnEdgeWhoseCurvesDoNotShareParametersIsCutOnItsCurveOnTheFace)
{
    // A square 1000 across at a 0.01 deflection: each side is one segment of 100000 deflections. The bottom side's
    // line runs over [500, 1500] in space and [0, 1000] on the face, as a file whose edges were never made to
    // share parameters can have it.
    constexpr double SIDE = 1000;
    const gp_Pnt corners[4] = {{0, 0, 0}, {SIDE, 0, 0}, {SIDE, SIDE, 0}, {0, SIDE, 0}};
    Handle(Geom_Plane) plane = new Geom_Plane(gp::XOY());
    BRep_Builder builder;
    const TopoDS_Edge bottom =
        BRepBuilderAPI_MakeEdge(new Geom_Line(gp_Pnt(-500, 0, 0), gp::DX()), 500, 500 + SIDE).Edge();
    const TopoDS_Wire wire = BRepBuilderAPI_MakeWire(bottom, BRepBuilderAPI_MakeEdge(corners[1], corners[2]).Edge(),
                                                     BRepBuilderAPI_MakeEdge(corners[2], corners[3]).Edge(),
                                                     BRepBuilderAPI_MakeEdge(corners[3], corners[0]).Edge())
                                 .Wire();
    const TopoDS_Face face = BRepBuilderAPI_MakeFace(plane, wire).Face();
    builder.UpdateEdge(bottom, new Geom2d_Line(gp::Origin2d(), gp::DX2d()), face, 1e-7);
    builder.Range(bottom, face, 0, SIDE);
    builder.SameRange(bottom, false);
    builder.SameParameter(bottom, false);
    ASSERT_FALSE(BRep_Tool::SameParameter(bottom));

    const MeshingParameters meshing{0.01, 0.1};
    mesh_part(face, meshing);
    TopLoc_Location location;
    const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    ASSERT_FALSE(mesh.IsNull());
    for (int i = 1; i <= mesh->NbNodes(); ++i) {
        const gp_Pnt node = mesh->Node(i);
        ASSERT_TRUE(node.X() > -1e-9 && node.X() < SIDE + 1e-9 && node.Y() > -1e-9 && node.Y() < SIDE + 1e-9)
            << node.X() << " " << node.Y();
    }
    const Handle(Poly_PolygonOnTriangulation) polygon = BRep_Tool::PolygonOnTriangulation(bottom, mesh, location);
    ASSERT_FALSE(polygon.IsNull());
    ASSERT_EQ(polygon->NbNodes(), static_cast<int>(SIDE / (SEGMENT_PIECE * meshing.deflection)) + 1);
    for (int k = 1; k <= polygon->NbNodes(); ++k) {
        const gp_Pnt node = mesh->Node(polygon->Nodes().Value(k));
        EXPECT_NEAR(node.Y(), 0, 1e-9);
        EXPECT_NEAR(node.X(), (k - 1) * SEGMENT_PIECE * meshing.deflection, 1e-6) << k;
    }
}

}  // namespace
}  // namespace korvex::three_d
