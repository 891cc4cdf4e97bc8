// Closing the main window while a modal dialog waits on a command: a running job's progress, the model dialog,
// the background dialog. Each close is a real one: the widget's close() (the close event Qt sends a top-level
// window), the window manager's request as the X11 filter receives it, or that request sent through the X server.
#include "app/window/main_window.h"

#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/raster/background_ui.h"
#include "app/shell/progress_ui.h"
#include "app/three_d/model_dialog.h"
#include "app/window/job_runner.h"
#include "platform/close_requests.h"
#include "tests/support/gui_support.h"
#include "tests/support/xvfb_run.h"
#include "tests/three_d/part_meshes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korvex::window {
namespace {

using testing::on_next_modal;
using testing::wait_until;

// Offscreen has no X11 display to ask for atoms; the filter under test is given these.
constexpr platform::CloseAtoms ATOMS{.protocols = 301, .delete_window = 302};

xcb_client_message_event_t close_request(WId window, platform::CloseAtoms atoms = ATOMS)
{
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(window);
    request.type = atoms.protocols;
    request.data.data32[0] = atoms.delete_window;
    return request;
}

// The close() of the widget; the filter handed the request by hand; the request sent through the X server, as a
// window manager sends it (only under a real X11 display: QT_QPA_PLATFORM=xcb, under xvfb-run for instance).
enum class Closer { Widget, Filter, X11Server };

void send_close(MainWindow& window, Closer closer)
{
    if (closer == Closer::Widget) {
        EXPECT_FALSE(window.close());
    } else if (closer == Closer::Filter) {
        platform::BlockedCloseFilter filter(&window, ATOMS);
        xcb_client_message_event_t request = close_request(window.internalWinId());
        EXPECT_TRUE(filter.nativeEventFilter("xcb_generic_event_t", &request, nullptr));
    } else {
        xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_client_message_event_t request = close_request(window.internalWinId(), platform::x11_close_atoms());
        // No event mask: the server hands the event to the client that made the window, this program.
        xcb_send_event(connection, 0, request.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
        xcb_flush(connection);
    }
}

// What a close under a dialog met: the box's "title|text", whether the box was the topmost modal above the
// dialog, and whether a second request while it asked opened a box of its own.
struct Refusal {
    QString box;
    bool over_dialog = false;
    bool second_box = false;
};

// Asks the window to close while `dialog` is up and answers the box that comes, if any, with its first button.
Refusal close_under(MainWindow& window, QWidget* dialog, Closer closer)
{
    // Shared: a box that never comes leaves the poll running past this function.
    auto seen = std::make_shared<Refusal>();
    on_next_modal<QMessageBox>(
        [seen, dialog = QPointer<QWidget>(dialog), window = QPointer<MainWindow>(&window)](QMessageBox* box) {
            seen->box = box->windowTitle() + "|" + box->text();
            seen->over_dialog = dialog != nullptr && dialog->isVisible() && box->isVisible() &&
                                QApplication::activeModalWidget() == box;
            // With KORVEX_SHOTS set (a folder), the screen as the user sees it, for a look under a real X server.
            if (const char* folder = std::getenv("KORVEX_SHOTS"); folder != nullptr && dialog != nullptr) {
                QTest::qWait(300);
                QGuiApplication::primaryScreen()->grabWindow(0).save(QString("%1/close_refused_%2.png")
                    .arg(folder, QString(dialog->metaObject()->className()).section("::", -1)));
            }
            // Another close event while the box asks (close() itself does nothing while a close runs); one poll
            // answers a second box, should one open.
            on_next_modal<QMessageBox>(
                [seen, first = QPointer<QMessageBox>(box)](QMessageBox* other) {
                    if (other != first) {
                        seen->second_box = true;
                        other->buttons().first()->click();
                    }
                },
                0);
            if (window != nullptr) {
                QCloseEvent again;
                QCoreApplication::sendEvent(window, &again);
                EXPECT_FALSE(again.isAccepted());
            }
            box->buttons().first()->click();
        },
        3000);
    send_close(window, closer);
    wait_until([&] { return !seen->box.isEmpty(); });
    QTest::qWait(30);  // past the poll for a second box
    return *seen;
}

class ClosingUnderADialog : public ::testing::TestWithParam<Closer> {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    void SetUp() override
    {
        if (GetParam() == Closer::X11Server && QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X11 display";
        window = std::make_unique<MainWindow>();
        window->resize(1280, 860);
        window->show();
    }
    void TearDown() override
    {
        if (window == nullptr)
            return;
        window->_main_preview->stop();
        window.reset();
    }

    // Closes while `dialog` is up and checks the refusal: the box over the dialog, the window and the dialog
    // still open.
    void expect_refused(QWidget* dialog)
    {
        const Refusal refusal = close_under(*window, dialog, GetParam());
        EXPECT_EQ(refusal.box, "任务进行中|请先取消任务或等待完成。");
        EXPECT_TRUE(refusal.over_dialog);
        EXPECT_FALSE(refusal.second_box);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(dialog->isVisible());
    }

    std::unique_ptr<MainWindow> window;
};

TEST_P(ClosingUnderADialog, TheProgressOfARunningJob)
{
    std::atomic<bool> release{false};
    window->run_job(
        "长任务",
        [&](const Progress&, const Cancel&) -> std::any {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return {};
        },
        [](std::any) {});
    ASSERT_TRUE(window->jobs->progress != nullptr);
    expect_refused(window->jobs->progress);
    EXPECT_TRUE(window->busy());
    release = true;
    EXPECT_TRUE(wait_until([&] { return !window->busy(); }));
}

TEST_P(ClosingUnderADialog, TheModelDialog)
{
    bool opened = false;
    on_next_modal<three_d::ModelDialog>([&](three_d::ModelDialog* dialog) {
        opened = true;
        expect_refused(dialog);
        dialog->reject();
    });
    window->edit_model(three_d::testing::three_cubes(), "/none/cubes.step", std::nullopt, std::nullopt);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(window->project->views.empty());
}

TEST_P(ClosingUnderADialog, TheBackgroundDialog)
{
    cv::Mat photo(120, 160, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    cv::rectangle(photo, cv::Rect(40, 30, 80, 60), cv::Scalar(30, 60, 200, 255), cv::FILLED);
    window->project->views.push_back(model::import_photo(*window->project, window->project->png(photo)));
    window->current_uid = QString::fromStdString(window->project->views.front().uid);
    window->refresh();
    bool opened = false;
    on_next_modal<raster::BackgroundDialog>([&](raster::BackgroundDialog* dialog) {
        opened = true;
        expect_refused(dialog);
        dialog->cancel_button->click();
    });
    window->background();
    EXPECT_TRUE(opened);
}

// A modal window that is no widget (a window of Qt Quick, a platform's own dialog): no modal widget is active,
// yet the window is blocked all the same, and closing it is refused as under a dialog.
TEST_P(ClosingUnderADialog, AModalWindowThatIsNoWidget)
{
    QWindow modal;
    modal.setTransientParent(window->windowHandle());
    modal.setModality(Qt::ApplicationModal);
    modal.resize(240, 120);
    modal.show();
    ASSERT_TRUE(wait_until([] { return QGuiApplication::modalWindow() != nullptr; }));
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(platform::modal_window_up());

    const Refusal refusal = close_under(*window, nullptr, GetParam());
    EXPECT_EQ(refusal.box, "任务进行中|请先取消任务或等待完成。");
    EXPECT_FALSE(refusal.second_box);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(modal.isVisible());
    modal.hide();
    EXPECT_FALSE(platform::modal_window_up());
}

std::string closer_name(const ::testing::TestParamInfo<Closer>& info)
{
    return info.param == Closer::Widget ? "Widget" : info.param == Closer::Filter ? "Filter" : "X11Server";
}

INSTANTIATE_TEST_SUITE_P(Window, ClosingUnderADialog,
                         ::testing::Values(Closer::Widget, Closer::Filter, Closer::X11Server), closer_name);

// The test command runs offscreen, where the rows that go through the X server skip: here they run under Xvfb, so
// that the main window's close filter is checked on a real window.
TEST(ClosingUnderADialogOnX11, RowsThroughTheXServer)
{
    if (QGuiApplication::platformName() == "xcb")
        GTEST_SKIP() << "the rows run themselves on this display";
    const testing::XvfbRun run = testing::run_under_xvfb("Window/ClosingUnderADialog.*/X11Server");
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    ASSERT_TRUE(run.failed.isEmpty()) << run.failed.toStdString() << "\n" << run.output.toStdString();
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ]") && !run.output.contains("SKIPPED") &&
                !run.output.contains("[  PASSED  ] 0 tests"))
        << run.output.toStdString();
}

// Requests Qt delivers itself, and everything that is no close request for the window, go on to Qt untouched.
TEST(BlockedCloseFilter, LeavesTheRestToQt)
{
    MainWindow window;
    window.show();
    platform::BlockedCloseFilter filter(&window, ATOMS);
    xcb_client_message_event_t request = close_request(window.internalWinId());
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &request, nullptr)) << "no modal window is up";

    QDialog modal(&window);
    modal.setWindowModality(Qt::WindowModal);
    modal.show();
    ASSERT_TRUE(wait_until([] { return QGuiApplication::modalWindow() != nullptr; }));
    xcb_client_message_event_t other_window = close_request(window.internalWinId() + 1000);
    xcb_client_message_event_t other_protocol = close_request(window.internalWinId());
    other_protocol.data.data32[0] = ATOMS.delete_window + 1;
    xcb_client_message_event_t other_kind = close_request(window.internalWinId());
    other_kind.response_type = XCB_MAP_NOTIFY;
    for (xcb_client_message_event_t* event : {&other_window, &other_protocol, &other_kind})
        EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", event, nullptr));
    EXPECT_FALSE(filter.nativeEventFilter("windows_generic_MSG", &request, nullptr));
    platform::BlockedCloseFilter unknown(&window, {});  // no X11 display: no atoms, no match
    EXPECT_FALSE(unknown.nativeEventFilter("xcb_generic_event_t", &request, nullptr));
    modal.hide();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << "nothing was closed";
    window.hide();
}

}  // namespace
}  // namespace korvex::window
