// app/extraction/max_flow.h
// Minimal s-t cuts of pixel graphs by augmenting search trees grown from both terminals, solvable piece by piece.
#pragma once

#include "platform/job.h"

#include <cstdint>
#include <vector>

namespace korvex::extraction {

// A graph of nodes linked to each other and to the two terminals (source: product, sink: background). The flow
// found stays in the graph, so after changing terminal links a later solve only adds what the change allows.
// solve() on disjoint node ranges may run on separate threads at once: it touches only the nodes of its range
// and the links between them. A solve of the whole range then finishes the maximal flow.
class FlowGraph {
public:
    // A link of capacity `weight` each way between two distinct nodes.
    struct Link {
        int a = 0;
        int b = 0;
        double weight = 0;
    };
    FlowGraph(int nodes, const std::vector<Link>& links);

    // Adds to a node's links to the source and to the sink; only their difference matters to the cut.
    void add_terminal(int node, double source, double sink);
    // Maximal flow among the nodes [begin, end), links leaving the range left out. `stop` is asked every few
    // thousand steps; when it answers true the solve returns false at once, leaving a valid flow that is not yet
    // maximal (a later solve goes on from it). True when the flow is maximal.
    bool solve(int begin, int end, const Cancel& stop = NEVER_CANCEL);
    bool solve() { return solve(0, size()); }
    // After the last solve: on the product side of the minimal cut. That side is the source's tree: what the
    // source still reaches. A node in neither tree is cut off from the source and goes with the sink, whatever
    // tree it last belonged to.
    bool source_side(int node) const
    {
        const Node& n = m_nodes[std::size_t(node)];
        return n.tree == 0 && n.parent != 0;
    }
    int size() const { return int(m_nodes.size()); }
    bool has_links() const { return m_arcs.size() > 1; }

private:
    void push_downhill(int begin, int end);
    struct Node {
        double excess = 0;      // spare capacity from the source (> 0) or to the sink (< 0)
        int parent = 0;         // arc towards its tree's root; 0 free, TERMINAL or ORPHAN
        int next = -1;          // next in the active queue; -1 not queued, -2 the last
        int stamp = 0;          // when `depth` was last known right
        int depth = 0;          // steps to the terminal
        std::uint8_t tree = 0;  // 0 source tree, 1 sink tree
    };
    // One direction of a link; a node's arcs lie together, the latest link first.
    struct Arc {
        int to = 0;
        int sister = 0;  // the arc back
        double capacity = 0;
    };
    std::vector<Node> m_nodes;
    std::vector<int> m_first;  // node n's arcs are [m_first[n], m_first[n + 1])
    std::vector<Arc> m_arcs;   // arc 0 unused, so that 0 can mean none
};

}  // namespace korvex::extraction
