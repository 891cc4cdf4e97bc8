// Compares images pixel for pixel: `image_diff BEFORE_FOLDER AFTER_FOLDER` compares every PNG of the first folder
// with the file of the same name in the second, prints the differing pixels and the largest channel difference
// of each, and exits 1 when any differ. Used to show that a speed change leaves rendered views as they were.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::fprintf(stderr, "usage: image_diff BEFORE_FOLDER AFTER_FOLDER\n");
        return 2;
    }
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1]))
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    bool differ = false;
    for (const fs::path& name : names) {
        const cv::Mat a = cv::imread((fs::path(argv[1]) / name).string(), cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imread((fs::path(argv[2]) / name).string(), cv::IMREAD_UNCHANGED);
        if (b.empty() || a.size() != b.size() || a.type() != b.type()) {
            std::printf("%s: missing or of another size or type\n", name.c_str());
            differ = true;
            continue;
        }
        cv::Mat delta;
        cv::absdiff(a, b, delta);
        double largest = 0;
        cv::minMaxLoc(delta.reshape(1), nullptr, &largest);
        const cv::Mat per_channel = delta.reshape(1, delta.rows * delta.cols);
        cv::Mat any;
        cv::reduce(per_channel, any, 1, cv::REDUCE_MAX);
        const int pixels = cv::countNonZero(any);
        std::printf("%s: %d differing pixels, largest difference %g\n", name.c_str(), pixels, largest);
        differ = differ || pixels > 0;
    }
    return differ ? 1 : 0;
}
