/*
 * Derives meshes from a loaded one: a subset of parts cut out and re-centred, or a recoloured copy
 * with an opacity for each triangle. Selections given as ids or as a saved record end in
 * select_parts(), which checks them against the parts that own triangles and then reuses a cached
 * subset or builds one. Styling starts with the tint of highlight() and lays override colours and
 * opacities over it. Both caches recognise a mesh by the address and shape of its cv::Mat buffers,
 * not by content, so an array edited in place would still match an old entry. Owners, colours and
 * opacities are matched to triangles by row and have to stay aligned with the triangle list.
 */
#include "app/three_d/model_parts.h"

#include "app/three_d/appearance.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace korvex::three_d {

namespace {

using model::Json;

// Membership of part ids in a small id set: a flag table over the ids' range.
class IdSet {
public:
    // The table covers the span from the lowest to the highest id, so its size follows the span
    // and not the count: ids 3 and 7 give m_low 3 and five flags, of which the first and last are
    // set.
    explicit IdSet(const std::vector<int>& ids)
    {
        if (ids.empty())
            return;
        m_low = *std::min_element(ids.begin(), ids.end());
        const int high = *std::max_element(ids.begin(), ids.end());
        m_flags.assign(static_cast<std::size_t>(static_cast<std::int64_t>(high) - m_low + 1), 0);
        for (int id : ids)
            m_flags[static_cast<std::size_t>(id - m_low)] = 1;
    }
    bool contains(int id) const
    {
        // Ids outside the span are answered before the table is read. With m_low 3 and five flags,
        // id 9 gives 6 and is refused, and an empty set has no flags, so it contains nothing.
        const std::int64_t at = static_cast<std::int64_t>(id) - m_low;
        return at >= 0 && at < static_cast<std::int64_t>(m_flags.size()) && m_flags[static_cast<std::size_t>(at)];
    }

private:
    int m_low = 0;
    std::vector<char> m_flags;
};

// Identity, not equality: two cv::Mat headers over one buffer match, while a clone with the same
// values does not. This costs the same for a mesh of any size.
bool same_array(const cv::Mat& a, const cv::Mat& b)
{
    return a.data == b.data && a.rows == b.rows && a.cols == b.cols && a.type() == b.type();
}

// A list of one value per triangle or segment as a column, whatever its stored shape (m × 1 or 1 × m).
cv::Mat as_column(const cv::Mat& array)
{
    // reshape() cannot change the row count of an array with gaps between its rows, so such a view
    // is cloned first. A continuous input shares its memory with the result, which is therefore
    // for reading only.
    const cv::Mat flat = array.isContinuous() ? array : array.clone();
    return flat.empty() ? flat : flat.reshape(flat.channels(), static_cast<int>(flat.total()));
}

// The owning part of every triangle; a list of another length would be read past its end.
cv::Mat triangle_parts(const ModelMesh& mesh)
{
    const cv::Mat part_ids = as_column(mesh.part_ids);
    // at<int>() does not convert elements, so another type would be read as wrong ids without any
    // error. The type is refused here together with the length.
    if (part_ids.rows != mesh.triangle_count() || part_ids.type() != CV_32S)
        throw ProgrammingError("part_ids: expected " + std::to_string(mesh.triangle_count()) + " 32-bit part ids");
    return part_ids;
}

// Sorted without repeats: {5, 2, 5} becomes {2, 5}. std::includes() and the comparisons of whole
// id lists, here and in both caches, depend on this form.
std::vector<int> normalised(const std::vector<int>& ids)
{
    std::vector<int> out = ids;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Treats every depth but CV_32F as double, so the array must have passed colors_for_writing(),
// which admits just these two depths and three columns.
void set_color(cv::Mat& colors, int row, const cv::Vec3d& rgb)
{
    for (int c = 0; c < 3; ++c) {
        if (colors.depth() == CV_32F)
            colors.at<float>(row, c) = static_cast<float>(rgb[c]);
        else
            colors.at<double>(row, c) = rgb[c];
    }
}

// Returns a deep copy. Copying a cv::Mat shares its buffer, so writing through a plain copy would
// recolour the source mesh and every record made from it.
cv::Mat colors_for_writing(const ModelMesh& mesh)
{
    const cv::Mat& colors = required_colors(mesh);
    if (colors.cols != 3 || colors.rows != mesh.triangle_count() || (colors.depth() != CV_64F && colors.depth() != CV_32F))
        throw ProgrammingError("colours: expected " + std::to_string(mesh.triangle_count()) + " × 3 reals");
    return colors.clone();
}

// A selection record's id as a part id; none for anything that is not a whole number.
std::optional<int> part_id_of(const Json& value)
{
    const std::optional<double> number = value.is_number() || value.is_boolean() ? model::json_real(value) : std::nullopt;
    // The range test has to come before the cast, as converting a double beyond int is undefined.
    // 3.0 gives 3, while 2.5 and 3e9 give none.
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number) ||
        std::fabs(*number) > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

// Expects at least one id and each id owning a triangle, as select_parts() ensures; otherwise
// there would be no vertices to take a bounding box from. The order of steps is fixed: triangles
// decide the vertices, the vertices decide the centre, and the edges are then moved by that same
// centre.
ModelMesh subset_of(const ModelMesh& mesh, const std::vector<int>& ids)
{
    const IdSet wanted(ids);
    const cv::Mat part_ids = triangle_parts(mesh);
    if (mesh.triangles.cols != 3 || mesh.triangles.type() != CV_32S)
        throw ProgrammingError("select_parts: triangles must be m × 3 32-bit indices");
    std::vector<int> kept;
    kept.reserve(static_cast<std::size_t>(mesh.triangle_count()));
    for (int t = 0; t < mesh.triangle_count(); ++t)
        if (wanted.contains(part_ids.at<int>(t)))
            kept.push_back(t);

    // Without owners a strict subset cannot drop the hidden parts' lines; without lines nothing is lost.
    const int segment_count = mesh.edges ? mesh.edges->rows : 0;
    // Checked before any array is built, so an old mesh is refused early.
    if (!mesh.edge_part_ids && segment_count > 0)
        throw UserError("旧模型缺少零件边线归属，请重新读取模型");

    const int n = mesh.vertex_count();
    // One table serves two passes: -1 means unused, 0 marks a vertex of a kept triangle, and the
    // second pass replaces the mark with the new index. That pass visits each vertex once, so a
    // new index of 0 is not mistaken for a mark.
    std::vector<int> renumber(static_cast<std::size_t>(n), -1);
    for (int t : kept)
        for (int c = 0; c < 3; ++c) {
            const int v = mesh.triangles.at<int>(t, c);
            // Tested before the index is used, because a bad one would write outside the table.
            if (v < 0 || v >= n)
                throw ProgrammingError("select_parts: vertex index " + std::to_string(v) + " of " + std::to_string(n));
            renumber[static_cast<std::size_t>(v)] = 0;
        }
    std::vector<int> used;
    // Ascending order keeps the vertices in their source order: if 2, 5 and 9 are used, they
    // become 0, 1 and 2, and `used` holds {2, 5, 9} for taking the matching rows.
    for (int v = 0; v < n; ++v)
        if (renumber[static_cast<std::size_t>(v)] == 0) {
            renumber[static_cast<std::size_t>(v)] = static_cast<int>(used.size());
            used.push_back(v);
        }

    cv::Mat vertices = take_rows(mesh.vertices, used);
    // The centring loop below reads rows as double, whatever depth the source has.
    vertices.convertTo(vertices, CV_64F);
    cv::Vec3d low, high;
    for (int axis = 0; axis < 3; ++axis)
        cv::minMaxIdx(vertices.col(axis), &low[axis], &high[axis]);
    // The middle of the box, not the mean of the vertices: x from 10 to 30 gives 20, and the
    // subset then runs from -10 to 10.
    const cv::Vec3d centre = (low + high) / 2;
    for (int v = 0; v < vertices.rows; ++v) {
        double* row = vertices.ptr<double>(v);
        for (int axis = 0; axis < 3; ++axis)
            row[axis] -= centre[axis];
    }
    // Row r comes from source triangle kept[r]. Owners, colours and opacities are taken with the
    // same list below, which keeps them aligned.
    cv::Mat triangles(static_cast<int>(kept.size()), 3, CV_32S);
    for (int r = 0; r < triangles.rows; ++r)
        for (int c = 0; c < 3; ++c)
            triangles.at<int>(r, c) = renumber[static_cast<std::size_t>(mesh.triangles.at<int>(kept[r], c))];

    // Fields not replaced below stay the source's. The lists of part names and keys remain whole,
    // so the kept part ids still index them without renumbering.
    ModelMesh result = mesh;
    result.vertices = vertices;
    result.normals = take_rows(mesh.normals, used);
    result.triangles = triangles;
    result.part_ids = take_rows(part_ids, kept);
    if (mesh.colors)
        result.colors = take_rows(*mesh.colors, kept);
    if (mesh.original_colors)
        result.original_colors = take_rows(*mesh.original_colors, kept);
    // A styled record's opacities follow their triangles; a stale array of another length is dropped.
    if (mesh.preview_opacity) {
        const cv::Mat opacity = as_column(*mesh.preview_opacity);
        result.preview_opacity = opacity.rows == mesh.triangle_count() ? std::optional<cv::Mat>(take_rows(opacity, kept))
                                                                      : std::nullopt;
    }
    // Extents along each axis, not corners, so the re-centring does not affect them: 10 to 30
    // gives 20.
    for (int axis = 0; axis < 3; ++axis)
        result.bounds[static_cast<std::size_t>(axis)] = high[axis] - low[axis];

    if (mesh.edge_part_ids) {
        const cv::Mat owners = as_column(*mesh.edge_part_ids);
        const cv::Mat edges = mesh.edges ? *mesh.edges : cv::Mat(0, 2, CV_32FC3);
        // Each segment needs exactly one owner; with unequal lists the rows picked by owner could
        // lie outside the edges.
        if (owners.rows != edges.rows)
            throw ProgrammingError("select_parts: " + std::to_string(owners.rows) + " edge owners for " +
                                   std::to_string(edges.rows) + " segments");
        std::vector<int> segments;
        for (int s = 0; s < owners.rows; ++s)
            if (wanted.contains(owners.at<int>(s)))
                segments.push_back(s);
        // A segment stores the coordinates of its two ends, not vertex indices. It has to be moved
        // by the same centre as the vertices, or the lines would stand apart from the faces.
        cv::Mat moved(static_cast<int>(segments.size()), 2, CV_32FC3);
        cv::Mat source;
        edges.convertTo(source, CV_32FC3);
        for (int k = 0; k < moved.rows; ++k)
            for (int end = 0; end < 2; ++end) {
                const cv::Vec3f p = source.at<cv::Vec3f>(segments[k], end);
                moved.at<cv::Vec3f>(k, end) = cv::Vec3f(static_cast<float>(p[0] - centre[0]),
                                                        static_cast<float>(p[1] - centre[1]),
                                                        static_cast<float>(p[2] - centre[2]));
            }
        result.edges = moved;
        result.edge_part_ids = take_rows(owners, segments);
    } else {
        // Reached only when the source has no segments, since segments without owners were refused
        // above.
        result.edges = cv::Mat(0, 2, CV_32FC3);
    }
    // Comes last because it works on the centred vertices and renumbered triangles of the subset.
    result.contours = contour_candidates(result.vertices, result.triangles, result.part_ids);
    return result;
}

}  // namespace

// ---- Selection ------------------------------------------------------------------------------------------------

std::vector<int> available_ids(const ModelMesh& mesh)
{
    // minMaxIdx() needs at least one element, so a mesh without triangles is answered here.
    if (mesh.part_ids.empty())
        return {};
    const cv::Mat part_ids = as_column(mesh.part_ids);
    double low = 0, high = 0;
    cv::minMaxIdx(part_ids, &low, &high);
    std::vector<int> ids;
    // Part ids index the parts list, so their range is small: one flag per id instead of a sort.
    if (high - low < 1 << 24) {
        // Walking the flags upwards gives distinct ascending ids, so this path needs no
        // normalised(): owners 7, 2, 7 use six flags and give {2, 7}.
        std::vector<char> seen(static_cast<std::size_t>(high - low + 1), 0);
        const int base = static_cast<int>(low);
        const int* owner = part_ids.ptr<int>();
        for (int t = 0; t < part_ids.rows; ++t)
            seen[static_cast<std::size_t>(owner[t] - base)] = 1;
        for (std::size_t k = 0; k < seen.size(); ++k)
            if (seen[k])
                ids.push_back(base + static_cast<int>(k));
        return ids;
    }
    // For ids spread too far for a flag table. The column is continuous, so the pointer range
    // covers every owner.
    ids.assign(part_ids.ptr<int>(), part_ids.ptr<int>() + part_ids.rows);
    return normalised(ids);
}

// `ids` must already be normalised, as the lists are compared element by element. The result is a
// copy of the record, but its arrays share their buffers with the entry, so writing into them
// would alter later hits.
std::optional<ModelMesh> SelectionCache::find(const ModelMesh& source, const std::vector<int>& ids)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->ids == ids && same_array(it->vertices, source.vertices) && same_array(it->triangles, source.triangles) &&
            same_array(it->part_ids, source.part_ids)) {
            // Moved out before erase() destroys the element, then put in front, so that store()
            // drops the least recently used entry. The loop's iterator is invalid from here on,
            // and the function returns without using it again.
            Entry entry = std::move(*it);
            m_entries.erase(it);
            m_entries.push_front(std::move(entry));
            ++m_hits;
            return m_entries.front().result;
        }
    return std::nullopt;
}

// Does not look for an entry with the same key; select_parts() calls it only after find() has
// found none. A capacity of 0 turns the cache off.
void SelectionCache::store(const ModelMesh& source, const std::vector<int>& ids, const ModelMesh& result)
{
    if (m_capacity == 0)
        return;
    m_entries.push_front({source.vertices, source.triangles, source.part_ids, ids, result});
    while (m_entries.size() > m_capacity)
        m_entries.pop_back();
}

ModelMesh select_parts(const ModelMesh& mesh, const std::optional<std::vector<int>>& ids_in, SelectionCache* cache)
{
    const std::vector<int> valid = available_ids(mesh);
    const std::vector<int> ids = normalised(ids_in ? *ids_in : valid);
    // With triangles owned by parts 0, 1 and 3, a request for {3, 0} passes as {0, 3}, while {2}
    // is refused even if the parts list names a part 2. A mesh without triangles is refused even
    // when no ids are given.
    if (ids.empty() || !std::includes(valid.begin(), valid.end(), ids.begin(), ids.end()))
        throw UserError("请至少显示一个有效零件");
    // The full selection skips both the cache and subset_of(), so the mesh is not re-centred and
    // its edges need no owners.
    if (ids == valid) {
        ModelMesh result = mesh;
        result.selected_part_ids = ids;
        return result;
    }
    if (cache)
        if (std::optional<ModelMesh> stored = cache->find(mesh, ids))
            return *stored;
    ModelMesh result = subset_of(mesh, ids);
    // Set before storing, so a later hit brings its selection along.
    result.selected_part_ids = ids;
    if (cache)
        cache->store(mesh, ids, result);
    return result;
}

Json selection_record(const ModelMesh& mesh)
{
    const std::vector<int> ids = mesh.selected_part_ids ? *mesh.selected_part_ids : available_ids(mesh);
    Json keys = Json::array(), names = Json::array();
    for (int id : ids) {
        // The ids are positions in the parts list. Keys may be missing altogether, which leaves
        // their array empty, but a list of keys that exists must reach every selected id.
        if (id < 0 || static_cast<std::size_t>(id) >= mesh.parts.size() ||
            (!mesh.part_keys.empty() && static_cast<std::size_t>(id) >= mesh.part_keys.size()))
            throw ProgrammingError("selection_record: part id " + std::to_string(id) + " outside the parts list");
        if (!mesh.part_keys.empty())
            keys.push_back(mesh.part_keys[static_cast<std::size_t>(id)]);
        names.push_back(mesh.parts[static_cast<std::size_t>(id)]);
    }
    Json record = Json::object();
    record["selected_part_ids"] = ids;
    record["selected_part_keys"] = keys;
    record["selected_part_names"] = names;
    // An unknown tolerance counts as 0.08 and so as "fine"; 0.35 gives "fast".
    record["model_quality"] = mesh.tolerance.value_or(0.08) <= 0.08 ? "fine" : "fast";
    record["model_signature"] = mesh.model_signature.value_or("");
    return record;
}

// Keys go before ids because an id is only a position. If the saved keys were at 0 and 1 and the
// mesh now lists them the other way round, they resolve to 1 and 0 and still show the same parts.
ModelMesh restore_selection(const ModelMesh& mesh, const Json& record)
{
    const Json keys = record.is_object() ? record.value("selected_part_keys", Json()) : Json();
    // An empty key list, which selection_record() writes for a mesh without keys, falls through to
    // the ids.
    if (keys.is_array() && !keys.empty()) {
        std::map<std::string, int> lookup;
        for (std::size_t i = 0; i < mesh.part_keys.size(); ++i)
            lookup[mesh.part_keys[i]] = static_cast<int>(i);  // a repeated key: the later position wins
        std::vector<int> ids;
        for (const Json& key : keys) {
            // A key that is not a text counts as missing, and one missing key refuses the whole
            // record instead of restoring part of the selection.
            const auto found = key.is_string() ? lookup.find(key.get<std::string>()) : lookup.end();
            if (found == lookup.end())
                throw UserError("模型零件结构已改变，请重新导入后选择零件");
            ids.push_back(found->second);
        }
        return select_parts(mesh, ids);
    }
    const Json saved = record.is_object() ? record.value("selected_part_ids", Json()) : Json();
    if (saved.is_null())
        return select_parts(mesh, std::nullopt);
    // A hand-edited or stale list: anything that is not a part id of this mesh shows nothing, which is refused.
    std::vector<int> ids;
    if (!saved.is_array())
        throw UserError("请至少显示一个有效零件");
    for (const Json& value : saved) {
        const std::optional<int> id = part_id_of(value);
        if (!id)
            throw UserError("请至少显示一个有效零件");
        ids.push_back(*id);
    }
    return select_parts(mesh, ids);
}

// ---- Highlight and preview appearance -------------------------------------------------------------------------

ModelMesh highlight(const ModelMesh& mesh, const std::vector<int>& ids)
{
    // This return shares the colour buffer with `mesh`; preview_appearance() looks for exactly
    // that before it writes colours.
    if (ids.empty())
        return mesh;
    const IdSet tinted(ids);
    cv::Mat colors = colors_for_writing(mesh);
    const cv::Mat part_ids = triangle_parts(mesh);
    for (int t = 0; t < part_ids.rows; ++t)
        if (tinted.contains(part_ids.at<int>(t)))
            set_color(colors, t, SELECTION_TINT);
    // Only the colours get a new buffer, the other arrays stay shared. Ids that own no triangle
    // simply match nothing.
    ModelMesh result = mesh;
    result.colors = colors;
    return result;
}

ModelMesh preview_appearance(const ModelMesh& mesh, const Overrides& overrides, const std::vector<int>& selected,
                             AppearanceCache* cache)
{
    const std::string style = mesh.render_style.value_or("shaded");
    if (style == "hidden_lines" || !mesh.colors)
        return mesh;
    // A part with an override colour keeps it when selected, while one that overrides only the
    // opacity is still tinted.
    std::vector<int> tint;
    for (int id : selected) {
        const auto found = overrides.find(id);
        if (found == overrides.end() || !found->second.color)
            tint.push_back(id);
    }
    ModelMesh result = highlight(mesh, tint);
    // With nothing to tint, highlight() has returned the source's own colours. They are copied
    // here, as the loop below would otherwise write into the source mesh.
    if (same_array(*result.colors, *mesh.colors))
        result.colors = colors_for_writing(mesh);
    cv::Mat& colors = *result.colors;

    const int m = mesh.triangle_count();
    // Starts fully opaque, so triangles of parts without an opacity override need no further step.
    cv::Mat opacity(m, 1, CV_32F, cv::Scalar(1.0f));
    if (!overrides.empty() && m > 0) {
        const cv::Mat part_ids = triangle_parts(mesh);
        for (int t = 0; t < m; ++t) {
            const auto found = overrides.find(part_ids.at<int>(t));
            if (found == overrides.end())
                continue;
            if (found->second.color)
                set_color(colors, t, *found->second.color);
            if (found->second.opacity)
                opacity.at<float>(t) = static_cast<float>(*found->second.opacity);
        }
    }
    result.preview_opacity = opacity;

    bool translucent = false;
    for (int t = 0; t < m && !translucent; ++t)
        translucent = opacity.at<float>(t) < 1.0f;
    // Other styles, and previews with every part opaque, keep the edges and silhouette candidates
    // of the source.
    if (!translucent || style != "edges")
        return result;

    // Edge style: translucent parts lose their lines and silhouettes, so only faces show through.
    const cv::Mat part_ids = triangle_parts(mesh);
    // Opacity is set by part, so the triangles of one part are all opaque or all translucent, and
    // the ids collected here name whole parts.
    std::vector<int> opaque_rows, opaque_ids;
    for (int t = 0; t < m; ++t)
        if (opacity.at<float>(t) >= 1.0f) {
            opaque_rows.push_back(t);
            opaque_ids.push_back(part_ids.at<int>(t));
        }
    opaque_ids = normalised(opaque_ids);
    const IdSet opaque(opaque_ids);
    if (mesh.edge_part_ids) {
        const cv::Mat owners = as_column(*mesh.edge_part_ids);
        const cv::Mat edges = mesh.edges ? *mesh.edges : cv::Mat(0, 2, CV_32FC3);
        std::vector<int> segments;
        for (int s = 0; s < owners.rows && s < edges.rows; ++s)
            if (opaque.contains(owners.at<int>(s)))
                segments.push_back(s);
        result.edges = take_rows(edges, segments);
        result.edge_part_ids = take_rows(owners, segments);
    }
    if (!mesh.contours)
        return result;
    // Neither colours nor opacity values belong to the key: changing a part from 0.5 to 0.3 leaves
    // the opaque ids as they are and reuses the entry.
    if (cache && cache->entry && same_array(cache->entry->vertices, mesh.vertices) &&
        same_array(cache->entry->triangles, mesh.triangles) && cache->entry->opaque_ids == opaque_ids) {
        result.contours = cache->entry->contours;
        result.edges = cache->entry->edges;
        result.edge_part_ids = cache->entry->edge_part_ids;
        return result;
    }
    // The vertices are neither renumbered nor moved, unlike in subset_of(), so the picked
    // triangles still index the full vertex list and the preview stays in place.
    result.contours = contour_candidates(mesh.vertices, take_rows(mesh.triangles, opaque_rows),
                                         take_rows(part_ids, opaque_rows));
    if (cache) {
        // Releases the old entry before the new one is built, so the cache does not hold both. It
        // keeps a single entry, so alternating between two sets of opaque parts computes anew each
        // time.
        cache->entry.reset();
        cache->entry = AppearanceCache::Entry{mesh.vertices, mesh.triangles, opaque_ids, *result.contours,
                                              result.edges, result.edge_part_ids};
        ++cache->computed;
    }
    return result;
}

}  // namespace korvex::three_d
