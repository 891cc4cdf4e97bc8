// app/model/scale_types.h
// The vocabulary of the scale tools: which product axes a standard view shows, and the per-view mappings the scale
// logic passes around (content sizes, relative factors, views lying sideways).
#pragma once

#include "app/model/view.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {

// Product axes: 0 width, 1 height, 2 depth. An axis pair is (axis along the image width, axis along its height).
using AxisPair = std::array<int, 2>;

struct AxesEntry {
    std::string_view name;
    AxisPair axes;
};

// The six standard orthographic views; membership is how the scale tools tell one. 立体图 and 参考图 have none.
inline constexpr std::array<AxesEntry, 6> AXES{{
    {"主视图", {0, 1}},
    {"后视图", {0, 1}},
    {"左视图", {2, 1}},
    {"右视图", {2, 1}},
    {"俯视图", {0, 2}},
    {"仰视图", {0, 2}},
}};

// The AXES pair of a view name, or none for a name that is no standard orthographic view.
std::optional<AxisPair> axes_for(std::string_view name);
inline bool has_axes(std::string_view name) { return axes_for(name).has_value(); }

// A mapping keyed by view uid that keeps its insertion order: factors are applied, and proposals listed, in the
// order the caller gave them.
template <class V>
class UidMap {
public:
    using Item = std::pair<std::string, V>;

    UidMap() = default;
    UidMap(std::initializer_list<Item> items)
    {
        for (const Item& item : items)
            set(item.first, item.second);
    }

    const V* find(const std::string& uid) const
    {
        for (const Item& item : m_items)
            if (item.first == uid)
                return &item.second;
        return nullptr;
    }
    V* find(const std::string& uid) { return const_cast<V*>(std::as_const(*this).find(uid)); }
    bool contains(const std::string& uid) const { return find(uid) != nullptr; }

    // Replaces the value in place, or appends a new entry at the end.
    void set(const std::string& uid, V value)
    {
        if (V* old = find(uid))
            *old = std::move(value);
        else
            m_items.emplace_back(uid, std::move(value));
    }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    bool operator==(const UidMap&) const = default;

private:
    std::vector<Item> m_items;
};

// Content size of a view in pixels, (width, height); indexed by image direction (0 width, 1 height).
using ContentSize = std::array<double, 2>;
using Sizes = std::map<std::string, ContentSize>;

// uid -> relative factor: the view's pixel lengths times its factor are at the group's common scale.
using Factors = UidMap<double>;

// Views lying sideways, each named by uid or by view name.
using Swaps = std::vector<std::string>;

// The views a scale function looks at, in the caller's order. The views must outlive the call's result.
using ViewList = std::vector<const View*>;
ViewList view_list(const std::vector<View>& views);

// The view's uid is in `swapped`, else its name is.
bool is_swapped(const View& view, const Swaps& swapped);

// The AXES pair of the view's name, reversed when it lies sideways. A name without a pair is a ProgrammingError.
AxisPair axes_of(const View& view, const Swaps& swapped = {});

}  // namespace korvex::model
