// tests/three_d/occt_models.h
// Small STEP files made with OpenCASCADE for exact checks of the reader: named, coloured boxes, cylinders and
// assemblies of placed instances.
#pragma once

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::three_d::testing {

struct ModelPart {
    TopoDS_Shape shape;
    std::string name;
    std::optional<Quantity_ColorRGBA> color;  // on the part's label (surface colour)
};

class StepBuilder {
public:
    StepBuilder() : m_document(new TDocStd_Document(TCollection_ExtendedString("XCAF")))
    {
        m_shapes = XCAFDoc_DocumentTool::ShapeTool(m_document->Main());
        m_colors = XCAFDoc_DocumentTool::ColorTool(m_document->Main());
    }

    // A free shape of its own; returns its label.
    TDF_Label add(const ModelPart& part)
    {
        const TDF_Label label = m_shapes->AddShape(part.shape, false);
        name(label, part.name);
        if (part.color)
            m_colors->SetColor(label, *part.color, XCAFDoc_ColorSurf);
        return label;
    }

    // A prototype that is not a free shape by itself, to be placed in assemblies.
    TDF_Label prototype(const ModelPart& part)
    {
        const TDF_Label label = m_shapes->NewShape();
        m_shapes->SetShape(label, part.shape);
        name(label, part.name);
        if (part.color)
            m_colors->SetColor(label, *part.color, XCAFDoc_ColorSurf);
        return label;
    }

    // An assembly with the given prototypes at the given offsets.
    TDF_Label assembly(const std::string& assembly_name, const std::vector<std::pair<TDF_Label, gp_Vec>>& placed)
    {
        const TDF_Label label = m_shapes->NewShape();
        name(label, assembly_name);
        for (const auto& [prototype, offset] : placed) {
            gp_Trsf move;
            move.SetTranslation(offset);
            m_shapes->AddComponent(label, prototype, TopLoc_Location(move));
        }
        m_shapes->UpdateAssemblies();
        return label;
    }

    void write(const std::filesystem::path& path)
    {
        STEPCAFControl_Writer writer;
        writer.SetColorMode(true);
        writer.SetNameMode(true);
        if (!writer.Transfer(m_document, STEPControl_AsIs) || writer.Write(path.c_str()) != IFSelect_RetDone)
            throw std::runtime_error("test model not written");
    }

private:
    static void name(const TDF_Label& label, const std::string& text)
    {
        TDataStd_Name::Set(label, TCollection_ExtendedString(text.c_str(), true));
    }

    Handle(TDocStd_Document) m_document;
    Handle(XCAFDoc_ShapeTool) m_shapes;
    Handle(XCAFDoc_ColorTool) m_colors;
};

inline TopoDS_Shape box(double dx, double dy, double dz, gp_Pnt corner = gp_Pnt(0, 0, 0))
{
    return BRepPrimAPI_MakeBox(corner, dx, dy, dz).Shape();
}

inline Quantity_ColorRGBA rgba(double r, double g, double b, float alpha = 1.0f)
{
    return Quantity_ColorRGBA(Quantity_Color(r, g, b, Quantity_TOC_sRGB), alpha);
}

// A red box "方块", a blue cylinder "圆柱" and a small green box "小块", written as one STEP file.
inline void write_three_parts(const std::filesystem::path& path)
{
    StepBuilder builder;
    builder.add({box(10, 10, 10), "方块", rgba(1, 0, 0)});
    builder.add({BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(30, 5, 0), gp_Dir(0, 0, 1)), 5, 20).Shape(), "圆柱",
                 rgba(0, 0, 1)});
    builder.add({box(4, 4, 4, gp_Pnt(0, 30, 0)), "小块", rgba(0, 1, 0)});
    builder.write(path);
}

}  // namespace korvex::three_d::testing
