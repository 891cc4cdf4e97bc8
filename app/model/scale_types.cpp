/*
 * Looks up which product axes a view shows by its exact name in the AXES table, and reverses the
 * pair for a view lying sideways.
 */
#include "app/model/scale_types.h"

#include "platform/errors.h"

#include <algorithm>

namespace korvex::model {

std::optional<AxisPair> axes_for(std::string_view name)
{
    for (const AxesEntry& entry : AXES)
        if (entry.name == name)
            return entry.axes;
    return std::nullopt;
}

// The pointers refer to the elements of `views`, so growing or destroying that vector invalidates
// the list.
ViewList view_list(const std::vector<View>& views)
{
    ViewList list;
    list.reserve(views.size());
    for (const View& view : views)
        list.push_back(&view);
    return list;
}

bool is_swapped(const View& view, const Swaps& swapped)
{
    return std::find(swapped.begin(), swapped.end(), view.uid) != swapped.end() ||
           std::find(swapped.begin(), swapped.end(), view.name) != swapped.end();
}

// A sideways 左视图 turns from {2, 1} into {1, 2}: height now runs along the image width.
AxisPair axes_of(const View& view, const Swaps& swapped)
{
    const std::optional<AxisPair> pair = axes_for(view.name);
    if (!pair)
        throw ProgrammingError("axes_of: no product axes for view name \"" + view.name + "\"");
    return is_swapped(view, swapped) ? AxisPair{(*pair)[1], (*pair)[0]} : *pair;
}

}  // namespace korvex::model
