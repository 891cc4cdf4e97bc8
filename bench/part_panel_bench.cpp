// The part panel of a large assembly: what one keystroke in the search field and one status update cost on the
// GUI thread, with the panel on screen so that the list's own layout work is counted.
#include "app/three_d/part_panel.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace korvex;

constexpr int PART_COUNT = 5000;

// One triangle a part; names like a real assembly's, with numbers and repeated words.
three_d::ModelMesh many_parts()
{
    three_d::ModelMesh mesh;
    mesh.vertices = cv::Mat(3, 3, CV_64F, cv::Scalar(0));
    mesh.vertices.at<double>(1, 0) = 1;
    mesh.vertices.at<double>(2, 1) = 1;
    mesh.normals = cv::Mat(3, 3, CV_64F, cv::Scalar(0));
    mesh.triangles = cv::Mat(PART_COUNT, 3, CV_32S);
    mesh.part_ids = cv::Mat(PART_COUNT, 1, CV_32S);
    const char* kinds[] = {"Bolt M6x20", "垫圈", "外壳 Housing", "Bracket", "轴承座", "Cover plate"};
    for (int p = 0; p < PART_COUNT; ++p) {
        for (int c = 0; c < 3; ++c)
            mesh.triangles.at<int>(p, c) = c;
        mesh.part_ids.at<int>(p) = p;
        mesh.parts.push_back(std::string(kinds[p % 6]) + " " + std::to_string(p * 7 % 1000));
    }
    return mesh;
}

three_d::PartsPanel& panel()
{
    static std::unique_ptr<three_d::PartsPanel> shown = [] {
        auto made = std::make_unique<three_d::PartsPanel>(many_parts());
        made->resize(300, 900);
        made->show();
        QCoreApplication::processEvents();
        return made;
    }();
    return *shown;
}

// Alternately types one character and erases it: every iteration is one keystroke, with the list's relayout.
void keystroke(benchmark::State& state, char key)
{
    three_d::PartsPanel& p = panel();
    p.search->clear();
    p.search->setFocus();
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            QTest::keyClick(p.search, Qt::Key_Backspace);
        else
            QTest::keyClick(p.search, key);
        typed = !typed;
        QCoreApplication::processEvents();
    }
    p.search->clear();
}

void BM_SearchKeystrokeCommon(benchmark::State& state)
{
    keystroke(state, '1');  // most rows stay shown
}
BENCHMARK(BM_SearchKeystrokeCommon)->Unit(benchmark::kMillisecond);

void BM_SearchKeystrokeRare(benchmark::State& state)
{
    keystroke(state, 'q');  // every row hides, then every row shows again
}
BENCHMARK(BM_SearchKeystrokeRare)->Unit(benchmark::kMillisecond);

void BM_StatusUpdate(benchmark::State& state)
{
    three_d::PartsPanel& p = panel();
    for (auto _ : state) {
        p.update_status();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_StatusUpdate)->Unit(benchmark::kMillisecond);

// A hand toggle of one check box: the visibility slot, its status update and the signal.
void BM_ToggleRow(benchmark::State& state)
{
    three_d::PartsPanel& p = panel();
    QListWidgetItem* row = p.list->item(PART_COUNT / 2);
    for (auto _ : state) {
        row->setCheckState(row->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ToggleRow)->Unit(benchmark::kMillisecond);

// Rebuilding every row, as opening the dialog on a stored view does.
void BM_Populate(benchmark::State& state)
{
    three_d::PartsPanel& p = panel();
    const three_d::ModelMesh mesh = many_parts();
    for (auto _ : state) {
        p.populate(mesh);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_Populate)->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench/gui_bench_main.h"
