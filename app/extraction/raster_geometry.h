// app/extraction/raster_geometry.h
// Conservative photo geometry shared by page analysis and the photo cut-out: which foreground regions are
// photographed subjects, which isolated pieces are picture furniture, and the matte of a clear-backdrop photo.
#pragma once

#include "platform/job.h"

#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

struct PhotoSubjects {
    cv::Mat labels;                   // CV_32S, 0 background, as components() labels the foreground
    std::vector<Component> items;     // every component, by label
    std::vector<Component> subjects;  // the filled, coloured or mid-toned ones, by label
};

// The substantial, filled regions of `foreground` that show colour or a spread of mid-tones in `rgb` (CV_8UC3 of
// the same size). Line drawings, rules, specks and flat grey shapes are no subjects; every passing region is kept.
PhotoSubjects photo_subjects(const cv::Mat& rgb, const cv::Mat& foreground);

struct PhotoFurniture {
    cv::Mat auxiliary;                // 255 on pixels to remove (grown by 2 px, never near a subject)
    std::vector<AuxiliaryBox> boxes;  // one per component the first pass removes, with its reason
    cv::Mat protected_mask;           // 255 inside the filled outer outline of every subject
    std::vector<Box> subjects;        // the subjects' boxes
};

// Picture frames, separate rules and far specks of a photographed foreground; `image_boxes` are the boxes of the
// images placed on a page, which scope the evidence to the subjects inside them. Without a subject nothing is
// removed.
PhotoFurniture photo_furniture(const cv::Mat& rgb, const cv::Mat& foreground,
                               const std::vector<BoxF>& image_boxes = {});

// The broad body of each piece of `mask` (CV_8UC1, a photograph's foreground): its parts at least half as thick as
// its thickest, what an opening at that half-thickness keeps. A join narrower than that between two parts is a
// bridge; a faint stretch of one body as thick as the body is no join.
cv::Mat broad_bodies(const cv::Mat& mask);

// The matte of a product photographed on a plain or smoothly graded backdrop: the source alpha where the colour
// departs from the fitted backdrop or inside a subject's outline, 0 elsewhere. No value when the evidence does not
// support it (unreliable or noisy backdrop, no photographed subject, foreground over 86 % of the picture).
// `image`: CV_8UC4 RGBA (CV_8UC3 RGB counts as opaque). The matte is the only image of full size it makes; it is
// made a band of rows at a time, `cancel` asked before each (Interrupted when it answers true).
std::optional<cv::Mat> simple_photo_mask(const cv::Mat& image, const Cancel& cancel = NEVER_CANCEL);

}  // namespace korvex::extraction
