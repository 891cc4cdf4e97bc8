// app/three_d/step.h
// The camera basis and the opaque model renderer of the model reader's module.
#pragma once

#include "app/three_d/mesh_record.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::three_d {

struct CameraBasis {
    cv::Vec3d right, up, front;  // unit; front points from the model toward the viewer
};

struct RenderedImage {
    cv::Mat image;  // CV_8UC4 RGBA, straight alpha
    double scale;   // output pixels per model unit
};

inline const cv::Vec3d DEFAULT_FRONT(0, -1, 0);
inline const cv::Vec3d DEFAULT_UP(0, 0, 1);
inline const cv::Size DEFAULT_MAX_SIZE(1400, 1700);

// v divided by its length; a zero vector gives non-finite components.
cv::Vec3d unit(const cv::Vec3d& v);

// Right-handed (r, u, f); throws "正面方向与上方不能平行" when front and up are (almost) parallel, and refuses
// a zero-length or non-finite direction.
CameraBasis basis(const cv::Vec3d& front, const cv::Vec3d& up);

// The opaque renderer in the mesh's display style: RGBA on transparent, with the scale in output pixels per
// model unit (a given scale is used unchanged; otherwise the model is fitted into max_size with 6 px margins).
RenderedImage render(const ModelMesh& mesh, const cv::Vec3d& front = DEFAULT_FRONT,
                     const cv::Vec3d& up = DEFAULT_UP, std::optional<double> scale = std::nullopt,
                     cv::Size max_size = DEFAULT_MAX_SIZE, int supersample = 1);

}  // namespace korvex::three_d
