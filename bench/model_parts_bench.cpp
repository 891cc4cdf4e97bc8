// Part selection and the preview of a selection on the largest fixture model: the work the model dialog does on
// the GUI thread when a part is hidden or shown, and the preview render that follows.
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/step_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

fs::path fixture(const char* name)
{
    const char* root = std::getenv("KORVEX_FIXTURES");
    return fs::path(root && *root ? root : KORVEX_FIXTURES) / "models" / name;
}

// The fixtures are single parts; the largest (hammer.iges, 0.9 million triangles at fine quality) is cut into
// PART_COUNT slabs along x, its triangles and edges owned by the slab of their centre, so that selecting half
// the parts does the real work on a model of a realistic size.
constexpr int PART_COUNT = 8;

three_d::ModelMesh sliced(three_d::ModelMesh mesh)
{
    double low = 0, high = 0;
    cv::minMaxIdx(mesh.vertices.col(0), &low, &high);
    const auto slab = [&](double x) { return std::clamp(static_cast<int>((x - low) / (high - low) * PART_COUNT), 0, PART_COUNT - 1); };
    cv::Mat part_ids(mesh.triangle_count(), 1, CV_32S);
    for (int t = 0; t < part_ids.rows; ++t) {
        double x = 0;
        for (int c = 0; c < 3; ++c)
            x += mesh.vertices.at<double>(mesh.triangles.at<int>(t, c), 0) / 3;
        part_ids.at<int>(t) = slab(x);
    }
    const cv::Mat edges = mesh.edges ? *mesh.edges : cv::Mat(0, 2, CV_32FC3);
    cv::Mat owners(edges.rows, 1, CV_32S);
    for (int s = 0; s < edges.rows; ++s)
        owners.at<int>(s) = slab((edges.at<cv::Vec3f>(s, 0)[0] + edges.at<cv::Vec3f>(s, 1)[0]) / 2.0);
    mesh.part_ids = part_ids;
    mesh.edge_part_ids = owners;
    mesh.parts.clear();
    mesh.part_keys.clear();
    for (int p = 0; p < PART_COUNT; ++p) {
        mesh.parts.push_back("part " + std::to_string(p));
        mesh.part_keys.push_back(std::to_string(p));
    }
    mesh.contours = three_d::contour_candidates(mesh.vertices, mesh.triangles, mesh.part_ids);
    return mesh;
}

const three_d::ModelMesh& largest(double tolerance)
{
    static std::map<double, three_d::ModelMesh> meshes;
    auto found = meshes.find(tolerance);
    if (found == meshes.end())
        found = meshes.emplace(tolerance, sliced(three_d::read_step(fixture("hammer.iges"), tolerance))).first;
    return found->second;
}

std::vector<int> every_other_part(const three_d::ModelMesh& mesh)
{
    std::vector<int> half;
    const std::vector<int> ids = three_d::available_ids(mesh);
    for (std::size_t k = 0; k < ids.size(); k += 2)
        half.push_back(ids[k]);
    return half;
}

void select_parts_half(benchmark::State& state, double tolerance, bool cached)
{
    const three_d::ModelMesh& mesh = largest(tolerance);
    const std::vector<int> half = every_other_part(mesh);
    three_d::SelectionCache cache;
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::select_parts(mesh, half, cached ? &cache : nullptr));
    state.counters["triangles"] = mesh.triangle_count();
    state.counters["parts"] = static_cast<double>(three_d::available_ids(mesh).size());
    state.counters["selected"] = static_cast<double>(half.size());
}
BENCHMARK_CAPTURE(select_parts_half, fast, 0.35, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_parts_half, fine, 0.08, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_parts_half, fine_cached, 0.08, true)->Unit(benchmark::kMillisecond);

// The display mesh of a selection (one part translucent, one tinted) rendered at the preview size.
void preview_of_selection(benchmark::State& state, double tolerance, bool translucent)
{
    const three_d::ModelMesh& mesh = largest(tolerance);
    const std::vector<int> half = every_other_part(mesh);
    const three_d::ModelMesh visible = three_d::select_parts(mesh, half);
    three_d::Overrides overrides;
    if (translucent)
        overrides[half.front()] = {std::nullopt, 0.4};
    three_d::AppearanceCache cache;
    const three_d::ModelMesh shown = three_d::preview_appearance(visible, overrides, {half.back()}, &cache);
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::render_model(shown, cv::Vec3d(1, -1, 0.7), cv::Vec3d(0, 0, 1), std::nullopt,
                                                       cv::Size(1000, 700)));
    state.counters["triangles"] = visible.triangle_count();
}
BENCHMARK_CAPTURE(preview_of_selection, fast_opaque, 0.35, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview_of_selection, fast_translucent, 0.35, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview_of_selection, fine_opaque, 0.08, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview_of_selection, fine_translucent, 0.08, true)->Unit(benchmark::kMillisecond);

}  // namespace
