// app/extraction/photo_tools.h
// The photo cut-out: the offline salient-object model, brush-stroke labels and the seeded GrabCut separation.
#pragma once

#include "platform/job.h"

#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvex::extraction {

// (x0, y0, x1, y1) in source pixels, real values allowed.
using PhotoRect = std::array<double, 4>;

inline constexpr const char* MISSING_MODEL = "缺少离线照片分离模型，请重新解压完整的澜绘通安装包。";
inline constexpr const char* NO_SUBJECT = "未识别到主体，请框选产品或改用“钢笔抠图”。";

// ROOT()/assets/models: the folder of the shipped model file.
const std::filesystem::path& MODEL_DIR();

// One loaded salient-object network: 1 x 3 x 320 x 320 normalised RGB bound to the model's first input, the first
// plane of its first output out (both names read from the file).
// Runs are serialised, so one session serves every thread.
class ModelSession {
public:
    explicit ModelSession(const std::filesystem::path& file);
    ~ModelSession();
    // The raw 320 x 320 CV_32F map for an NCHW CV_32F blob.
    cv::Mat run(const cv::Mat& blob);
    const std::string& input_name() const { return m_input; }
    const std::string& output_name() const { return m_output; }

private:
    struct Network;  // the OpenCV network, kept out of this header
    std::mutex m_mutex;
    std::unique_ptr<Network> m_net;
    std::string m_input;
    std::string m_output;
};

// Loads the model file on first use and keeps it; a failed load keeps nothing, so a file restored meanwhile is
// used by the next call without a restart.
class ModelLoader {
public:
    explicit ModelLoader(std::filesystem::path file) : m_file(std::move(file)) {}
    // Throws MissingFile (MISSING_MODEL) when nothing is at the path and a UserError for a file that is no model.
    std::shared_ptr<ModelSession> session();

private:
    std::mutex m_mutex;
    std::filesystem::path m_file;
    std::shared_ptr<ModelSession> m_session;
};

// The process-wide loader of MODEL_DIR()/u2netp.onnx.
ModelLoader& model_loader();
inline std::shared_ptr<ModelSession> model_session() { return model_loader().session(); }

// The area shown to the network: the rectangle grown by 6 % of its longer side, clamped to the photo; the whole
// photo without one. Empty for a rectangle that is inverted or lies outside the photo.
cv::Rect working_box(cv::Size size, const std::optional<PhotoRect>& rect);

// Probability (CV_32F, 0..1) of every pixel of `rgba` belonging to the salient object; 0 outside the working box.
// A rectangle whose working box is empty fails with NO_SUBJECT.
cv::Mat photo_probability(const cv::Mat& rgba, const std::optional<PhotoRect>& rect,
                          ModelLoader& loader = model_loader());

// One correction stroke in source pixels; "keep" marks product, any other mode background.
struct PhotoStroke {
    std::vector<cv::Point2d> points;
    double radius = 1.0;
    std::string mode = "keep";
};

// 0 unmarked, 1 keep, 2 remove; later strokes win where they overlap. `size` is (width, height).
cv::Mat stroke_labels(cv::Size size, const std::vector<PhotoStroke>& strokes);

struct SegmentOptions {
    std::optional<PhotoRect> rect;   // the product frame; none for the whole photo
    std::vector<PhotoStroke> strokes;
    std::string mode = "photo";      // "photo" may run the model; "simple" never does
    cv::Mat probability;             // a precomputed map seeds GrabCut in every mode; empty for none
    Progress progress = NO_PROGRESS; // the separation's steps, from the worker's thread
    Cancel cancel = NEVER_CANCEL;    // asked before every step and within the long ones (the matte and the mask
                                     // at full size, GrabCut's cuts); true ends the call with Interrupted
};

struct Segmentation {
    cv::Mat mask;         // CV_8UC1 of the photo's size, 255 kept, never above the alpha, never all 0
    cv::Mat probability;  // the map that seeded GrabCut (the model's at the work copy's size), empty when none
};

// The product cut free from `rgba` (CV_8UC4): the clear-backdrop matte when it applies and no strokes are given,
// else GrabCut on a copy of at most 1200 px seeded by the model's map (mode "photo"), the frame alone otherwise,
// with strokes overriding the seeds; GrabCut's iterations run on a copy of at most 320 px and each doubling back
// to 1200 px decides only the outline again. Fails with a UserError sentence when nothing or everything is
// foreground.
Segmentation segment_photo(const cv::Mat& rgba, const SegmentOptions& options = {},
                           ModelLoader& loader = model_loader());

namespace detail {
// GrabCut's cut of the undecided pixels of `gc` (GrabCut's classes) in `rgb` (CV_8UC3) with each pair of colour
// models in turn (background, product: 1 x 65 CV_64F as cv::grabCut keeps them), all on one graph that carries
// its flow from cut to cut: each cut's classes, which must be what a graph of its own gives.
// `cancel` is asked within each cut too.
std::vector<cv::Mat> successive_cuts(const cv::Mat& rgb, const cv::Mat& gc,
                                     const std::vector<std::array<cv::Mat, 2>>& models, double smoothness,
                                     const Cancel& cancel = NEVER_CANCEL);
}

}  // namespace korvex::extraction
