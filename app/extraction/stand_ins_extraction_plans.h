// app/extraction/stand_ins_extraction_plans.h
// stand-in: the candidate-view record of the extraction plans, declared here until the plans module exists;
// its own issue moves it there.
#pragma once

#include "app/extraction/boxes.h"

namespace korvex::extraction {

// One candidate view in analysis pixels; only enabled regions are cut out, uncertain ones are shown as doubtful.
struct Region {
    Box box{};
    bool enabled = true;
    bool uncertain = false;
    bool operator==(const Region&) const = default;
};

}  // namespace korvex::extraction
