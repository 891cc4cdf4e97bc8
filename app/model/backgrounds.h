// app/model/backgrounds.h
// Which background a view is exported on, and turning background keys into colours, labels and composites.
#pragma once

#include "app/model/view.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv {
class Mat;
}

namespace korvex::model {

struct Settings;

// Model views take the settings' step_background, other views their meta "image_background" ("white" when
// absent); "transparent" becomes "white", so nothing is exported transparent. The key is not checked here.
std::string background_for(const View& view, const Settings& settings);

// The colour of a BACKGROUNDS key (none for "transparent") or of "#" and six hex digits: "#00FF7f" -> 0,255,127.
// Keys are exact: "Transparent", "#fff" and " white" fail with the UserError "未知背景颜色".
std::optional<Rgb> background_color(std::string_view key);

// The table's label of a key ("yellow" -> "黄色"); a colour text is its own label. Never fails.
std::string background_label(std::string_view key);

// `im` (8-bit grey, RGB or RGBA) laid onto the key's background: an opaque RGB image (CV_8UC3), or for
// "transparent" an RGBA copy (CV_8UC4) with its alpha kept. Fails as background_color does.
cv::Mat composite_background(const cv::Mat& im, std::string_view key);

}  // namespace korvex::model
