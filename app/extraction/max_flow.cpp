#include "app/extraction/max_flow.h"

#include "platform/errors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace korvex::extraction {
namespace {

constexpr int TERMINAL = -1;  // parent of a node linked straight to its tree's terminal
constexpr int ORPHAN = -2;    // parent of a node cut off from its tree
constexpr int NOT_QUEUED = -1, LAST = -2;

}  // namespace

FlowGraph::FlowGraph(int nodes)
{
    if (nodes < 0)
        throw ProgrammingError("FlowGraph: negative node count " + std::to_string(nodes));
    m_nodes.resize(std::size_t(nodes));
    m_edges.reserve(std::size_t(nodes) * 8 + 2);
    m_edges.resize(2);
}

void FlowGraph::add_link(int a, int b, double weight)
{
    if (a == b || a < 0 || b < 0 || a >= size() || b >= size() || !(weight >= 0))
        throw ProgrammingError("FlowGraph::add_link: bad link " + std::to_string(a) + " - " + std::to_string(b));
    Node& na = m_nodes[std::size_t(a)];
    Node& nb = m_nodes[std::size_t(b)];
    m_edges.push_back({b, na.first, weight});
    na.first = int(m_edges.size()) - 1;
    m_edges.push_back({a, nb.first, weight});
    nb.first = int(m_edges.size()) - 1;
}

void FlowGraph::add_terminal(int node, double source, double sink)
{
    // Flow through both links at once saturates the smaller; only the remainder is kept.
    double& excess = m_nodes[std::size_t(node)].excess;
    if (excess > 0)
        source += excess;
    else
        sink -= excess;
    excess = source - sink;
}

void FlowGraph::solve(int begin, int end)
{
    Node* const nodes = m_nodes.data();
    Edge* const edges = m_edges.data();
    const auto inside = [&](int n) { return n >= begin && n < end; };
    int head = LAST, tail = LAST;
    const auto enqueue = [&](int n) {
        Node& node = nodes[n];
        if (node.next != NOT_QUEUED)
            return;
        node.next = LAST;
        if (tail == LAST)
            head = n;
        else
            nodes[tail].next = n;
        tail = n;
    };

    for (int n = begin; n < end; ++n) {
        Node& node = nodes[n];
        node.stamp = 0;
        node.next = NOT_QUEUED;
        if (node.excess != 0) {
            node.depth = 1;
            node.parent = TERMINAL;
            node.tree = node.excess < 0;
            enqueue(n);
        } else {
            node.parent = 0;
        }
    }

    std::vector<int> orphans;
    int now = 0;
    for (;;) {
        // Grow both trees from the active nodes until an edge joins them.
        int bridge = 0;  // from the source tree to the sink tree
        while (head != LAST) {
            const int v = head;
            Node& nv = nodes[v];
            if (nv.parent != 0) {
                const int vt = nv.tree;
                for (int e = nv.first; e != 0; e = edges[e].next) {
                    const int u = edges[e].to;
                    if (!inside(u) || edges[e ^ vt].capacity == 0)
                        continue;
                    Node& nu = nodes[u];
                    if (nu.parent == 0) {
                        nu.tree = std::uint8_t(vt);
                        nu.parent = e ^ 1;
                        nu.stamp = nv.stamp;
                        nu.depth = nv.depth + 1;
                        enqueue(u);
                    } else if (nu.tree != vt) {
                        bridge = e ^ vt;
                        break;
                    } else if (nu.depth > nv.depth + 1 && nu.stamp <= nv.stamp) {
                        nu.parent = e ^ 1;  // a shorter way to the root
                        nu.stamp = nv.stamp;
                        nu.depth = nv.depth + 1;
                    }
                }
                if (bridge != 0)
                    break;
            }
            head = nv.next;
            nv.next = NOT_QUEUED;
            if (head == LAST)
                tail = LAST;
        }
        if (bridge == 0)
            break;

        // The path's bottleneck: the bridge, the tree edges on either side and the two terminal links.
        double least = edges[bridge].capacity;
        for (int k = 1; k >= 0; --k) {
            int v = edges[bridge ^ k].to;
            for (int e; (e = nodes[v].parent) >= 0 && e != 0; v = edges[e].to)
                least = std::min(least, edges[e ^ k].capacity);
            least = std::min(least, std::abs(nodes[v].excess));
        }
        // Push it; edges and terminal links it saturates leave orphans behind.
        edges[bridge].capacity -= least;
        edges[bridge ^ 1].capacity += least;
        for (int k = 1; k >= 0; --k) {
            int v = edges[bridge ^ k].to;
            for (int e; (e = nodes[v].parent) >= 0 && e != 0; v = edges[e].to) {
                edges[e ^ (k ^ 1)].capacity += least;
                if ((edges[e ^ k].capacity -= least) == 0) {
                    orphans.push_back(v);
                    nodes[v].parent = ORPHAN;
                }
            }
            nodes[v].excess += k == 1 ? -least : least;
            if (nodes[v].excess == 0) {
                orphans.push_back(v);
                nodes[v].parent = ORPHAN;
            }
        }

        // Each orphan takes the neighbour of its tree nearest the root as its parent, or leaves the tree.
        ++now;
        while (!orphans.empty()) {
            const int v = orphans.back();
            orphans.pop_back();
            Node& nv = nodes[v];
            const int vt = nv.tree;
            int best = 0, nearest = INT_MAX;
            for (int e = nv.first; e != 0; e = edges[e].next) {
                const int u0 = edges[e].to;
                if (!inside(u0) || edges[e ^ (vt ^ 1)].capacity == 0)
                    continue;
                if (nodes[u0].tree != vt || nodes[u0].parent == 0)
                    continue;
                int depth = 0;
                for (int u = u0;;) {
                    Node& nu = nodes[u];
                    if (nu.stamp == now) {
                        depth += nu.depth;
                        break;
                    }
                    const int up = nu.parent;
                    ++depth;
                    if (up < 0) {
                        if (up == ORPHAN)
                            depth = INT_MAX - 1;
                        else {
                            nu.stamp = now;
                            nu.depth = 1;
                        }
                        break;
                    }
                    u = edges[up].to;
                }
                if (++depth < INT_MAX) {
                    if (depth < nearest) {
                        nearest = depth;
                        best = e;
                    }
                    for (int u = u0; nodes[u].stamp != now; u = edges[nodes[u].parent].to) {
                        nodes[u].stamp = now;
                        nodes[u].depth = --depth;
                    }
                }
            }
            if ((nv.parent = best) > 0) {
                nv.stamp = now;
                nv.depth = nearest;
                continue;
            }
            nv.stamp = 0;
            for (int e = nv.first; e != 0; e = edges[e].next) {
                const int u = edges[e].to;
                if (!inside(u))
                    continue;
                Node& nu = nodes[u];
                const int up = nu.parent;
                if (nu.tree != vt || up == 0)
                    continue;
                if (edges[e ^ (vt ^ 1)].capacity != 0)
                    enqueue(u);
                if (up > 0 && edges[up].to == v) {
                    orphans.push_back(u);
                    nu.parent = ORPHAN;
                }
            }
        }
    }
}

}  // namespace korvex::extraction
