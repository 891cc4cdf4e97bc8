/*
 * Drives imports through the main window, from the parsing of a page choice to the views, groups,
 * warnings, undo steps and status text that result. Most tests start from import_files, which
 * sorts a batch by suffix, or from import_paths, which is told the kind. Dialogs block and jobs
 * run on behind the call, so a test arms its handler for the next dialog first, starts the import
 * and then waits on the window's state or on text the handler recorded. Worker program,
 * environment variables and temporary folders are set per test, because the import code reads them
 * from process-wide state.
 */
#include "app/window/import_pages.h"
#include "app/window/job_runner.h"
#include "app/window/main_window.h"

#include "app/model/designs.h"
#include "app/three_d/model_loading.h"
#include "app/model/project.h"
#include "app/sources/cad_import_ui.h"
#include "app/sources/pdf_document.h"
#include "app/sources/readers.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "tests/support/gui_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace korvex::window::import_commands_test {
namespace {

using korvex::testing::TempDir;
using korvex::testing::user_error_of;

using testing::answer_next_box;
using testing::on_next_modal;

// Clicks the button with this text on the next message box and records "title|text".
void click_on_next_box(const QString& button, QString* seen)
{
    // The label is captured by value because the handler runs after this function has returned.
    // `seen` is written at that time too, so the string it points to must outlive the box.
    on_next_modal<QMessageBox>([button, seen](QMessageBox* box) {
        *seen = box->windowTitle() + "|" + box->text();
        // The click ends the search, since it can close the box whose buttons are being walked. If
        // no button has the label, the box is rejected, so the test goes on and fails on its
        // checks instead of hanging in the open box.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button)
                return b->click();
        box->reject();
    });
}

// Import jobs read real files: each camera photo (1800 × 1200) takes about a second to decode, fingerprint and
// store, and a loaded parallel test run can take several times that.
constexpr int IMPORT_JOB_MS = korvex::testing::HANG_MS;

// Enough lines for a CAD import of a second or so.
constexpr int LINES_FOR_A_LONG_IMPORT = 40000;

// Same wait as the shared helper but with the limit for imports as default. The limit matters only
// for a condition that does not come true, so a generous one does not slow a passing test.
bool wait_until(const std::function<bool()>& ready, int limit_ms = IMPORT_JOB_MS)
{
    return testing::wait_until(ready, limit_ms);
}

QString photo(const char* name)
{
    return QString::fromStdString((korvex::testing::fixtures_dir() / "photos" / name).string());
}

class ImportCommandsTest : public ::testing::Test {
protected:
    // Qt's test mode redirects the standard writable locations, so windows opened here do not
    // touch the settings and data of the person running the tests. It is set once, ahead of the
    // first test of the suite.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
};

// Needs neither a window nor the fixture, as the parser works on the answer and the page count
// alone.
TEST(PageChoice, AnswersAsATable)
{
    struct Case {
        const char* answer;
        std::vector<int> pages;  // 0-based
        const char* error;       // nullptr: accepted
    };
    // All rows are read against a document of 10 pages. Answers are 1-based and results 0-based:
    // \"1,3-5\" gives 0, 2, 3, 4. In \"3-5,4\" the repeated 4 is dropped, and \"1-2-3\" runs from
    // its first number to its last. \"5-3\" alone selects no page, which is an error, while
    // \"5-3,2\" still has page 2.
    const Case cases[] = {
        {"1,3-5", {0, 2, 3, 4}, nullptr},
        {"3-5,4", {2, 3, 4}, nullptr},
        {" 2 - 3 ", {1, 2}, nullptr},
        {"2-2", {1}, nullptr},
        {"1-2-3", {0, 1, 2}, nullptr},
        {"10", {9}, nullptr},
        {"5-3,2", {1}, nullptr},  // a backward part adds nothing
        {"5-3", {}, "页码超出范围"},
        {"0", {}, "页码超出范围"},
        {"11", {}, "页码超出范围"},
        {"9-11", {}, "页码超出范围"},
        // Checked before expanding: would otherwise build two thousand million indices.
        {"1-2000000000", {}, "页码超出范围"},
        {"1-99999999999999999999999", {}, "页码超出范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        if (c.error) {
            EXPECT_EQ(user_error_of([&] { parse_page_choice(c.answer, 10); }), c.error);
        } else {
            const auto pages = parse_page_choice(c.answer, 10);
            // The result is optional, so it must hold a list before it is compared; the assertion
            // stops the test here instead of reading an empty optional.
            ASSERT_TRUE(pages);
            EXPECT_EQ(*pages, c.pages);
        }
    }
    // A blank answer gives no list at all, which means every page. That differs from an answer
    // whose parts select nothing, which is refused above.
    EXPECT_FALSE(parse_page_choice("", 10));
    EXPECT_FALSE(parse_page_choice(" \t ", 10));
    // Pieces that are no whole number are refused with the piece, never with the range message.
    for (const char* answer : {"a", "1,,2", "3-", "1.5", "-2"}) {
        SCOPED_TRACE(answer);
        const std::string error = user_error_of([&] { parse_page_choice(answer, 10); });
        // \"ok\" is what the helper yields when nothing was thrown, so this catches a piece that
        // was silently accepted.
        EXPECT_NE(error, "ok");
        EXPECT_NE(error, "页码超出范围");
        EXPECT_NE(error.find("不是整数"), std::string::npos);
    }
}

TEST_F(ImportCommandsTest, MixedOrUnknownBatchesAreRefusedWithoutChange)
{
    MainWindow window;
    const QString before = window.status->text();
    // None of these paths needs to exist, because the suffix alone decides. Besides mixed kinds
    // and unsupported types, the list covers names without a usable suffix: a leading dot
    // (\".pdf\"), no dot (\"README\") and a trailing dot (\"a.\"). One such name spoils a batch
    // that also holds a valid picture.
    const std::vector<QStringList> batches{
        {"/x/a.pdf", "/x/b.jpg"}, {"/x/notes.txt"}, {"/x/scan.gif"}, {"/x/.pdf"}, {"/x/README"},
        {"/x/a.jpg", "/x/b"},     {"/x/a."},
    };
    for (const QStringList& batch : batches) {
        SCOPED_TRACE(batch.join(",").toStdString());
        QString seen;
        answer_next_box(&seen);
        window.import_files(batch);
        // Checked straight after the call with no wait, so the box has to open inside
        // import_files, before any job starts.
        EXPECT_EQ(seen, "请选择同类资料|每次选择同一种类型的文件；不同类型可分别追加。");
        EXPECT_FALSE(window.busy());
    }
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_TRUE(window.project->history.empty());
    EXPECT_EQ(window.status->text(), before);
}

TEST_F(ImportCommandsTest, PhotosDroppedTogetherAreAddedInOneUndoStep)
{
    MainWindow window;
    const QString first = photo("Portrait_5.jpg");
    // The second copy of a file in one batch is kept and flagged.
    window.import_files({first, first});
    ASSERT_TRUE(wait_until([&] { return !window.busy() && window.status->text().startsWith("已添加"); }));

    ASSERT_EQ(window.project->views.size(), 2u);
    EXPECT_EQ(window.status->text(), "已添加 2 张。请核对方向、比例和内容。");
    EXPECT_EQ(window.project->history.size(), 1u);
    EXPECT_EQ(window.current_uid, QString::fromStdString(window.project->views[0].uid));
    // Compares whole warning texts, so a changed wording counts as a missing warning.
    const auto has = [](const model::View& v, const std::string& warning) {
        return std::find(v.warnings.begin(), v.warnings.end(), warning) != v.warnings.end();
    };
    // Only the later copy is flagged; the first one has nothing before it to repeat.
    EXPECT_FALSE(has(window.project->views[0], "本批中存在重复文件，已保留"));
    EXPECT_TRUE(has(window.project->views[1], "本批中存在重复文件，已保留"));
    for (const model::View& v : window.project->views) {
        EXPECT_EQ(v.kind, "photo");
        EXPECT_EQ(v.group, "产品1");  // several files: the next numbered product group
        EXPECT_TRUE(fs::exists(v.image));
    }

    // One file names its group after the file; a file already in the project carries the project's warning.
    window.import_files({first});
    // The status already starts with \"已添加\" from the first import, so this wait looks at the
    // number of views instead.
    ASSERT_TRUE(wait_until([&] { return !window.busy() && window.project->views.size() == 3; }));
    EXPECT_EQ(window.project->views[2].group, "Portrait_5");
    EXPECT_TRUE(has(window.project->views[2], "检测到相同源文件，已保留，请核对是否重复"));
    EXPECT_EQ(window.current_uid, QString::fromStdString(window.project->views[2].uid));
    EXPECT_EQ(window.project->history.size(), 2u);

    // Each batch is one step: the first undo removes the single photo (3 to 2 views), the second
    // removes both photos of the first batch together.
    window.undo();
    EXPECT_EQ(window.project->views.size(), 2u);
    window.undo();
    EXPECT_TRUE(window.project->views.empty());
}

TEST_F(ImportCommandsTest, FailedFilesAreListedAndAnAllFailedBatchLeavesNoUndoStep)
{
    TempDir tmp;
    korvex::testing::write_text(tmp / "broken.jpg", "not a picture");
    const QString broken = QString::fromStdString((tmp / "broken.jpg").string());
    MainWindow window;

    QString seen;
    answer_next_box(&seen);
    // The unreadable file comes first, so this also checks that a failure does not stop the files
    // behind it.
    window.import_paths("photo", {broken, photo("Landscape_3.jpg")});
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(seen.startsWith("导入结果|无法读取图片“broken.jpg”：")) << seen.toStdString();
    // One failure takes one line, so a message without a line break lists nothing besides
    // broken.jpg.
    EXPECT_EQ(seen.count('\n'), 0);
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->history.size(), 1u);
    EXPECT_EQ(window.status->text(), "已添加 1 张。请核对方向、比例和内容。");

    // Must be emptied before the next import, or the wait below would end at once on the previous
    // message.
    seen.clear();
    answer_next_box(&seen);
    window.import_paths("photo", {broken, broken});
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    // The same path failed twice and is listed twice; failures are not merged by name.
    EXPECT_EQ(seen.count("“broken.jpg”"), 2);
    EXPECT_EQ(window.status->text(), "已添加 0 张。请核对方向、比例和内容。");
    EXPECT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->history.size(), 2u);  // an empty undo step all the same
}

TEST_F(ImportCommandsTest, CancellingKeepsWhatWasReadAndSaysSo)
{
    MainWindow window;
    QString seen;
    answer_next_box(&seen);
    window.import_paths("photo", {photo("Landscape_6.jpg"), photo("Landscape_8.jpg")});
    // The call returns while its job is still running, which gives the test a moment in which to
    // cancel.
    ASSERT_TRUE(window.busy());
    window.jobs->_cancel_job();  // what "取消" does; the photo being read is still finished
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(seen.startsWith("导入结果|")) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith("用户取消，已读取内容保留")) << seen.toStdString();
    // Zero or one photo may have been read by then, depending on how far the job had come. The
    // second must not be, as the cancel is already in place before it.
    EXPECT_LE(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->history.size(), 1u);  // one undo step, whatever the import kept
}

TEST_F(ImportCommandsTest, ACardHandsOnWhatTheDialogGaveWithoutLookingAtSuffixes)
{
    TempDir tmp;
    korvex::testing::write_text(tmp / "notes.txt", "not a picture");
    const QString notes = QString::fromStdString((tmp / "notes.txt").string());
    MainWindow window;
    QString filter, seen;
    // The handler runs while the file dialog is open. It arms the one for the result box before
    // accepting, so that it is ready when the import reports.
    on_next_modal<QFileDialog>([&](QFileDialog* dialog) {
        filter = dialog->windowTitle() + "|" + dialog->nameFilters().join(";");
        dialog->selectFile(notes);
        answer_next_box(&seen);
        // accept() is protected in QFileDialog, but it is a slot and can still be invoked by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The same file name is turned away by import_files for its suffix. Through a card the kind is
    // already chosen, so the file goes on to the photo reader and fails there.
    window.choose("photo");
    EXPECT_EQ(filter, "选择文件|图片 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)");
    // The photo flow itself tries the file and lists its failure.
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(seen.startsWith("导入结果|无法读取图片“notes.txt”：")) << seen.toStdString();
}

TEST_F(ImportCommandsTest, AddThatIsRefusedLeavesTheProjectAndItsUndoAsTheyWere)
{
    MainWindow window;
    model::set_mode(*window.project, "similar");
    // Taken after the mode change, so only what add() does can make a difference.
    const auto snapshot = window.project->snapshot();
    const std::size_t steps = window.project->history.size();
    model::View view{.image = "/x/a.png", .source = "/x/a.png"};
    // The group named here does not exist. The refusal has to come before anything is stored,
    // which is why both the project's content and the number of undo steps are compared.
    EXPECT_EQ(user_error_of([&] { window.add({view}, QStringList{"/x/a.png"}, QString("no-such-member")); }),
              "请先新增并选择分组");
    EXPECT_EQ(window.project->snapshot(), snapshot);
    EXPECT_EQ(window.project->history.size(), steps);
}

TEST_F(ImportCommandsTest, AddWithoutSourcesKeepsTheGroupsOfTheCopies)
{
    MainWindow window;
    model::View copy{.image = "/x/a.png", .source = "/x/a.png"};
    // With no source list, the view's own group stands, unlike in an import, where the group comes
    // from the file name or the next product number.
    copy.group = "水杯";
    window.add({copy});
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->views[0].group, "水杯");
    EXPECT_EQ(window.project->history.size(), 1u);
}

// A small PDF of `pages` pages written by Qt.
fs::path write_pdf(const TempDir& tmp, int pages, const std::string& name = "sheets.pdf")
{
    // The default name matters to callers: a single imported file names its group after the file,
    // here \"sheets\".
    const fs::path path = tmp / name;
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::A6));
    // At 72 dots per inch one painter unit is one point, so the black block measures 60 × 40
    // points on an A6 page.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer starts with a first page of its own. A page is added only from the second
        // round on; otherwise the file would hold pages + 1.
        if (i > 0)
            writer.newPage();
        painter.fillRect(QRect(20, 20, 60, 40), Qt::black);
    }
    // Ends the painting and so completes the PDF before the path is handed to a reader.
    painter.end();
    return path;
}

TEST_F(ImportCommandsTest, PdfPagesAreReadInTheChosenOrderAndStopOnCancel)
{
    TempDir tmp;
    const fs::path pdf = write_pdf(tmp, 3);
    model::Project project;
    EXPECT_EQ(sources::pdf_pages(pdf), 3);
    // The list is 0-based and its order is kept: {2, 0} gives page 3 and then page 1, not the
    // order of the document.
    const auto views = sources::import_pdf(project, pdf, std::vector<int>{2, 0}, NO_PROGRESS, NEVER_CANCEL);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].name, "第3页-待框选");
    EXPECT_EQ(views[1].name, "第1页-待框选");
    EXPECT_EQ(views[0].kind, "pdf");
    EXPECT_TRUE(fs::exists(views[0].image));
    // No list means all pages. The callback reports a cancel from the start, and the reader
    // answers by throwing instead of returning the pages read so far.
    EXPECT_THROW(sources::import_pdf(project, pdf, std::nullopt, NO_PROGRESS, [] { return true; }), Interrupted);
    EXPECT_THROW(sources::pdf_pages(tmp / "nothing.pdf"), UserError);
}

TEST_F(ImportCommandsTest, ATextFileNamedPdfIsRefusedByNameInOurWords)
{
    TempDir tmp;
    korvex::testing::write_text(tmp / "说明.pdf", "this is no PDF");
    MainWindow window;
    QString text, details;
    // Reads the box itself rather than through answer_next_box, since the detailed text is checked
    // as well.
    on_next_modal<QMessageBox>([&](QMessageBox* box) {
        text = box->windowTitle() + "|" + box->text();
        details = box->detailedText();
        box->accept();
    });
    window.import_files({QString::fromStdString((tmp / "说明.pdf").string())});
    ASSERT_TRUE(wait_until([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QString("PDF读取|无法导入“说明.pdf”：") + sources::NOT_A_PDF);
    EXPECT_TRUE(details.contains("MuPDF: ")) << details.toStdString();
    EXPECT_FALSE(details.contains(sources::PDF_UNREADABLE)) << details.toStdString();  // "damaged" under "not a PDF"
    EXPECT_TRUE(window.project->views.empty());

    // The same text as a CAD drawing: the failure box of the reading job names it too.
    korvex::testing::write_text(tmp / "说明.dxf", "this is no drawing");
    QString seen;
    answer_next_box(&seen);
    window.import_files({QString::fromStdString((tmp / "说明.dxf").string())});
    // Waits for the job to end as well as for the message, because this failure comes out of a
    // reading job that still has to wind up.
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty() && !window.busy(); }));
    EXPECT_TRUE(seen.startsWith("处理提醒|无法导入“说明.dxf”：")) << seen.toStdString();
    EXPECT_TRUE(window.project->views.empty());
}

// Naming the file keeps the refusal's kind: a drawing that is gone stays a MissingFile for whoever looks at it.
TEST_F(ImportCommandsTest, ARefusalNamedAfterItsFileKeepsItsKind)
{
    TempDir tmp;
    // This path is never created, so the reader meets a missing file rather than a damaged one.
    const fs::path gone = tmp / "缺失.dxf";
    MainWindow window;
    QString text, details;
    // The box belongs to the runner, so its texts are copied while the call lasts.
    window.jobs->show_box = [&](QMessageBox& box) {
        text = box.text();
        details = box.detailedText();
    };
    window.import_paths("dxf", {QString::fromStdString(gone.string())});
    ASSERT_TRUE(wait_until([&] { return !text.isEmpty() && !window.busy(); }));
    EXPECT_EQ(text, QString::fromStdString("无法导入“缺失.dxf”：找不到文件：" + gone.string()));
    // The last line of the details gives the type of the error and the full message. If adding the
    // file name had wrapped the error in a more general type, this line would begin with that
    // type's name.
    EXPECT_TRUE(details.endsWith("\nMissingFile: " + text)) << details.toStdString();
}

// Every kind of damaged file ends in a box of one form: the file's name once, our sentence, the same icon, and
// what a reader said only behind "详细信息". A PDF cut short is refused so, never taken as a PDF of no pages.
TEST_F(ImportCommandsTest, EveryRefusalBoxHasOneForm)
{
    TempDir tmp;
    // An empty model cache for this test, so that no earlier result can stand in for reading the
    // damaged model.
    korvex::testing::ScopedEnv cache("QUORVANE_MODEL_CACHE_DIR", (tmp / "cache").c_str());
    // Models are read by a separate program, expected beside the test executable. The setting is
    // global and is cleared again at the end of the test.
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    // The first 4000 bytes of a good file: the beginning still looks right, but the rest of the
    // document is gone.
    const std::string pdf_head =
        platform::read_file(korvex::testing::fixtures_dir() / "pdf" / "a3.pdf").substr(0, 4000);
    const std::string dxf_head =
        platform::read_file(korvex::testing::fixtures_dir() / "dxf" / "a3.dxf").substr(0, 4000);
    // One damaged file and the box it must lead to. The title depends on the route: PDFs and
    // photos have their own, while STEP and DXF share the general one.
    struct Case {
        const char* file;
        std::string bytes;
        QString title;
        QString text;     // empty: only its start, "无法导入“<file>”：", is fixed
        QString details;  // what the details hold
    };
    const std::vector<Case> cases{
        {"壳体.step", "ISO-10303-21;\nnonsense\n", "处理提醒",
         "无法导入“壳体.step”：STEP文件无法读取，内容不完整或不是有效的STEP格式。", "读取器："},
        {"note.jpg", std::string("\xFF\xD8\xFF\xD9", 4), "导入结果",
         "无法读取图片“note.jpg”：图片数据已损坏，无法解码。请确认文件完整且是受支持的图片格式。", "libjpeg: "},
        {"图纸.pdf", pdf_head, "PDF读取", QString("无法导入“图纸.pdf”：") + sources::PDF_DAMAGED, "MuPDF: "},
        {"泵盖.dxf", dxf_head, "处理提醒", "", "泵盖.dxf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = tmp / c.file;
        korvex::testing::write_text(path, c.bytes);
        // A new window for each file, so that no views, status text or open box from the previous
        // case can affect the checks.
        MainWindow window;
        window.show();
        QString title, text, details;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        on_next_modal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            details = box->detailedText();
            icon = box->icon();
            box->accept();
        });
        // Shared with the polls, which may outlive this turn: once it is over they leave any dialog alone.
        auto prompted = std::make_shared<std::optional<bool>>(false);
        // Page prompt and layer dialog should not appear for a damaged file. If one does, it is
        // noted and rejected, so the import still comes to an end and the check below can report
        // it.
        on_next_modal<QInputDialog>(
            [prompted](QInputDialog* prompt) {
                // The optional carries two facts: whether it holds a value says if this turn is
                // still running, and the value says if a dialog appeared. This line asks only the
                // first, so a stored false passes.
                if (*prompted) {
                    *prompted = true;
                    prompt->reject();
                }
            },
            300);
        on_next_modal<sources::CadImportDialog>([prompted](sources::CadImportDialog* layers) {
            if (*prompted) {
                *prompted = true;
                layers->reject();
            }
        });
        drop_files(window, {QString::fromStdString(path.string())});
        ASSERT_TRUE(wait_until([&] { return !text.isEmpty() && !window.busy(); }));
        // The first star follows the shared pointer and the second reads the optional's value.
        EXPECT_FALSE(**prompted) << "asked for the pages or layers of a damaged file";
        // Empties the optional that the pointer shares with the two handlers. Resetting the
        // pointer itself would only drop the test's own hold on it, and a handler left from this
        // turn would go on rejecting dialogs of later ones.
        prompted->reset();
        EXPECT_EQ(title, c.title);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(text.startsWith(QString("无法导入“") + c.file + "”：")) << text.toStdString();
        } else {
            EXPECT_EQ(text, c.text);
        }
        // Catches a name put in twice, once by the reader's message and once by the window that
        // adds the file to it.
        EXPECT_EQ(text.count(c.file), 1) << text.toStdString();
        // No reader's words in the box: the file's name aside, no run of small Latin letters.
        EXPECT_FALSE(QString(text).remove(c.file).contains(QRegularExpression("[a-z]{3}"))) << text.toStdString();
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_TRUE(details.contains(c.details)) << details.toStdString();
        EXPECT_TRUE(window.project->views.empty());
        if (c.title == "PDF读取") {  // refused before any job: nothing was "added"
            EXPECT_FALSE(window.status->text().startsWith("已添加")) << window.status->text().toStdString();
        }
    }
    // An empty path withdraws the worker set above, so later tests do not inherit it.
    three_d::set_worker_executable({});
}

TEST_F(ImportCommandsTest, AHugePageRangeIsRefusedAtOnceAndNothingIsImported)
{
    TempDir tmp;
    const QString pdf = QString::fromStdString(write_pdf(tmp, 2).string());
    MainWindow window;
    QString prompt, seen;
    // Two dialogs follow one another inside one call. The handler for the refusal is armed before
    // the prompt is accepted, because the error box opens right after it.
    on_next_modal<QInputDialog>([&](QInputDialog* dialog) {
        prompt = dialog->windowTitle() + "|" + dialog->labelText();
        dialog->setTextValue("1-2000000000");
        answer_next_box(&seen);
        dialog->accept();
    });
    window.import_files({pdf});
    // The label already knows the count of 2, so the PDF is opened before the question is asked.
    // The handlers have run by the time the call returns, hence no wait.
    EXPECT_EQ(prompt, "PDF页码|共2页。输入页码如 1,3-5；留空导入全部页面。");
    EXPECT_EQ(seen, "PDF读取|页码超出范围");
    EXPECT_FALSE(window.busy());
    EXPECT_TRUE(window.project->views.empty());

    on_next_modal<QInputDialog>([&](QInputDialog* dialog) {
        // Page 2 as typed is index 1 in the reader and is named \"第2页\" again in the view.
        dialog->setTextValue("2");
        dialog->accept();
    });
    window.import_files({pdf});
    ASSERT_TRUE(wait_until([&] { return !window.busy() && !window.project->views.empty(); }));
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->views[0].name, "第2页-待框选");
    EXPECT_EQ(window.project->views[0].group, "sheets");
}

TEST_F(ImportCommandsTest, SeveralPdfsAskForNoPagesAndImportEveryPage)
{
    TempDir tmp;
    const QString a = QString::fromStdString(write_pdf(tmp, 2, "a.pdf").string());
    // The upper-case suffix has to count as the same kind as \".pdf\", or the two files would be
    // refused as a mixed batch.
    const QString b = QString::fromStdString(write_pdf(tmp, 1, "b.PDF").string());
    MainWindow window;
    window.import_files({a, b});  // a page prompt here would never be answered
    ASSERT_TRUE(wait_until([&] { return !window.busy() && !window.project->views.empty(); }));
    std::vector<std::string> names;
    for (const model::View& v : window.project->views) {
        names.push_back(v.name);
        EXPECT_EQ(v.group, "产品1");
    }
    // Files follow in the order given, each with its own page numbers: two pages of a.pdf, then
    // the one page of b.PDF. All three share one product group and one undo step.
    EXPECT_EQ(names, (std::vector<std::string>{"第1页-待框选", "第2页-待框选", "第1页-待框选"}));
    EXPECT_EQ(window.project->history.size(), 1u);
}

TEST_F(ImportCommandsTest, ADwgWithoutConverterStopsAfterTheConverterBox)
{
    // No converter on the PATH of this test.
    korvex::testing::ScopedEnv path("PATH", "/nonexistent");
    MainWindow window;
    QString seen;
    click_on_next_box("取消", &seen);
    // The last suffix decides, whatever its case, so \"plan.rev.DWG\" is a DWG. The path leads
    // nowhere, which shows that the converter is looked for before the drawing is read.
    window.import_files({"/x/plan.rev.DWG"});
    EXPECT_TRUE(seen.startsWith("DWG转换器设置|")) << seen.toStdString();
    EXPECT_FALSE(window.busy());
    EXPECT_TRUE(window.project->history.empty());
}

TEST_F(ImportCommandsTest, OneCadFileAtATimeThroughTheLayerDialog)
{
    TempDir tmp;
    // A small DXF written by hand: lines come in pairs, a group code and then its value. The table
    // declares three layers and the entities put one line on each.
    std::string dxf = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n";
    for (const char* layer : {"0", "Walls", "Doors"})
        dxf += std::string("0\nLAYER\n2\n") + layer + "\n70\n0\n62\n7\n";
    dxf += "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    // A line on each layer: hiding Walls still leaves a drawing with area.
    for (const char* line : {"Walls\n10\n0\n20\n0\n11\n100\n21\n50", "Doors\n10\n0\n20\n50\n11\n100\n21\n0",
                             "0\n10\n0\n20\n0\n11\n100\n21\n0"})
        dxf += std::string("0\nLINE\n8\n") + line + "\n";
    dxf += "0\nENDSEC\n0\nEOF\n";
    korvex::testing::write_text(tmp / "plan.dxf", dxf);
    const QString plan = QString::fromStdString((tmp / "plan.dxf").string());
    MainWindow window;
    QString failure;
    // Receives only what the job runner reports, and serves as the failure text if a wait below
    // runs out. The box for several CAD files does not pass through here, so it is answered as a
    // real dialog.
    window.jobs->show_box = [&](QMessageBox& box) { failure = box.windowTitle() + "|" + box.text(); };

    // Several CAD files: the box, and none of them is imported, the first no more than the others.
    QString seen;
    answer_next_box(&seen);
    window.import_files({plan, "/x/other.DWG"});
    EXPECT_EQ(seen, "CAD导入|每次选择一个CAD文件进行图层设置，其余文件可继续追加。");
    EXPECT_FALSE(window.busy()) << "no job reads the first file";
    EXPECT_TRUE(window.project->history.empty());

    // One file: its layer dialog; rejecting it ends the import.
    QStringList layers;
    QString layout;
    // The dialog needs the drawing's layers, so it opens only after a reading job; the wait below
    // therefore looks for the recorded layers and not just for an idle window.
    on_next_modal<sources::CadImportDialog>([&](sources::CadImportDialog* dialog) {
        for (int row = 0; row < dialog->layers->count(); ++row)
            layers << dialog->layers->item(row)->text();
        layout = dialog->layout_combo->currentText();
        dialog->reject();
    });
    window.import_files({plan});
    ASSERT_TRUE(wait_until([&] { return !layers.isEmpty() && !window.busy(); }));
    EXPECT_EQ(layers, QStringList({"0", "Walls", "Doors"}));
    EXPECT_EQ(layout, "Model");
    EXPECT_TRUE(window.project->history.empty());

    // Accepted: the chosen layout, hidden layer, dimension removal and line width reach the new view.
    on_next_modal<sources::CadImportDialog>([&](sources::CadImportDialog* dialog) {
        // Rows follow the order of the layer table (0, Walls, Doors), so row 1 is Walls, the name
        // expected in hidden_layers.
        dialog->layers->item(1)->setCheckState(Qt::Unchecked);
        dialog->dim->setChecked(true);
        auto* widths = qobject_cast<QComboBox*>(dialog->line_width);
        // The entry is picked by its stored value instead of its label, and the same value must
        // arrive in the view's cad_line_width.
        widths->setCurrentIndex(widths->findData("thick"));
        dialog->accept();
    });
    window.import_paths("dxf", {plan});
    ASSERT_TRUE(wait_until([&] { return !window.project->views.empty() && !window.busy(); })) << failure.toStdString();
    ASSERT_EQ(window.project->views.size(), 1u);
    const model::View& view = window.project->views[0];
    EXPECT_EQ(view.kind, "dxf");
    EXPECT_EQ(view.meta["hidden_layers"], model::Json::array({"Walls"}));
    EXPECT_EQ(view.meta["remove_dimensions"], true);
    EXPECT_EQ(view.meta["cad_line_width"], "thick");
    EXPECT_EQ(window.project->history.size(), 1u);
}

TEST_F(ImportCommandsTest, ACancelDoesNotInterruptTheCadImport)
{
    // A drawing of many short lines: its import runs long enough for "取消" to land while it does.
    TempDir tmp;
    std::string dxf = "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < LINES_FOR_A_LONG_IMPORT; ++i) {
        const std::string x = std::to_string(i % 400), y = std::to_string(i / 400);
        dxf += "0\nLINE\n8\n0\n10\n" + x + "\n20\n" + y + "\n11\n" + x + ".5\n21\n" + y + ".5\n";
    }
    dxf += "0\nENDSEC\n0\nEOF\n";
    korvex::testing::write_text(tmp / "many.dxf", dxf);
    const QString plan = QString::fromStdString((tmp / "many.dxf").string());
    MainWindow window;
    bool accepted = false;
    bool cancelled_while_running = false;
    on_next_modal<sources::CadImportDialog>([&](sources::CadImportDialog* dialog) {
        accepted = true;
        dialog->accept();
        // The import job starts once the dialog has returned; "取消" is pressed as soon as it runs.
        QTimer::singleShot(0, &window, [&] {
            // Records whether a job was really running when the cancel came. Checking the pointer
            // first covers the case where no worker exists at that moment.
            cancelled_while_running = window.jobs->worker != nullptr && window.jobs->worker->isRunning();
            window.jobs->_cancel_job();
        });
    });
    window.import_paths("dxf", {plan});
    // The window may also be idle before the dialog has appeared, so `accepted` has to be true as
    // well.
    ASSERT_TRUE(wait_until([&] { return accepted && !window.busy(); }));
    // Without this check the test would also pass when the import had finished before the cancel,
    // and would prove nothing about it.
    ASSERT_TRUE(cancelled_while_running) << "the import ended before the cancel could meet it";
    // The drawing is kept as if nothing had been pressed, unlike a photo batch, where a cancel
    // stops the remaining files.
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(window.project->views[0].kind, "dxf");
    EXPECT_EQ(window.project->history.size(), 1u);
}

TEST_F(ImportCommandsTest, AModelReaderThatDiesLeavesTheWindowWithTheSentence)
{
    // The reader runs in a child because a damaged model can crash it; here the child is killed by a signal.
    TempDir tmp;
    korvex::testing::ScopedEnv cache("QUORVANE_MODEL_CACHE_DIR", (tmp / "cache").c_str());
    korvex::testing::ScopedEnv temp("TMPDIR", tmp.path().c_str());
    const fs::path worker = tmp / "worker.sh";
    // `$$` is the shell's own process id, so the script ends by a signal and returns no exit code
    // of its own.
    korvex::testing::write_text(worker, "#!/bin/sh\nkill -SEGV $$\n");
    // A file written as text is not executable yet, and the worker has to be started as a program.
    fs::permissions(worker, fs::perms::owner_all);
    three_d::set_worker_executable(worker);
    // The model itself is a good one, so the failure can only come from the reader's death.
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "screw.step").string();
    MainWindow window;

    QString seen;
    answer_next_box(&seen);
    window.import_paths("step", {QString::fromStdString(model)});
    // The result is stored and the worker withdrawn before the assertion. A failed ASSERT leaves
    // the function at once, and the dying script would then remain the reader for the tests that
    // follow.
    const bool answered = wait_until([&] { return !seen.isEmpty(); });
    three_d::set_worker_executable({});
    ASSERT_TRUE(answered);
    EXPECT_EQ(seen, "处理提醒|无法导入“screw.step”：模型读取进程未完成，请检查模型文件或尝试其他文件");
    EXPECT_FALSE(window.busy());
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_TRUE(window.project->history.empty());

    // The window goes on working.
    window.import_files({photo("Portrait_5.jpg")});
    // A photo import after the crash shows that the runner accepts and finishes new jobs.
    ASSERT_TRUE(wait_until([&] { return !window.busy() && window.project->views.size() == 1; }));
}

TEST_F(ImportCommandsTest, ADwgImportsThroughTheFoundConverter)
{
    TempDir tmp;
    // The content is no real drawing. That is enough, because the converter below does not look at
    // its input.
    korvex::testing::write_text(tmp / "plan.dwg", "AC1032 drawing");
    // The converter named by the environment copies a fixture drawing into its output folder.
    const fs::path converter = tmp / "ODAFileConverter";
    // Stands in for the converter: it prints one warning and puts a good DXF into the folder given
    // as its second argument. The result is named after the input, plan.dwg becoming plan.dxf.
    korvex::testing::write_text(converter, "#!/bin/sh\necho 'Warning: proxy entity skipped'\ncp " +
                                               (korvex::testing::fixtures_dir() / "dxf" / "a3.dxf").string() +
                                               " \"$2/plan.dxf\"\n");
    fs::permissions(converter, fs::perms::owner_all);
    korvex::testing::ScopedEnv oda("QUORVANE_ODA", converter.c_str());
    MainWindow window;
    QString failure;
    window.jobs->show_box = [&](QMessageBox& box) { failure = box.windowTitle() + "|" + box.text(); };
    QString source;
    on_next_modal<sources::CadImportDialog>([&](sources::CadImportDialog* dialog) {
        source = dialog->summary->text();
        dialog->accept();
    });
    window.import_paths("dxf", {QString::fromStdString((tmp / "plan.dwg").string())});
    ASSERT_TRUE(wait_until([&] { return !window.project->views.empty() && !window.busy(); })) << failure.toStdString();
    // The dialog names the file the user chose, not the DXF that the converter made from it.
    EXPECT_TRUE(source.startsWith("plan.dwg · ")) << source.toStdString();
    const model::View& view = window.project->views[0];
    EXPECT_EQ(view.meta["source_format"], "DWG");
    EXPECT_EQ(view.meta["cad_converter"], "ODA File Converter");
    // What the converter printed while succeeding is not lost: it becomes the view's last warning
    // behind a fixed prefix.
    EXPECT_EQ(view.warnings.back(), "DWG转换提示：Warning: proxy entity skipped");
}

}  // namespace
}  // namespace korvex::window::import_commands_test
