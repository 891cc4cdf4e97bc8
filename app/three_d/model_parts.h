// app/three_d/model_parts.h
// Part visibility and derived display appearance without altering source geometry: the visible-part mesh and
// its selection record, the list-selection tint and the display mesh of per-part colours and opacities.
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace korvex::three_d {

// ---- Selection ------------------------------------------------------------------------------------------------

// The distinct part ids that own at least one triangle, ascending.
std::vector<int> available_ids(const ModelMesh& mesh);

// Visible-part meshes of recent subsets, reused while the same source arrays and the same ids come back (a part
// toggled off and on again). Owned by one caller and used from one thread; holding the source arrays keeps
// their identities from being taken by other arrays.
class SelectionCache {
public:
    explicit SelectionCache(std::size_t capacity = 4) : m_capacity(capacity) {}
    std::size_t size() const { return m_entries.size(); }
    std::size_t hits() const { return m_hits; }

    // The stored result for these source arrays and normalised ids, or none.
    std::optional<ModelMesh> find(const ModelMesh& source, const std::vector<int>& ids);
    void store(const ModelMesh& source, const std::vector<int>& ids, const ModelMesh& result);

private:
    struct Entry {
        cv::Mat vertices, triangles, part_ids;  // the source's arrays
        std::vector<int> ids;
        ModelMesh result;
    };
    std::size_t m_capacity;
    std::size_t m_hits = 0;
    std::deque<Entry> m_entries;  // most recent first
};

// A new record with only the parts `ids` (absent: every available part), re-centred on its own bounding box,
// with its own silhouette candidates; ids are normalised (integers, no repeats, ascending) into
// selected_part_ids. All parts selected: every array is the source's own. Refusals: "请至少显示一个有效零件",
// "旧模型缺少零件边线归属，请重新读取模型".
ModelMesh select_parts(const ModelMesh& mesh, const std::optional<std::vector<int>>& ids = std::nullopt,
                       SelectionCache* cache = nullptr);

// {selected_part_ids, selected_part_keys, selected_part_names, model_quality, model_signature}
model::Json selection_record(const ModelMesh& mesh);

// select_parts() for the parts a record names: by "selected_part_keys" when it holds any (a key the mesh lacks:
// "模型零件结构已改变，请重新导入后选择零件"), else by "selected_part_ids", else all parts.
ModelMesh restore_selection(const ModelMesh& mesh, const model::Json& record);

// ---- Highlight and preview appearance -------------------------------------------------------------------------

// The tint of parts selected in the part list.
inline const cv::Vec3d SELECTION_TINT(0.12, 0.58, 1.0);

// One part's display override; both members optional, an entry may be empty.
struct PartOverride {
    std::optional<cv::Vec3d> color;  // red, green, blue in 0 … 1
    std::optional<double> opacity;   // 0 … 1; absent is opaque
    bool empty() const { return !color && !opacity; }
    bool operator==(const PartOverride&) const = default;
};
using Overrides = std::map<int, PartOverride>;  // by part id, ascending

// The silhouette candidates and edges of the opaque parts of the last styled mesh. Owned by one caller (the
// model dialog) for its previews and output snapshot; used from one thread.
struct AppearanceCache {
    struct Entry {
        cv::Mat vertices, triangles;  // the arrays whose identities key the entry
        std::vector<int> opaque_ids;
        Contours contours;
        std::optional<cv::Mat> edges, edge_part_ids;
    };
    std::optional<Entry> entry;
    std::size_t computed = 0;  // how often candidates were computed with this cache
};

// `mesh` itself when ids is empty; else a copy whose triangles of those parts have the tint colour.
ModelMesh highlight(const ModelMesh& mesh, const std::vector<int>& ids);

// The display mesh: selected parts without an override colour tinted, override colours and opacities applied,
// preview_opacity (CV_32F, one per triangle) set; in the "edges" style with translucent parts, edges and
// silhouette candidates only of opaque parts. A "hidden_lines" mesh or one without colours comes back as it is.
ModelMesh preview_appearance(const ModelMesh& mesh, const Overrides& overrides, const std::vector<int>& selected = {},
                             AppearanceCache* cache = nullptr);

}  // namespace korvex::three_d
