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
// Sweeps down towards the sink nodes before the trees grow; each later one takes what the one before left where
// links filled up, until one moves nothing.
constexpr int SWEEPS = 8;
// Steps (a node grown from, a node of a path pushed along, an orphan placed) between two questions to `stop`.
constexpr int STEPS_PER_QUESTION = 4096;

}  // namespace

FlowGraph::FlowGraph(int nodes, const std::vector<Link>& links)
{
    if (nodes < 0)
        throw ProgrammingError("FlowGraph: negative node count " + std::to_string(nodes));
    m_nodes.resize(std::size_t(nodes));
    m_first.assign(std::size_t(nodes) + 1, 1);
    for (const Link& l : links) {
        if (l.a == l.b || l.a < 0 || l.b < 0 || l.a >= nodes || l.b >= nodes || !(l.weight >= 0))
            throw ProgrammingError("FlowGraph: bad link " + std::to_string(l.a) + " - " + std::to_string(l.b));
        ++m_first[std::size_t(l.a) + 1];
        ++m_first[std::size_t(l.b) + 1];
    }
    for (std::size_t n = 1; n < m_first.size(); ++n)
        m_first[n] += m_first[n - 1] - 1;
    m_arcs.resize(std::size_t(m_first.back()));
    std::vector<int> fill(m_first.begin(), m_first.end() - 1);
    for (auto l = links.rbegin(); l != links.rend(); ++l) {
        const int ab = fill[std::size_t(l->a)]++, ba = fill[std::size_t(l->b)]++;
        m_arcs[std::size_t(ab)] = {l->b, ba, l->weight};
        m_arcs[std::size_t(ba)] = {l->a, ab, l->weight};
    }
}

void FlowGraph::add_terminal(int node, double source, double sink)
{
    if (node < 0 || node >= size())
        throw ProgrammingError("FlowGraph::add_terminal: no node " + std::to_string(node));
    // Flow through both links at once saturates the smaller; only the remainder is kept.
    double& excess = m_nodes[std::size_t(node)].excess;
    if (excess > 0)
        source += excess;
    else
        sink -= excess;
    excess = source - sink;
}

// Where the terminal links pull both ways with little force and the links between nodes are strong (a photo of
// one flat colour, whose colour models cannot tell product from background), nearly every node is a root of its
// own, each path drains a single one, and the trees become chains that every later path walks from end to end:
// minutes for a few hundred thousand nodes. A sweep from the nodes farthest from any sink node towards them,
// each passing on all it holds, gathers that excess as it goes and settles it in one pass. What the sweep moves
// is a flow like any path's (and what a node still holds afterwards stays as its link to the source), so the
// cut is the same; the trees then take only what the sweep could not place.
void FlowGraph::push_downhill(int begin, int end)
{
    Node* const nodes = m_nodes.data();
    Arc* const arcs = m_arcs.data();
    const int* const first = m_first.data();
    const auto inside = [&](int n) { return n >= begin && n < end; };
    std::vector<int> steps(std::size_t(end - begin), -1);  // links to the nearest sink node, -1 none
    std::vector<int> order;                               // nodes by that distance
    for (int sweep = 0; sweep < SWEEPS; ++sweep) {
        std::fill(steps.begin(), steps.end(), -1);
        order.clear();
        for (int n = begin; n < end; ++n)
            if (nodes[n].excess < 0) {
                steps[std::size_t(n - begin)] = 0;
                order.push_back(n);
            }
        if (order.empty())
            return;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int v = order[i];
            for (int a = first[v]; a < first[v + 1]; ++a) {
                const int u = arcs[a].to;
                if (inside(u) && steps[std::size_t(u - begin)] < 0 && arcs[arcs[a].sister].capacity > 0) {
                    steps[std::size_t(u - begin)] = steps[std::size_t(v - begin)] + 1;
                    order.push_back(u);
                }
            }
        }
        bool moved = false;
        for (std::size_t i = order.size(); i-- > 0;) {
            const int u = order[i];
            const int downhill = steps[std::size_t(u - begin)] - 1;
            if (downhill < 0)
                break;
            for (int a = first[u]; a < first[u + 1] && nodes[u].excess > 0; ++a) {
                const int v = arcs[a].to;
                if (!inside(v) || steps[std::size_t(v - begin)] != downhill || arcs[a].capacity == 0)
                    continue;
                const double amount = std::min(nodes[u].excess, arcs[a].capacity);
                arcs[a].capacity -= amount;
                arcs[arcs[a].sister].capacity += amount;
                nodes[u].excess -= amount;
                nodes[v].excess += amount;
                moved = true;
            }
        }
        if (!moved)
            return;
    }
}

bool FlowGraph::solve(int begin, int end, const Cancel& stop)
{
    if (begin < 0 || end > size() || begin > end)
        throw ProgrammingError("FlowGraph::solve: bad node range " + std::to_string(begin) + " - " +
                               std::to_string(end));
    push_downhill(begin, end);
    int countdown = STEPS_PER_QUESTION;
    const auto stopped = [&](int steps) {
        if ((countdown -= steps) > 0)
            return false;
        countdown = STEPS_PER_QUESTION;
        return stop();
    };
    Node* const nodes = m_nodes.data();
    Arc* const arcs = m_arcs.data();
    const int* const first = m_first.data();
    // The arc itself or, for `back` 1, the one back.
    const auto pick = [&](int a, int back) -> Arc& { return arcs[back != 0 ? arcs[a].sister : a]; };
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
        // Grow both trees from the active nodes until an arc joins them.
        int bridge = 0;  // from the source tree to the sink tree
        while (head != LAST) {
            if (stopped(1))
                return false;
            const int v = head;
            Node& nv = nodes[v];
            if (nv.parent != 0) {
                const int vt = nv.tree;
                for (int a = first[v]; a < first[v + 1]; ++a) {
                    const int u = arcs[a].to;
                    if (!inside(u) || pick(a, vt).capacity == 0)
                        continue;
                    Node& nu = nodes[u];
                    if (nu.parent == 0) {
                        nu.tree = std::uint8_t(vt);
                        nu.parent = arcs[a].sister;
                        nu.stamp = nv.stamp;
                        nu.depth = nv.depth + 1;
                        enqueue(u);
                    } else if (nu.tree != vt) {
                        bridge = vt != 0 ? arcs[a].sister : a;
                        break;
                    } else if (nu.depth > nv.depth + 1 && nu.stamp <= nv.stamp) {
                        nu.parent = arcs[a].sister;  // a shorter way to the root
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
            return true;

        // The path's bottleneck: the bridge, the tree arcs on either side and the two terminal links. On the
        // source side (k 1) flow runs from parent to child, against the child's parent arc.
        double least = arcs[bridge].capacity;
        int length = 1;
        for (int k = 1; k >= 0; --k) {
            int v = k == 1 ? arcs[arcs[bridge].sister].to : arcs[bridge].to;
            for (int a; (a = nodes[v].parent) > 0; v = arcs[a].to, ++length)
                least = std::min(least, pick(a, k).capacity);
            least = std::min(least, std::abs(nodes[v].excess));
        }
        // Push it; arcs and terminal links it saturates leave orphans behind.
        arcs[bridge].capacity -= least;
        arcs[arcs[bridge].sister].capacity += least;
        for (int k = 1; k >= 0; --k) {
            int v = k == 1 ? arcs[arcs[bridge].sister].to : arcs[bridge].to;
            for (int a; (a = nodes[v].parent) > 0; v = arcs[a].to) {
                pick(a, k ^ 1).capacity += least;
                if ((pick(a, k).capacity -= least) == 0) {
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

        if (stopped(length))
            return false;

        // Each orphan takes the neighbour of its tree nearest the root as its parent, or leaves the tree.
        ++now;
        while (!orphans.empty()) {
            if (stopped(1))
                return false;
            const int v = orphans.back();
            orphans.pop_back();
            Node& nv = nodes[v];
            const int vt = nv.tree;
            int best = 0, nearest = INT_MAX;
            for (int a = first[v]; a < first[v + 1]; ++a) {
                const int u0 = arcs[a].to;
                if (!inside(u0) || pick(a, vt ^ 1).capacity == 0)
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
                    u = arcs[up].to;
                }
                if (++depth < INT_MAX) {
                    if (depth < nearest) {
                        nearest = depth;
                        best = a;
                    }
                    for (int u = u0; nodes[u].stamp != now; u = arcs[nodes[u].parent].to) {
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
            for (int a = first[v]; a < first[v + 1]; ++a) {
                const int u = arcs[a].to;
                if (!inside(u))
                    continue;
                Node& nu = nodes[u];
                const int up = nu.parent;
                if (nu.tree != vt || up == 0)
                    continue;
                if (pick(a, vt ^ 1).capacity != 0)
                    enqueue(u);
                if (up > 0 && arcs[up].to == v) {
                    orphans.push_back(u);
                    nu.parent = ORPHAN;
                }
            }
        }
    }
}

}  // namespace korvex::extraction
