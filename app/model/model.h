// app/model/model.h
// The project model and the shared toolbox: records, design groups, edit history, scale records; JSON, text, ids.
#pragma once

#include "app/model/ids.h"
#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "platform/platform.h"
#include "app/model/view.h"
#include "app/model/brief.h"
#include "app/model/settings.h"
#include "app/model/unified_canvas.h"
#include "app/model/project.h"
#include "app/model/backgrounds.h"
#include "app/model/image_backgrounds.h"
#include "app/model/output_size.h"
