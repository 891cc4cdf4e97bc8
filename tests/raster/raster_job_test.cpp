// The raster dialogs' job thread: its image reaches the owner, and its progress reaches a status line only once
// the job has run a second, never over a text the dialog put there meanwhile.
#include "app/raster/raster_job.h"

#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvex::raster {
namespace {

using namespace std::chrono_literals;

constexpr const char* RUNNING = "正在本机分离背景…";

// A job that reports its first step at once and its second after `pause`, then waits for `release`.
struct SteppedJob {
    std::chrono::milliseconds pause;
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    cv::Mat result;
    QLabel status{RUNNING};
    shell::JobThread* thread = nullptr;

    explicit SteppedJob(std::chrono::milliseconds pause_) : pause(pause_) {}
    ~SteppedJob()
    {
        release = true;
        if (thread != nullptr)
            thread->wait();
    }
    void start()
    {
        thread = start_image_job(
            &status,
            [this](const Progress& progress, const Cancel&) {
                progress(0, 4, "检查背景");
                std::this_thread::sleep_for(pause);
                progress(2, 4, "细化边缘");
                while (!release)
                    std::this_thread::sleep_for(5ms);
                return cv::Mat(2, 2, CV_8UC1, cv::Scalar(255));
            },
            [this](const cv::Mat& image) { result = image; }, [](const QString&) {}, [this] { ended = true; });
        show_progress(thread, &status, RUNNING);
    }
};

TEST(ImageJob, ProgressShowsOnceTheJobHasRunASecond)
{
    SteppedJob job(2500ms);
    QElapsedTimer clock;
    clock.start();
    job.start();
    QTest::qWait(300);
    if (clock.elapsed() < 1000) {  // a busy machine may have slept past the second
        EXPECT_EQ(job.status.text(), RUNNING);
    }
    ASSERT_TRUE(testing::wait_until([&] { return job.status.text() != RUNNING; }));
    EXPECT_GE(clock.elapsed(), 1000) << "the first report waits for the second to pass";
    EXPECT_EQ(job.status.text(), QString(RUNNING) + " 0% · 检查背景");
    ASSERT_TRUE(testing::wait_until([&] { return job.status.text().endsWith("细化边缘"); }));
    EXPECT_EQ(job.status.text(), QString(RUNNING) + " 50% · 细化边缘");
    job.release = true;
    ASSERT_TRUE(testing::wait_until([&] { return job.ended.load(); }));
    EXPECT_EQ(cv::countNonZero(job.result), 4);
}

TEST(ImageJob, QuickJobsAndTheDialogsOwnTextsKeepTheirWords)
{
    SteppedJob quick(0ms);
    quick.start();
    quick.release = true;
    ASSERT_TRUE(testing::wait_until([&] { return quick.ended.load(); }));
    QTest::qWait(1200);
    EXPECT_EQ(quick.status.text(), RUNNING);

    // Closing while it runs: the dialog's closing text stays.
    SteppedJob closing(1200ms);
    closing.start();
    closing.status.setText("正在结束当前计算，完成后关闭…");
    QTest::qWait(1600);
    EXPECT_EQ(closing.status.text(), "正在结束当前计算，完成后关闭…");
}

}  // namespace
}  // namespace korvex::raster
