// app/extraction/extraction.h
// Finding views on pages: page analysis, frames and grouping, extraction plans and their review.
#pragma once

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/deskew.h"
#include "app/extraction/dxf_dimension_mask.h"
#include "app/extraction/extraction_canvas.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/extraction_notice.h"
#include "app/extraction/extraction_plans.h"
#include "app/extraction/extraction_ui.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/grouping.h"
#include "app/extraction/materialize.h"
#include "app/extraction/native_hints.h"
#include "app/extraction/page_analysis.h"
#include "app/extraction/region_masks.h"
#include "app/extraction/scan_bands.h"
