/*
 * Walks the entity lists of layouts and blocks, mends what it can in place and collects sentences
 * for the report. One pass gathers the handles in use, and only then does a second pass repair
 * entities, since a fresh handle must not collide with one further on. Missing layers are added
 * after that pass, from the names it collected. The search for blocks that contain themselves is
 * separate and changes nothing, so it can also be called on a const document.
 */
#include "app/sources/dxf/audit.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace korvex::sources::dxf {
namespace {

// Upper case without leading zeros, so 255 gives "FF". 64 bits need at most 16 digits, which fit
// the buffer with the terminator.
std::string hex(unsigned long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", value);
    return text;
}

bool refers_to_block(const Entity& e)
{
    return e.type == "INSERT" || e.type == "DIMENSION";
}

// Every entity list of the document: layouts, then blocks.
template <class F>
void for_each_list(Document& document, F&& visit)
{
    for (Layout& layout : document.layouts)
        visit(layout.entities);
    for (Block& block : document.blocks)
        visit(block.entities);
}

}  // namespace

std::vector<std::string> self_referencing_blocks(const Document& document)
{
    // Blocks as nodes, INSERT and DIMENSION references as edges; a block is on a cycle when its strongly connected
    // component has more than one block or it refers to itself. Tarjan's algorithm, iterative: linear in blocks and
    // references, so a long hostile chain costs no more than its length.
    const std::size_t n = document.blocks.size();
    // Keyed by upper-case name. emplace keeps the first of two blocks with the same name, the one
    // find_block would return.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i)
        index.emplace(upper_name(document.blocks[i].name), i);
    std::vector<std::vector<std::size_t>> edges(n);
    std::vector<bool> self(n, false);
    for (std::size_t i = 0; i < n; ++i)
        for (const Entity& e : document.blocks[i].entities)
            if (refers_to_block(e))
                if (const auto it = index.find(upper_name(e.text(2))); it != index.end()) {
                    // A reference to an unknown name gets no edge; audit() lists it among the
                    // missing blocks.
                    edges[i].push_back(it->second);
                    if (it->second == i)
                        self[i] = true;
                }
    // Marks a block not yet visited. order is the visit number; low is the smallest visit number
    // known to be reachable within the open component.
    constexpr std::size_t NONE = std::size_t(-1);
    std::vector<std::size_t> order(n, NONE), low(n, 0);
    std::vector<bool> on_stack(n, false), cyclic(n, false);
    std::vector<std::size_t> stack;
    std::size_t counter = 0;
    for (std::size_t root = 0; root < n; ++root) {
        if (order[root] != NONE)
            continue;
        // Takes the place of the call stack. The edge index lets a block resume where it left off
        // once the block it led to is finished.
        std::vector<std::pair<std::size_t, std::size_t>> walk{{root, 0}};  // (node, next edge)
        order[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!walk.empty()) {
            auto& [node, next] = walk.back();
            if (next < edges[node].size()) {
                // The index moves on before the push below, because emplace_back may reallocate
                // walk and leave node and next dangling.
                const std::size_t to = edges[node][next++];
                if (order[to] == NONE) {
                    order[to] = low[to] = counter++;
                    stack.push_back(to);
                    on_stack[to] = true;
                    walk.emplace_back(to, 0);
                } else if (on_stack[to]) {
                    // Only blocks still on the stack count. One already taken off belongs to a
                    // finished component, which cannot lead back here.
                    low[node] = std::min(low[node], order[to]);
                }
                continue;
            }
            // Copied, since node refers into the element that pop_back destroys.
            const std::size_t done = node;
            walk.pop_back();
            if (!walk.empty())
                low[walk.back().first] = std::min(low[walk.back().first], low[done]);
            // A block that reaches an earlier one stays on the stack for that one to collect. With
            // A->B->C->B the visit numbers are 0, 1, 2; C gets low 1 and waits, B has low 1 equal
            // to its order and takes {C, B}, and A ends alone and is not cyclic.
            if (low[done] != order[done])
                continue;
            std::vector<std::size_t> component;
            std::size_t member;
            do {
                member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                component.push_back(member);
            } while (member != done);
            for (const std::size_t m : component)
                cyclic[m] = component.size() > 1 || self[m];
        }
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < n; ++i)
        if (cyclic[i])
            found.push_back(document.blocks[i].name);
    return found;
}

AuditReport audit(Document& document)
{
    AuditReport report;
    // Sets, so a name used by many entities gives one line in the report; images are listed once
    // per entity.
    std::set<std::string> missing_layers;
    std::set<std::string> missing_blocks;
    std::vector<std::string> missing_images;
    std::size_t handles_given = 0, linetypes_reset = 0, styles_reset = 0, empty_polylines = 0;

    // Fresh handles avoid every handle in use; duplicates are found among the entities.
    std::unordered_set<std::string> taken, handles;
    for (const auto& [handle, object] : document.objects)
        taken.insert(handle);
    for (const auto& [handle, name] : document.block_records)
        taken.insert(upper_name(handle));
    for_each_list(document, [&](std::vector<Entity>& list) {
        for (const Entity& e : list)
            taken.insert(e.handle);
    });
    const std::string handseed = document.header_text("$HANDSEED", "1");
    // The seed is hexadecimal. Text that does not parse gives 0, and numbering then starts at 1.
    unsigned long long seed = std::max(1ull, std::strtoull(handseed.c_str(), nullptr, 16));
    // Version strings have equal length and compare as text: "AC1009" is below "AC1015", so its
    // entities may stay without a handle, though duplicates are still replaced.
    const bool needs_handles = document.version >= "AC1015";
    auto fresh_handle = [&] {
        std::string h;
        do
            h = hex(seed++);
        while (taken.count(h));
        taken.insert(h);
        return h;
    };

    for_each_list(document, [&](std::vector<Entity>& list) {
        // Done before the repairs, so a removed polyline neither uses up a handle nor brings in a
        // missing layer.
        std::erase_if(list, [&](const Entity& e) {
            const bool empty = (e.type == "POLYLINE" && e.children.empty()) ||
                               (e.type == "LWPOLYLINE" && !e.find(10));
            empty_polylines += empty;
            return empty;
        });
        for (Entity& e : list) {
            if (!document.has_layer(e.layer))
                missing_layers.insert(e.layer);
            // The first entity with a handle keeps it and later ones get a new one. `taken` could
            // not tell them apart, as it already holds the handles of both.
            if ((!e.handle.empty() && !handles.insert(e.handle).second) || (e.handle.empty() && needs_handles)) {
                e.handle = fresh_handle();
                // The handle lives both in the member and in tag 5, and the two must agree.
                e.set(5, e.handle);
                handles.insert(e.handle);
                ++handles_given;
            }
            if (const Tag* lt = e.find(6)) {
                const std::string name = upper_name(lt->value);
                if (name != "BYLAYER" && name != "BYBLOCK" && name != "CONTINUOUS" && !document.find_linetype(name)) {
                    e.set(6, "BYLAYER");
                    ++linetypes_reset;
                }
            }
            // With an empty style table the name is left alone.
            if ((e.type == "TEXT" || e.type == "MTEXT" || e.type == "ATTRIB") && e.find(7) &&
                !document.find_style(e.text(7)) && !document.styles.empty()) {
                e.set(7, "Standard");
                ++styles_reset;
            }
            if (e.type == "IMAGE" && !document.find_object(e.text(340)))
                missing_images.push_back(e.handle);
            if (refers_to_block(e)) {
                const std::string name = e.text(2);
                if (!name.empty() && !document.find_block(name))
                    missing_blocks.insert(name);
            }
        }
    });

    // The new layer has the defaults of Layer: colour 7, switched on, continuous.
    for (const std::string& name : missing_layers) {
        Layer layer;
        layer.name = name;
        document.layers.push_back(layer);
        report.fixes.push_back("图层“" + name + "”不在图层表中，已补建。");
    }
    if (handles_given)
        report.fixes.push_back(std::to_string(handles_given) + " 个对象的句柄缺失或重复，已重新分配。");
    if (linetypes_reset)
        report.fixes.push_back(std::to_string(linetypes_reset) + " 个对象的线型未定义，已改为随层。");
    if (styles_reset)
        report.fixes.push_back(std::to_string(styles_reset) + " 个文字的样式未定义，已改为 Standard。");
    if (document.stray_tags) {
        report.fixes.push_back("跳过了节以外的 " + std::to_string(document.stray_tags) + " 组数据。");
        // Cleared so that a second audit does not report the same tags again.
        document.stray_tags = 0;
    }
    if (empty_polylines)
        report.fixes.push_back(std::to_string(empty_polylines) + " 条没有顶点的多段线已删除。");
    for (const std::string& name : missing_blocks)
        report.errors.push_back("引用的图块“" + name + "”不存在。");
    for (const std::string& handle : missing_images)
        report.errors.push_back("图像 " + handle + " 引用的图像定义不存在。");
    for (const std::string& name : self_referencing_blocks(document))
        report.errors.push_back("图块“" + name + "”引用了自身。");
    return report;
}

}  // namespace korvex::sources::dxf
