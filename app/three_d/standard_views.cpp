#include "app/three_d/standard_views.h"

#include "app/model/project.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_state.h"
#include "app/three_d/step.h"
#include "app/three_d/step_reader.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;
using model::Json;

const char* const CANCELLED = "已取消模型出图";
const cv::Size FINE_MAX_SIZE(1731, 2200);
constexpr int FINE_SUPERSAMPLE = 2;

void check(const Cancel& cancel)
{
    if (cancel())
        throw Interrupted(CANCELLED);
}

fs::path resolved(const fs::path& path)
{
    std::error_code error;
    const fs::path out = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : out;
}

// The model file kept with the project: the file itself when it lies in the work folder, else one copy.
std::string native_reference(const model::Project& project, const fs::path& path)
{
    const fs::path source = resolved(path);
    const fs::path work = resolved(project.work);
    const auto [end, _] = std::mismatch(work.begin(), work.end(), source.begin(), source.end());
    if (end == work.end())
        return source.string();
    return project.stash(path);
}

Json model_meta(const ModelMesh& mesh, const std::string& native, const cv::Vec3d& front, const cv::Vec3d& up)
{
    Json meta = Json::object();
    meta["native"] = native;
    meta["model_format"] = mesh.model_format.value_or("STEP");
    meta["front"] = vector_json(front);
    meta["up"] = vector_json(up);
    meta["parts"] = mesh.parts;
    meta["triangles"] = mesh.triangle_count();
    meta["geometry_bounds"] = Json::array({mesh.bounds[0], mesh.bounds[1], mesh.bounds[2]});
    meta["missing_color"] = mesh.missing_color;
    const Json appearance = appearance_record(mesh), selection = selection_record(mesh);
    for (const auto& [key, value] : appearance.items())
        meta[key] = value;
    for (const auto& [key, value] : selection.items())
        meta[key] = value;
    meta["part_appearance"] = mesh.part_appearance && mesh.part_appearance->is_array() ? *mesh.part_appearance : Json::array();
    return meta;
}

// A fine render written to the work folder.
struct RenderedFile {
    std::string image;
    double scale = 0;
};

// Canvases in flight: a fine view's canvas is at most (1731 + 12) × (2558 + 12) output pixels, twice over in each
// direction, at about 20 bytes a canvas pixel (colour, depth, parts, the reduction), or 12 where a plain shaded
// image keeps no depth buffer. As many such views at a time as fit CANVAS_BUDGET (three, or five when shaded)
// keep a large model's views well below 3 GB in all.
constexpr double VIEW_PIXELS_BOUND = (1731.0 + 12) * 2 * (2558.0 + 12) * 2;
constexpr double CANVAS_BUDGET = 1.2e9;

// Every generated view asks for this check. A named string: built inline in the loop below, GCC 12 misreads the
// copy as out of bounds (-Warray-bounds).
const std::string CHECK_FRONT = "正面及上方需人工核对";

double view_bytes_bound(const ModelMesh& mesh)
{
    const bool shaded_only = mesh.render_style.value_or("shaded") == "shaded" && !mesh.preview_opacity;
    return VIEW_PIXELS_BOUND * (shaded_only ? 12 : 20);
}

// Runs render(0 … count - 1) on as many worker threads as renders of view_bytes fit CANVAS_BUDGET (the renderers
// are stateless and keep to their own buffers) and
// returns the results in index order. done(i) runs on the calling thread, in index order, once results 0 … i
// are in; cancel is asked there between results and stops workers from starting another render. The first
// failure in index order is rethrown once the workers have stopped.
std::vector<RenderedFile> render_in_order(int count, double view_bytes, const std::function<RenderedFile(int)>& render,
                                          const std::function<void(int)>& done, const Cancel& cancel)
{
    check(cancel);
    const int workers = std::clamp(
        std::min(static_cast<int>(std::thread::hardware_concurrency()), static_cast<int>(CANVAS_BUDGET / view_bytes)),
        1, count);
    std::vector<std::optional<RenderedFile>> results(count);
    std::vector<std::exception_ptr> failures(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    // Declared after what they use: on every way out the workers are stopped and joined first.
    struct Stopper {
        std::atomic<bool>& stop;
        std::vector<std::jthread>& threads;
        ~Stopper()
        {
            stop = true;
            threads.clear();
        }
    } stopper{stop, threads};
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (int i = next++; i < count && !stop; i = next++) {
                std::optional<RenderedFile> result;
                std::exception_ptr failure;
                try {
                    result = render(i);
                } catch (...) {
                    failure = std::current_exception();
                }
                const std::lock_guard lock(mutex);
                results[i] = std::move(result);
                failures[i] = failure;
                finished.notify_all();
            }
        });
    std::vector<RenderedFile> out;
    for (int i = 0; i < count; ++i) {
        check(cancel);
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return results[i] || failures[i]; })) {
            lock.unlock();
            check(cancel);
            lock.lock();
        }
        if (failures[i])
            std::rethrow_exception(failures[i]);
        out.push_back(std::move(*results[i]));
        lock.unlock();
        done(i);
    }
    return out;
}

}  // namespace

double common_scale(const ModelMesh& mesh, const std::array<Camera, 7>& axes)
{
    double common = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 6; ++i) {
        const CameraBasis b = basis(axes[i].first, axes[i].second);
        double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        double hi[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (int v = 0; v < mesh.vertices.rows; ++v) {
            const cv::Vec3d p(mesh.vertices.at<double>(v, 0), mesh.vertices.at<double>(v, 1), mesh.vertices.at<double>(v, 2));
            const double x = p.dot(b.right), y = p.dot(b.up);
            lo[0] = std::min(lo[0], x);
            hi[0] = std::max(hi[0], x);
            lo[1] = std::min(lo[1], y);
            hi[1] = std::max(hi[1], y);
        }
        const double width = std::max(hi[0] - lo[0], 0.00001), height = std::max(hi[1] - lo[1], 0.00001);
        common = std::min(common, std::min(1731.0 / width, 2558.0 / height));
    }
    return common;
}

std::vector<model::View> import_step(const model::Project& project, const fs::path& path, const cv::Vec3d& front,
                                     const cv::Vec3d& up, const std::optional<ModelMesh>& mesh_in,
                                     const Progress& progress, const Cancel& cancel,
                                     const std::optional<Camera>& isometric)
{
    const ModelMesh mesh = mesh_in && mesh_in->triangle_count() > 0 ? *mesh_in : read_step(path);
    const std::array<Camera, 7> axes = output_views(front, up, isometric);
    const double common = common_scale(mesh, axes);
    const std::string native = native_reference(project, path);
    const std::string source = platform::path_text(resolved(path));
    // The seven renders are independent: they run side by side, and are handed over in view order.
    const std::vector<RenderedFile> files = render_in_order(
        7, view_bytes_bound(mesh),
        [&](int i) {
            const auto& [ff, uu] = axes[i];
            const RenderedImage rendered = render_model(mesh, ff, uu, i < 6 ? std::optional<double>(common) : std::nullopt,
                                                        FINE_MAX_SIZE, FINE_SUPERSAMPLE);
            return RenderedFile{project.png(rendered.image), rendered.scale};
        },
        [&](int i) { progress(i + 1, 7, "生成" + std::string(model::STANDARD[i])); }, cancel);
    std::vector<model::View> views;
    for (int i = 0; i < 7; ++i) {
        const auto& [ff, uu] = axes[i];
        const bool orthographic = i < 6;
        model::View view{.image = files[i].image, .source = source};
        view.name = std::string(model::STANDARD[i]);
        view.kind = "step";
        if (orthographic)
            view.px_per_unit = files[i].scale;
        view.scale_key = orthographic ? native : "";
        view.scale_basis = orthographic ? "同一模型几何坐标下的共同正投影尺度" : "立体图独立等比取景";
        view.warnings = mesh.warnings;
        view.warnings.push_back(CHECK_FRONT);
        view.meta = model_meta(mesh, native, ff, uu);
        Json state = default_record(mesh, front, up);
        if (isometric) {
            state["isometric_front"] = vector_json(axes[6].first);
            state["isometric_up"] = vector_json(axes[6].second);
            state["isometric_custom"] = true;
        }
        view.meta["editor_state"] = state;
        views.push_back(std::move(view));
    }
    check(cancel);
    return views;
}

std::vector<model::View> import_isometric(const model::Project& project, const fs::path& path, const cv::Vec3d& front,
                                          const cv::Vec3d& up, const ModelMesh& mesh, const Progress& progress,
                                          const Cancel& cancel)
{
    check(cancel);
    progress(0, 1, "生成精细立体图");
    const RenderedImage rendered = render_model(mesh, front, up, std::nullopt, FINE_MAX_SIZE, FINE_SUPERSAMPLE);
    check(cancel);
    const std::string native = native_reference(project, path);
    model::View view{.image = project.png(rendered.image), .source = platform::path_text(resolved(path))};
    view.name = "立体图";
    view.kind = "step";
    view.scale_basis = "附加立体角度独立等比取景";
    view.warnings = mesh.warnings;
    view.meta = model_meta(mesh, native, front, up);
    progress(1, 1, "立体图已生成");
    return {view};
}

}  // namespace korvex::three_d
