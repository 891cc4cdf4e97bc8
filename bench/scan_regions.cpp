// Proposes the regions of every sheet in a folder and prints them in the sheet's own pixels, one line per region:
// "NAME x0 y0 x1 y1 [uncertain]", or "NAME" alone for a sheet without any (the input of the scan-sheet judge).
// Sheets are analysed in parallel, one core each. Run by hand:
//
//     scan_regions [--jobs N] [--dump DIR] [--time] FOLDER [NAME...] | SHEET
//
// --dump writes, per sheet, DIR/NAME.png: the analysis image in grey, the foreground ink black, the furniture red,
// the regions green (uncertain ones orange) and the suspect boxes blue, so a failure can be traced to its stage;
// DIR/NAME-ink.png, the ink left to the grouping (white), and DIR/NAME-STAGE.png, what each stage handed on (the
// page off the desk, the paper's pattern, the ink, the furniture); on a drawing sheet DIR/NAME-light.png, the
// paper's light divided out, and DIR/NAME-paper.png, the page over that light. --time adds the analysis time of
// each sheet to standard error, with every region, suspect and furniture box when SCAN_REGIONS_BOXES is set.
#include "app/extraction/page_analysis.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/stage_images.h"
#include "app/model/image_codec.h"
#include "app/model/strict_json.h"
#include "app/model/view_pixels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace korvex;

namespace {

cv::Mat picture(const extraction::ExtractionPlan& plan)
{
    cv::Mat grey, out;
    cv::cvtColor(plan.sample, grey, cv::COLOR_RGBA2GRAY);
    grey = grey / 2 + 127;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2RGBA);
    out.setTo(cv::Scalar(0, 0, 0, 255), plan.foreground != 0);
    if (!plan.auxiliary.empty())
        out.setTo(cv::Scalar(230, 0, 0, 255), (plan.auxiliary != 0) & (plan.foreground != 0));
    auto rect = [](const extraction::Box& b) { return cv::Rect(b[0], b[1], b[2] - b[0], b[3] - b[1]); };
    for (const extraction::Box& b : plan.uncertain_boxes)
        cv::rectangle(out, rect(b), cv::Scalar(0, 90, 230, 255), 1);
    for (const extraction::Region& r : plan.regions)
        cv::rectangle(out, rect(r.box), r.uncertain ? cv::Scalar(255, 140, 0, 255) : cv::Scalar(0, 170, 0, 255), 2);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string dump;
    bool timing = false;
    fs::path folder;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--jobs" && i + 1 < argc)
            jobs = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (arg == "--time")
            timing = true;
        else if (folder.empty())
            folder = arg;
        else
            only.push_back(arg);
    }
    if (folder.empty()) {
        std::cerr << "usage: scan_regions [--jobs N] [--dump DIR] [--time] FOLDER [NAME...] | SHEET\n";
        return 2;
    }
    std::vector<fs::path> sheets;
    std::error_code error;
    if (fs::is_regular_file(folder, error))
        sheets.push_back(folder);
    else if (!fs::is_directory(folder, error)) {
        std::cerr << "scan_regions: no such sheet or folder: " << folder.string() << "\n";
        return 2;
    }
    if (sheets.empty())
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            const std::string name = entry.path().filename().string();
            if ((ext == ".jpg" || ext == ".png") && (only.empty() || std::count(only.begin(), only.end(), name) != 0))
                sheets.push_back(entry.path());
        }
    std::sort(sheets.begin(), sheets.end());
    if (!dump.empty())
        fs::create_directories(dump);
    cv::setNumThreads(1);
    std::vector<std::string> lines(sheets.size());
    std::atomic<std::size_t> next{0};
    std::mutex err;
    auto work = [&] {
        for (std::size_t k; (k = next++) < sheets.size();) {
            const std::string file = sheets[k].string(), name = sheets[k].filename().string();
            const auto start = std::chrono::steady_clock::now();
            if (!dump.empty())
                extraction::show_stages([&, stem = sheets[k].stem().string()](const std::string& stage,
                                                                              const cv::Mat& image) {
                    cv::Mat rgba;
                    cv::cvtColor(image, rgba, image.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_RGB2RGBA);
                    const fs::path file = fs::path(dump) / (stem + "-" + stage + ".png");
                    fs::remove(file);
                    model::write_png(rgba, file);
                });
            try {
                const extraction::ExtractionPlan plan =
                    extraction::analyze_view(model::View{.image = file, .source = file, .kind = "photo"});
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double sx = double(plan.original_size.width) / plan.sample.cols;
                const double sy = double(plan.original_size.height) / plan.sample.rows;
                std::string text;
                for (const extraction::Region& r : plan.regions) {
                    char line[256];
                    std::snprintf(line, sizeof line, "%s %d %d %d %d%s\n", name.c_str(), int(r.box[0] * sx),
                                  int(r.box[1] * sy), int(std::ceil(r.box[2] * sx)), int(std::ceil(r.box[3] * sy)),
                                  r.uncertain ? " uncertain" : "");
                    text += line;
                }
                lines[k] = text.empty() ? name + "\n" : text;
                if (!dump.empty()) {
                    const fs::path picture_file = fs::path(dump) / (sheets[k].stem().string() + ".png");
                    fs::remove(picture_file);
                    model::write_png(picture(plan), picture_file);
                    // The ink left to the grouping, white on black, beside the picture.
                    cv::Mat left = (plan.foreground != 0) & (plan.auxiliary == 0), rgba;
                    cv::cvtColor(left, rgba, cv::COLOR_GRAY2RGBA);
                    const fs::path ink_file = fs::path(dump) / (sheets[k].stem().string() + "-ink.png");
                    fs::remove(ink_file);
                    model::write_png(rgba, ink_file);
                    // The paper's light the analysis divided out, and the page over it: the paper stage's output.
                    if (!plan.paper_light.empty()) {
                        const cv::Mat page = extraction::divided_by(model::flatten(plan.sample), plan.paper_light);
                        for (const auto& [suffix, image] : {std::pair{"-light.png", plan.paper_light},
                                                            std::pair{"-paper.png", page}}) {
                            const fs::path file = fs::path(dump) / (sheets[k].stem().string() + suffix);
                            fs::remove(file);
                            cv::cvtColor(image, rgba, cv::COLOR_RGB2RGBA);
                            model::write_png(rgba, file);
                        }
                    }
                }
                if (timing) {
                    const std::lock_guard lock(err);
                    std::string furniture;
                    for (const extraction::AuxiliaryBox& b : plan.auxiliary_boxes)
                        furniture += " [" + b.reason.substr(0, 12) + "]";
                    std::cerr << name << " " << seconds << " s, deskew " << plan.deskew << ", " << plan.source_type
                              << ", noise " << plan.background.value("noise", 0.0) << ", reliability "
                              << plan.background.value("reliability", 0.0) << ", " << plan.regions.size()
                              << " regions," << furniture << "\n";
                    if (std::getenv("SCAN_REGIONS_BACKGROUND"))
                        std::cerr << "    " << model::json_dumps(plan.background) << "\n";
                    for (const std::string& warning : plan.warnings)
                        std::cerr << "    " << warning << "\n";
                    if (std::getenv("SCAN_REGIONS_BOXES")) {
                        auto show = [](const extraction::Box& b) {
                            return std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) +
                                   "," + std::to_string(b[3]);
                        };
                        for (const extraction::Region& r : plan.regions)
                            std::cerr << "    region " << show(r.box) << (r.uncertain ? " uncertain" : "") << "\n";
                        for (const extraction::Box& b : plan.uncertain_boxes)
                            std::cerr << "    suspect " << show(b) << "\n";
                        for (const extraction::AuxiliaryBox& b : plan.auxiliary_boxes)
                            std::cerr << "    furniture " << show(b.box) << " " << b.reason << "\n";
                    }
                }
            } catch (const std::exception& e) {
                lines[k] = name + "\n";
                const std::lock_guard lock(err);
                std::cerr << name << ": " << e.what() << "\n";
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::min<std::size_t>(jobs, sheets.size()); ++i)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    for (const std::string& text : lines)
        std::cout << text;
    return 0;
}
