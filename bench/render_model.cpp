// Renders fixture models as the program draws them (shaded, RGBA on transparent) from a few directions, for
// composing product photographs to try the photo path on (run by hand):
//
//     render_model OUT_DIR [--size N] MODEL...
//
// writes OUT_DIR/STEM-DIRECTION.png per model and direction (front, side, top, three iso views).
#include "app/model/image_codec.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/step_reader.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace korvex;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: render_model OUT_DIR [--size N] MODEL...\n";
        return 2;
    }
    const fs::path out = argv[1];
    int size = 1400;
    std::vector<fs::path> models;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = std::max(64, std::atoi(argv[++i]));
        else
            models.emplace_back(arg);
    }
    fs::create_directories(out);
    const std::vector<std::pair<std::string, cv::Vec3d>> directions = {
        {"front", {0, -1, 0}}, {"side", {1, 0, 0}}, {"top", {0, -0.05, 1}},
        {"iso1", {1, -1, 0.8}}, {"iso2", {-1, -1, 0.6}}, {"iso3", {1, -0.4, 0.3}}};
    for (const fs::path& path : models) {
        try {
            const three_d::ModelMesh mesh = three_d::with_appearance(three_d::read_step(path, 0.2), "shaded");
            for (const auto& [name, front] : directions) {
                const cv::Vec3d up = std::abs(front[2]) > 0.9 ? cv::Vec3d(0, 1, 0) : cv::Vec3d(0, 0, 1);
                const three_d::RenderedImage image =
                    three_d::render_model(mesh, front, up, std::nullopt, cv::Size(size, size), 2);
                const fs::path file = out / (path.stem().string() + "-" + name + ".png");
                fs::remove(file);
                model::write_png(image.image, file);
                std::cout << file.string() << " " << image.image.cols << "x" << image.image.rows << "\n";
            }
        } catch (const std::exception& e) {
            std::cerr << path.string() << ": " << e.what() << "\n";
        }
    }
    return 0;
}
