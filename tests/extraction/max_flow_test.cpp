// The flow graph: cuts of small graphs worked out by hand, cuts of random pixel grids against OpenCV's own graph,
// solving in pieces before the whole, solving again after the terminal links changed, and refused arguments.
#include "app/extraction/max_flow.h"

#include "platform/errors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

using Link = FlowGraph::Link;
struct Terminal {
    int node;
    double source, sink;
};

// The cut as a string of 's' and 't', one per node.
std::string sides(const FlowGraph& graph)
{
    std::string out;
    for (int n = 0; n < graph.size(); ++n)
        out += graph.source_side(n) ? 's' : 't';
    return out;
}

TEST(FlowGraph, SmallGraphsAreCutWhereTheyAreCheapest)
{
    struct Case {
        const char* name;
        int nodes;
        std::vector<Link> links;
        std::vector<Terminal> terminals;
        const char* cut;
    };
    const std::vector<Case> cases{
        {"chain cut at its weakest link", 4, {{0, 1, 5}, {1, 2, 1}, {2, 3, 5}}, {{0, 10, 0}, {3, 0, 10}}, "sstt"},
        {"weak terminal link cut instead", 3, {{0, 1, 9}, {1, 2, 9}}, {{0, 2, 0}, {2, 0, 10}}, "ttt"},
        {"both terminals on one node", 2, {{0, 1, 0.5}}, {{0, 4, 3}, {1, 0, 2}}, "st"},
        {"two paths add up", 4, {{0, 1, 3}, {0, 2, 3}, {1, 3, 3}, {2, 3, 3}}, {{0, 5, 0}, {3, 0, 100}}, "tttt"},
        {"square split along the cheap side", 4, {{0, 1, 1}, {2, 3, 1}, {0, 2, 9}, {1, 3, 9}},
         {{0, 20, 0}, {2, 20, 0}, {1, 0, 20}, {3, 0, 20}}, "stst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowGraph graph(c.nodes, c.links);
        for (const Terminal& t : c.terminals)
            graph.add_terminal(t.node, t.source, t.sink);
        graph.solve();
        EXPECT_EQ(sides(graph), c.cut);
    }
}

// A pixel grid like a band cut's: neighbour links (four of the eight directions), terminal links pulling either
// way, stronger near the left (product) and right (background) edges.
struct Grid {
    int width, height;
    std::vector<Link> links;
    std::vector<Terminal> terminals;
};

Grid random_grid(int width, int height, std::uint64_t seed)
{
    cv::RNG rng(seed);
    Grid grid{width, height, {}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = y * width + x;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}})
                if (x + dx >= 0 && x + dx < width && y + dy >= 0)
                    grid.links.push_back({n, (y + dy) * width + x + dx, rng.uniform(0.5, 30.0)});
            const double lean = 20.0 * (width / 2.0 - x) / width;
            grid.terminals.push_back({n, std::max(0.0, lean) + rng.uniform(0.0, 8.0),
                                      std::max(0.0, -lean) + rng.uniform(0.0, 8.0)});
        }
    return grid;
}

FlowGraph graph_of(const Grid& grid)
{
    FlowGraph graph(grid.width * grid.height, grid.links);
    for (const Terminal& t : grid.terminals)
        graph.add_terminal(t.node, t.source, t.sink);
    return graph;
}

std::string opencv_cut(const Grid& grid)
{
    cv::detail::GCGraph<double> graph(unsigned(grid.width * grid.height), unsigned(2 * grid.links.size()));
    for (int n = 0; n < grid.width * grid.height; ++n)
        graph.addVtx();
    for (const Link& l : grid.links)
        graph.addEdges(l.a, l.b, l.weight, l.weight);
    for (const Terminal& t : grid.terminals)
        graph.addTermWeights(t.node, t.source, t.sink);
    graph.maxFlow();
    std::string out;
    for (int n = 0; n < grid.width * grid.height; ++n)
        out += graph.inSourceSegment(n) ? 's' : 't';
    return out;
}

TEST(FlowGraph, CutsGridsAsOpenCVsGraphDoes)
{
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const Grid grid = random_grid(60, 40, seed);
        FlowGraph graph = graph_of(grid);
        graph.solve();
        const std::string expected = opencv_cut(grid);
        EXPECT_EQ(sides(graph), expected);
        // Neither side is empty: the grid's cut runs through it.
        EXPECT_NE(expected.find('s'), std::string::npos);
        EXPECT_NE(expected.find('t'), std::string::npos);
    }
}

TEST(FlowGraph, PiecesSolvedFirstLeaveTheSameCut)
{
    const Grid grid = random_grid(60, 40, 5);
    const std::string expected = opencv_cut(grid);
    const int nodes = grid.width * grid.height;
    // Rows of nodes in pieces of uneven size, then pairs of pieces, then the whole.
    const std::vector<std::vector<cv::Range>> rounds{
        {{0, 300}, {300, 1000}, {1000, 1017}, {1017, 2000}, {2000, nodes}},
        {{0, 1000}, {1000, 2000}},
        {{0, nodes}},
    };
    FlowGraph graph = graph_of(grid);
    for (const std::vector<cv::Range>& round : rounds)
        for (const cv::Range& piece : round)
            graph.solve(piece.start, piece.end);
    EXPECT_EQ(sides(graph), expected);

    // A piece alone is cut as the graph of its own nodes would be.
    Grid top = grid;
    top.height = 300 / grid.width;
    std::erase_if(top.links, [](const Link& l) { return l.a >= 300 || l.b >= 300; });
    top.terminals.resize(300);
    FlowGraph pieces = graph_of(grid);
    pieces.solve(0, 300);
    EXPECT_EQ(sides(pieces).substr(0, 300), opencv_cut(top));
}

TEST(FlowGraph, SolvingAgainAfterNewTerminalLinksMatchesAFreshGraph)
{
    const Grid grid = random_grid(50, 30, 6);
    FlowGraph graph = graph_of(grid);
    graph.solve();
    // Pull the left half towards the background, then part of it back, solving in between.
    Grid changed = grid;
    cv::RNG rng(8);
    for (int round = 0; round < 2; ++round) {
        for (Terminal& t : changed.terminals)
            if (t.node % grid.width < grid.width / 2) {
                const double pull = rng.uniform(0.0, round == 0 ? 25.0 : 10.0);
                graph.add_terminal(t.node, round == 0 ? 0.0 : pull, round == 0 ? pull : 0.0);
                (round == 0 ? t.sink : t.source) += pull;
            }
        graph.solve();
        SCOPED_TRACE(round);
        EXPECT_EQ(sides(graph), opencv_cut(changed));
    }
}

TEST(FlowGraph, RefusesBadLinksNodesAndRanges)
{
    for (const Link& bad : {Link{1, 1, 1.0}, Link{0, 3, 1.0}, Link{-1, 0, 1.0}, Link{0, 1, -1.0}}) {
        SCOPED_TRACE(std::to_string(bad.a) + " - " + std::to_string(bad.b));
        EXPECT_THROW(FlowGraph(3, {{0, 1, 1.0}, bad}), ProgrammingError);
    }
    EXPECT_THROW(FlowGraph(-1, {}), ProgrammingError);
    FlowGraph graph(3, {{0, 1, 1.0}});
    EXPECT_THROW(graph.add_terminal(3, 1.0, 0.0), ProgrammingError);
    EXPECT_THROW(graph.solve(-1, 2), ProgrammingError);
    EXPECT_THROW(graph.solve(2, 4), ProgrammingError);
    EXPECT_THROW(graph.solve(2, 1), ProgrammingError);
    EXPECT_FALSE(FlowGraph(3, {}).has_links());
    EXPECT_TRUE(FlowGraph(3, {{0, 1, 0.0}}).has_links());
}

}  // namespace
}  // namespace korvex::extraction
