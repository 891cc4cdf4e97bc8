// The flow graph: cuts of small graphs worked out by hand, cuts of random pixel grids against OpenCV's own graph,
// cut values against every labelling of small graphs full of ties, solving in pieces before the whole, solving
// again after the terminal links changed, a flat graph of weak pulls, stopping a solve, and refused arguments.
#include "app/extraction/max_flow.h"

#include "platform/errors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Links four of the eight ways from each node, weighed by `link()`; `pulls(x)` gives a node's terminal links.
template <class LinkWeight, class Pulls>
Grid grid_of(int width, int height, LinkWeight link, Pulls pulls)
{
    Grid grid{width, height, {}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int n = y * width + x;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}})
                if (x + dx >= 0 && x + dx < width && y + dy >= 0)
                    grid.links.push_back({n, (y + dy) * width + x + dx, link()});
            const auto [source, sink] = pulls(x);
            grid.terminals.push_back({n, source, sink});
        }
    return grid;
}

Grid random_grid(int width, int height, std::uint64_t seed)
{
    cv::RNG rng(seed);
    return grid_of(width, height, [&] { return rng.uniform(0.5, 30.0); }, [&](int x) {
        const double lean = 20.0 * (width / 2.0 - x) / width;
        return std::pair{std::max(0.0, lean) + rng.uniform(0.0, 8.0), std::max(0.0, -lean) + rng.uniform(0.0, 8.0)};
    });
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

// The cost of a labelling: links between the sides and, for each node, its link to the terminal of the other side.
double cut_cost(const Grid& grid, const std::vector<bool>& source)
{
    double cost = 0;
    for (const Link& l : grid.links)
        if (source[std::size_t(l.a)] != source[std::size_t(l.b)])
            cost += l.weight;
    for (const Terminal& t : grid.terminals)
        cost += source[std::size_t(t.node)] ? t.sink : t.source;
    return cost;
}

double graph_cut_cost(const Grid& grid, const FlowGraph& graph)
{
    std::vector<bool> source(static_cast<std::size_t>(graph.size()));
    for (int n = 0; n < graph.size(); ++n)
        source[std::size_t(n)] = graph.source_side(n);
    return cut_cost(grid, source);
}

// The least cost over every labelling of a graph of a few nodes.
double least_cost(const Grid& grid)
{
    const int nodes = grid.width * grid.height;
    double least = std::numeric_limits<double>::infinity();
    for (std::uint32_t bits = 0; bits < (1u << nodes); ++bits) {
        std::vector<bool> source(static_cast<std::size_t>(nodes));
        for (int n = 0; n < nodes; ++n)
            source[std::size_t(n)] = (bits >> n & 1u) != 0;
        least = std::min(least, cut_cost(grid, source));
    }
    return least;
}

// A grid of small whole weights (0 to 3, links four of the eight ways), where equal costs are everywhere and
// many nodes end in neither search tree.
Grid tied_grid(int width, int height, cv::RNG& rng)
{
    const auto whole = [&] { return double(rng.uniform(0, 4)); };
    return grid_of(width, height, whole, [&](int) { return std::pair{whole(), whole()}; });
}

// Nodes that no search tree reaches at the end go with the sink: the source side is what the source still
// reaches, and anything else there costs links the cut need not pay.
TEST(FlowGraph, CutIsMinimalWhenTiesLeaveNodesInNeitherTree)
{
    struct Case {
        const char* name;
        Grid grid;
        double least;
    };
    const std::vector<Case> cases{
        // The middle node's pull to the source is drained; cutting between it and the sink node costs 4.
        {"three-node chain", {3, 1, {{0, 1, 0}, {1, 2, 4}}, {{1, 1, 0}, {2, 0, 1}}}, 1},
        {"two nodes joined firmly, pulled apart weakly", {2, 1, {{0, 1, 5}}, {{0, 0.5, 0}, {1, 0, 0.5}}}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowGraph graph = graph_of(c.grid);
        graph.solve();
        EXPECT_EQ(least_cost(c.grid), c.least);
        EXPECT_EQ(graph_cut_cost(c.grid, graph), c.least);
    }

    cv::RNG rng(75);
    int worse = 0;
    for (int round = 0; round < 2000; ++round) {
        const Grid grid = tied_grid(rng.uniform(1, 5), rng.uniform(1, 4), rng);
        FlowGraph graph = graph_of(grid);
        graph.solve();
        worse += graph_cut_cost(grid, graph) > least_cost(grid);
    }
    EXPECT_EQ(worse, 0) << "of 2000 small grids full of ties";
}

// Solved tile by tile, then in squares of four tiles and whole, as the separation's band cut solves: the cut
// costs what one solve of the whole graph gives, which is the least on graphs small enough to try every way.
TEST(FlowGraph, PiecesThenWholeGiveTheLeastCost)
{
    cv::RNG rng(76);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const bool small = round % 2 == 0;
        const Grid grid = small ? tied_grid(4, 3, rng) : tied_grid(40, 40, rng);
        const int nodes = grid.width * grid.height;
        FlowGraph whole = graph_of(grid);
        whole.solve();
        FlowGraph pieces = graph_of(grid);
        // Rows of nodes in quarters, then halves, then all.
        for (const int parts : {4, 2, 1})
            for (int k = 0; k < parts; ++k)
                pieces.solve(nodes * k / parts, nodes * (k + 1) / parts);
        const double expected = small ? least_cost(grid) : graph_cut_cost(grid, whole);
        EXPECT_EQ(graph_cut_cost(grid, pieces), expected);
        EXPECT_EQ(graph_cut_cost(grid, whole), expected);
    }
}

// A photo of one flat colour: links of equal strength everywhere, colour pulls that are tiny and either way, the
// frame's border pulling to the background. Every node starts as a root of its own; the search trees once grew
// into chains that each path walked end to end (300 x 300 took tens of seconds). The solve's steps are counted
// through its questions to `stop`.
TEST(FlowGraph, FlatGraphOfWeakPullsIsSolvedInFewSteps)
{
    struct Case {
        const char* name;
        double pull;  // the colour pull's size
        double lean;  // its mean, as a share of the size
    };
    for (const Case& c : {Case{"either way", 1e-3, 0.0}, Case{"towards the product", 1e-3, 1.0},
                          Case{"mostly towards the product", 1.0, 0.3}}) {
        SCOPED_TRACE(c.name);
        constexpr int side = 300;
        Grid grid{side, side, {}, {}};
        cv::RNG rng(11);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int n = y * side + x;
                double border = 0;
                for (const auto& [dx, dy] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1},
                                             {-1, 1}}) {
                    const double weight = dx != 0 && dy != 0 ? 50 / std::sqrt(2.0) : 50.0;
                    const bool out = x + dx < 0 || x + dx >= side || y + dy < 0 || y + dy >= side;
                    if (out)
                        border += weight;
                    else if (dy < 0 || (dy == 0 && dx < 0))
                        grid.links.push_back({n, (y + dy) * side + x + dx, weight});
                }
                const double pull = c.pull * (c.lean + rng.uniform(-1.0, 1.0));
                grid.terminals.push_back({n, std::max(pull, 0.0), border + std::max(-pull, 0.0)});
            }
        FlowGraph graph = graph_of(grid);
        int questions = 0;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(graph.solve(0, graph.size(), [&] { return ++questions < 0; }));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "hang guard";
        // A few thousand steps per question: some hundred thousand steps for 90,000 nodes, not hundreds of millions.
        EXPECT_LT(questions, 2000);
        // Everything goes with the frame's border.
        const std::vector<bool> none(static_cast<std::size_t>(graph.size()), false);
        EXPECT_LE(graph_cut_cost(grid, graph), cut_cost(grid, none) + 1e-6);
    }
}

TEST(FlowGraph, StoppedSolveLeavesAFlowALaterSolveFinishes)
{
    const Grid grid = random_grid(120, 90, 12);
    FlowGraph stopped = graph_of(grid);
    int questions = 0;
    EXPECT_FALSE(stopped.solve(0, stopped.size(), [&] { return ++questions >= 2; }));
    EXPECT_EQ(questions, 2);
    EXPECT_TRUE(stopped.solve());
    EXPECT_EQ(sides(stopped), opencv_cut(grid));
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
