// app/extraction/stage_images.cpp
#include "app/extraction/stage_images.h"

#include <utility>

namespace korvex::extraction {
namespace {

// Each thread has its own hook, so analyses running in parallel never reach one another's
// receiver.
thread_local StageImage shown;

}  // namespace

void show_stages(StageImage show) { shown = std::move(show); }

void stage_image(const std::string& stage, const cv::Mat& image)
{
    // Calling an empty std::function would throw, hence the test.
    if (shown)
        shown(stage, image);
}

}  // namespace korvex::extraction
