// The raster dialogs' job thread: its image reaches the owner, and its progress reaches a status line only once
// the job has run a second, never over a text the dialog put there meanwhile.
#include "app/raster/raster_job.h"

#include "app/model/image_codec.h"
#include "app/raster/background_ui.h"
#include "app/raster/pen_dialog.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

namespace korvex::raster {
namespace {

using namespace std::chrono_literals;

constexpr const char* RUNNING = "正在本机分离背景…";

// A job that reports its first step at once and its second after `pause` or once `advance` is set, whichever
// comes first, then waits for `release`.
struct SteppedJob {
    std::chrono::milliseconds pause;
    std::atomic<bool> advance{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    cv::Mat result;
    QLabel status{RUNNING};
    shell::JobThread* thread = nullptr;

    explicit SteppedJob(std::chrono::milliseconds pause_) : pause(pause_) {}
    ~SteppedJob()
    {
        advance = true;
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
                for (const auto until = std::chrono::steady_clock::now() + pause;
                     !advance && std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(5ms);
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
    SteppedJob job(testing::HANG_TIME);  // its second step waits for the test, however slow the machine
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
    job.advance = true;
    ASSERT_TRUE(testing::wait_until([&] { return job.status.text().endsWith("细化边缘"); }));
    EXPECT_EQ(job.status.text(), QString(RUNNING) + " 50% · 细化边缘");
    job.release = true;
    ASSERT_TRUE(testing::wait_until([&] { return job.ended.load(); }));
    EXPECT_EQ(cv::countNonZero(job.result), 4);
}

// A job that has ended when its second is up never shows its reports; nor does one whose dialog has put a text of
// its own there meanwhile. Judged by what the code decided, never by how soon a busy machine runs the job.
TEST(ImageJob, QuickJobsAndTheDialogsOwnTextsKeepTheirWords)
{
    QElapsedTimer clock;  // started before the code's own clock, so never behind it
    clock.start();
    SteppedJob quick(testing::HANG_TIME);
    quick.start();
    quick.advance = true;  // a report that reaches the code's handler, then the end
    quick.release = true;
    // Due after the code's own second, which is coarse by at most 5 %: fired once the code's has.
    bool second_up = false;
    QTimer::singleShot(1200, Qt::PreciseTimer, &quick.status, [&] { second_up = true; });
    ASSERT_TRUE(testing::wait_until([&] { return quick.ended.load(); }));
    quick.thread->wait();
    const qint64 ended_at = clock.elapsed();
    ASSERT_TRUE(testing::wait_until([&] { return second_up; }));
    if (ended_at < 1000) {  // else the job truly ran past its second on a busy machine, and may show
        EXPECT_EQ(quick.status.text(), RUNNING);
    }

    // Closing while it runs: the dialog's closing text stays through the reports that follow.
    SteppedJob closing(testing::HANG_TIME);  // its second report waits for the test
    closing.start();
    ASSERT_TRUE(testing::wait_until([&] { return closing.status.text() != RUNNING; })) << "its second was up";
    EXPECT_EQ(closing.status.text(), QString(RUNNING) + " 0% · 检查背景");
    closing.status.setText("正在结束当前计算，完成后关闭…");
    int reports = 0;  // reached after the code's own handler of each report
    QObject::connect(closing.thread, &shell::JobThread::progress, &closing.status, [&] { ++reports; });
    closing.advance = true;
    ASSERT_TRUE(testing::wait_until([&] { return reports == 1; }));
    EXPECT_EQ(closing.status.text(), "正在结束当前计算，完成后关闭…");
}

// What a failed job hands the dialog: our sentence whole, or nothing when the words are a library's, decided by
// the error's kind and never by the words. Each dialog then says what it can.
TEST(ImageJob, AFailureHandsOnOnlyASentenceOfOurs)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString handed;
        QString pen;         // the pen dialog's status after it
        QString background;  // the background dialog's status after it
    };
    const QString pen = "自动识别未完成，请手动勾边。";
    const QString retry = "可重新框选，或使用钢笔手动连线。";
    const std::vector<Case> cases{
        {"ours over two lines", [] { throw UserError("  未识别到主体，\n请框选产品。 "); }, "未识别到主体，\n请框选产品。",
         pen + "未识别到主体，\n请框选产品。", "处理未完成：未识别到主体，\n请框选产品。 " + retry},
        {"a library's words", [] { throw std::runtime_error("OpenCV(4.6.0) error: (-215:Assertion failed) !empty()"); },
         "", pen, "处理未完成。" + retry},
        {"a library's words naming a chinese path",
         [] {
             throw std::filesystem::filesystem_error("cannot open file", "/home/张三/零件图.png",
                                                     std::make_error_code(std::errc::permission_denied));
         },
         "", pen, "处理未完成。" + retry},
        {"chinese words of no user error", [] { throw ProgrammingError("内部错误：图像类型不符"); }, "", pen,
         "处理未完成。" + retry},
        {"no std::exception", [] { throw 7; }, "", pen, "处理未完成。" + retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel owner;
        std::optional<QString> handed;
        std::atomic<bool> ended{false};
        start_image_job(
            &owner,
            [&c](const Cancel&) -> cv::Mat {
                c.raise();
                return {};
            },
            [](const cv::Mat&) {}, [&](const QString& sentence) { handed = sentence; }, [&] { ended = true; });
        ASSERT_TRUE(testing::wait_until([&] { return ended.load(); }));
        ASSERT_TRUE(handed.has_value());
        EXPECT_EQ(*handed, c.handed);

        testing::TempDir tmp;
        model::write_png(cv::Mat(120, 160, CV_8UC4, cv::Scalar(200, 90, 40, 255)), tmp / "view.png");
        const model::View view{.image = (tmp / "view.png").string(), .source = (tmp / "view.png").string()};
        PenDialog pen_dialog(view);
        pen_dialog.failed(*handed);
        EXPECT_EQ(pen_dialog.status->text(), c.pen);
        BackgroundDialog background(view);
        background.failed(*handed);
        EXPECT_EQ(background.status->text(), c.background);
    }
}

}  // namespace
}  // namespace korvex::raster
