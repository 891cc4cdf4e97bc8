// app/model/edit_drafts.h
// Read-only raster drafts of edited views, and whether a view already carries a cut-out.
#pragma once

#include "app/model/view.h"
#include "app/model/working_pair.h"

namespace korvex::model {

struct Project;

struct Draft {
    View view;        // deep copy: image = a new PNG of the current pixels, no edits, kind "photo"
    cv::Mat current;  // the working pair the draft was made from
    cv::Mat restore;
};

// The view is not changed; only the current image is written (a new file in the work folder per call).
Draft make_draft(const Project& project, const View& view);

// A cut-out step, a legacy mask below 255 somewhere (unless the extraction record says 分离底色 false), or a
// stored image with some alpha below 255.
bool has_cutout(const View& view);

}  // namespace korvex::model
