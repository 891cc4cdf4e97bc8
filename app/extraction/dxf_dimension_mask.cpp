#include "app/extraction/dxf_dimension_mask.h"

#include "platform/errors.h"

namespace korvex::extraction {

DimensionMask dxf_dimension_mask(const model::View& view, cv::Size size, const Cancel& check)
{
    DimensionMask empty{cv::Mat::zeros(size, CV_8UC1), 0};
    const model::Json& meta = view.meta;
    if (view.kind != "dxf" || !meta.is_object() || !meta.contains("native_dxf") || !meta["native_dxf"].is_string() ||
        meta["native_dxf"].get<std::string>().empty())
        return empty;
    if (meta.contains("remove_dimensions") && meta["remove_dimensions"].is_boolean() &&
        meta["remove_dimensions"].get<bool>())
        return empty;
    // stand-in: the DXF reader and its renderer to PDF are not part of the program yet. Counting the
    // annotations and rendering the two passes needs them; until then the caller's fallback applies (a warning,
    // and the page outline decides), which is what a failure of this step means anyway.
    (void)check;
    throw UserError("DXF 图纸读取模块尚未接入，无法单独识别尺寸对象。");
}

}  // namespace korvex::extraction
