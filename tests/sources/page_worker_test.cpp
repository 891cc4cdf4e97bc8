// Page runs in the worker child process: pages that make MuPDF's decoders, tiling loop or glyph rasteriser run
// away end in a refusal, at the deadline or at the cancel with the child gone; ordinary pages beside them are
// untouched; a page refused once stays refused; an honest large scan imports.
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/page_worker.h"
#include "app/sources/pdf_document.h"
#include "app/sources/readers.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/worker_task.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace korvex::sources::page_worker_test {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); }

// Small pages that make a decoder or MuPDF's tile loop run away: "fine-tiling.pdf" fills the page with a pattern of
// 0.01 pt cells, the "bomb" pages hold one image that decodes to gigabytes.
const fs::path DATA = KORVEX_SOURCES_DATA;

const std::string TOO_LARGE = "PDF第1页含有过大的图像或内容，超出可处理的内存，已停止读取";
const std::string BEYOND_ADDRESS_SPACE = "PDF第1页含有过大的图像，解码所需内存超过页面读取进程的上限（1536MB），已停止读取";

// ---- generators -----------------------------------------------------------------------------------------------

// A one-page PDF written byte by byte: `resources` is the page's resource dictionary, `extra` the bodies of objects
// 5, 6, ... it refers to. Streams are written with their exact length, so no reader needs to repair the file.
std::string raw_pdf(double width, double height, const std::string& content, const std::string& resources,
                    const std::vector<std::string>& extra = {})
{
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
            "] /Resources " + resources + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    bodies.insert(bodies.end(), extra.begin(), extra.end());
    return testing::pdf_from_objects(bodies);
}

std::string stream_object(const std::string& dictionary, const std::string& data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `rows` rows made by `row` deflated as they come, so that hundreds of megabytes never sit in memory at once.
std::string deflated_rows(int rows, const std::function<void(int, std::string&)>& row)
{
    z_stream z{};
    deflateInit(&z, 1);
    std::string out, line, chunk(1 << 16, '\0');
    for (int y = 0; y <= rows; ++y) {
        line.clear();
        if (y < rows)
            row(y, line);
        z.next_in = reinterpret_cast<Bytef*>(line.data());
        z.avail_in = uInt(line.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = uInt(chunk.size());
            deflate(&z, y < rows ? Z_NO_FLUSH : Z_FINISH);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// A Type 3 glyph whose procedure strokes a fan of forms ten wide and nine deep.
testing::MakerPage stroked_glyph_fan()
{
    testing::MakerPage page{.content = "/F9 Do"};
    page.forms.emplace_back("F0", "1 0 0 1 1 1 cm 0.5 w 0 0 m 3 3 l 0 3 l h S");
    for (int level = 1; level <= 9; ++level) {
        std::string draws;
        for (int i = 0; i < 10; ++i)
            draws += "/F" + std::to_string(level - 1) + " Do ";
        page.forms.emplace_back("F" + std::to_string(level), draws);
    }
    page.type3_glyph = page.content;
    page.content = "BT /T3 12 Tf 100 100 Td (a) Tj ET";
    return page;
}

// A0 drawings as a scanner keeps them: at 600 dpi in black and white 19866 × 28087 one-bit pixels, which MuPDF
// decodes to a 558 MB grey block; at 300 dpi in colour 9933 × 14043 RGB pixels, one image of 418 MB. A black frame
// a hundredth of the width in from the edges (2.5 mm wide) and a diagonal band; white paper elsewhere.
std::string a0_scan(bool colour)
{
    const int w = colour ? 9933 : 19866, h = colour ? 14043 : 28087;
    const int channels = colour ? 3 : 1, inset = w / 100, frame = colour ? 30 : 60;
    const int stride = colour ? w * 3 : (w + 7) / 8;
    const std::string data = deflated_rows(h, [&](int y, std::string& row) {
        row.assign(std::size_t(stride), char(0xFF));
        auto black = [&](int x) {
            if (colour)
                std::fill_n(row.begin() + std::ptrdiff_t(x) * channels, channels, char(0));
            else
                row[std::size_t(x / 8)] = char(row[std::size_t(x / 8)] & ~(0x80 >> (x % 8)));
        };
        if ((y >= inset && y < inset + frame) || (y >= h - inset - frame && y < h - inset)) {
            for (int x = inset; x < w - inset; ++x)
                black(x);
        } else if (y >= inset && y < h - inset) {
            for (int x = inset; x < inset + frame; ++x)
                black(x), black(w - 1 - x);
            const int d = int(std::int64_t(y) * w / h);
            for (int x = std::max(0, d - frame); x < std::min(w, d + frame); ++x)
                black(x);
        }
    });
    const std::string image = stream_object(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
            (colour ? " /ColorSpace /DeviceRGB /BitsPerComponent 8" : " /ColorSpace /DeviceGray /BitsPerComponent 1") +
            " /Filter /FlateDecode",
        data);
    return raw_pdf(2384, 3370, "q 2384 0 0 3370 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 5 0 R >> >>", {image});
}

// A page showing a grey JPEG 2000 scan `side` pixels square at 600 dpi, framed: a few hundred kilobytes whose
// decoder takes 4 bytes a pixel for its tile.
std::string jpx_scan(int side)
{
    cv::Mat scan(side, side, CV_8UC1, cv::Scalar(255));
    cv::rectangle(scan, cv::Rect(side / 100, side / 100, side - side / 50, side - side / 50), cv::Scalar(0), side / 330);
    std::vector<uchar> jpx;
    if (!cv::imencode(".jp2", scan, jpx))
        throw std::runtime_error("no JPEG 2000 encoder");
    const std::string sides = "/Width " + std::to_string(side) + " /Height " + std::to_string(side);
    const std::string points = std::to_string(side * 72 / 600);
    const std::string image = stream_object("/Type /XObject /Subtype /Image " + sides +
                                                " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                                            std::string(jpx.begin(), jpx.end()));
    return raw_pdf(side * 72 / 600, side * 72 / 600, "q " + points + " 0 0 " + points + " 0 0 cm /Im0 Do Q",
                   "<< /XObject << /Im0 5 0 R >> >>", {image});
}

// The runtime's pdf-worker mode, built alone beside the tests.
fs::path worker_program() { return platform::program_path().parent_path() / "pdf_page_worker"; }

// A pool of `workers` children of `program`, each with the address space an honest A0 scan needs.
PagePoolSettings pool_of(const fs::path& program, int workers = 4)
{
    return {.program = program, .workers = workers, .memory = std::uint64_t(workers) * PAGE_WORKER_ADDRESS_SPACE};
}

// Documents opened while one lives are read in this process, whatever pool is installed.
class InThisProcess {
public:
    InThisProcess() : m_server(install_page_server(nullptr)) {}
    ~InThisProcess() { install_page_server(m_server); }
    InThisProcess(const InThisProcess&) = delete;
    InThisProcess& operator=(const InThisProcess&) = delete;

private:
    PageServer* m_server;
};

// ---- the tests ----------------------------------------------------------------------------------------------------

class PageWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { pool.emplace(pool_of(worker_program())); }
    void TearDown() override { pool.reset(); }

    fs::path write(const std::string& name, const std::string& bytes)
    {
        platform::write_file_atomic(dir / name, bytes);
        return dir / name;
    }

    testing::TempDir dir;
    std::optional<PageWorkerPool> pool;
};

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
bool ended(int pid);

// A field of /proc/<pid>/status in KiB ("VmHWM:", the process's peak resident memory); none once it is gone.
std::optional<std::int64_t> status_kib(int pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(field.size()));
    return std::nullopt;
}

// The processor time a process has taken, in seconds; none once it is gone.
std::optional<double> cpu_seconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');  // the name may hold blanks
    if (name_end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long long user = 0, system = 0;
    if (!(fields >> user >> system))
        return std::nullopt;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// A condition on the worker, met once `measure` of it has grown by `amount` since first looked at: what a kept
// worker did for an earlier document does not count.
std::function<bool(int)> grown_by(std::function<std::optional<double>(int)> measure, double amount)
{
    return [measure = std::move(measure), amount, first = std::optional<double>()](int pid) mutable {
        const std::optional<double> now = measure(pid);
        if (!now)
            return false;
        if (!first)
            first = now;
        return *now - *first >= amount;
    };
}

// The worker has been at its page for a while: a fifth of a second of processor time, however busy the machine.
std::function<bool(int)> deep_in_its_run() { return grown_by(cpu_seconds, 0.2); }

// The worker's peak resident memory in MiB.
std::optional<double> peak_mib(int pid)
{
    const std::optional<std::int64_t> kib = status_kib(pid, "VmHWM:");
    return kib ? std::optional<double>(double(*kib) / 1024) : std::nullopt;
}

// Runs `run` and cancels it once the document's worker, at the page, meets `busy`: the cancel is the first question
// answered yes after that, never a moment guessed from here. Returns how the run ended, whether the cancel was
// given (a run may end first), and whether the worker it ran in is gone.
struct Cancelled {
    std::string said;
    bool asked = false;
    bool child_gone = false;
};
Cancelled cancel_while_running(const PdfDocument& doc, const std::function<void(const PageStop&)>& run,
                               std::function<bool(int)> busy = deep_in_its_run())
{
    int pid = 0;
    Cancelled out;
    try {
        run({.cancel = [&] {
                 if (pid == 0 && worker_of(doc) != nullptr)
                     pid = worker_of(doc)->child_pid().value_or(0);
                 out.asked = out.asked || (pid != 0 && busy(pid));
                 return out.asked;
             },
             .cancelled = "已取消渲染"});
        out.said = "ran to its end";
    } catch (const Interrupted& stopped) {
        out.said = stopped.what();
    } catch (const std::exception& error) {
        out.said = std::string("failed: ") + error.what();
    }
    out.child_gone = pid != 0 && process_gone(pid);
    return out;
}

// Pages that run away inside code which neither allocates through us nor looks at the abort flag: each is stopped
// at its deadline, or killed with its child at the cancel, whatever it is doing.
TEST_F(PageWorkerTest, RunawayPagesStopAtTheDeadlineAndTheCancel)
{
    testing::write_pdf(dir / "glyph.pdf", {stroked_glyph_fan()});
    const struct {
        const char* name;
        fs::path file;
    } pages[] = {{"tiling", DATA / "fine-tiling.pdf"}, {"type3", dir / "glyph.pdf"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const PdfDocument doc(page.file);
        EXPECT_EQ(testing::user_error_of([&] { doc.page(0).render(4.2, std::nullopt, {.seconds = 2}); }),
                  "PDF第1页内容过于复杂，处理超过2秒仍未完成，已停止读取");

        const Cancelled cancelled =
            cancel_while_running(doc, [&](const PageStop& stop) { doc.page(0).render(4.2, std::nullopt, stop); });
        EXPECT_EQ(cancelled.said, "已取消渲染");
        EXPECT_TRUE(cancelled.child_gone);
    }
}

// Images whose decoders take their memory from the system (a progressive JPEG declaring 30000² pixels over the
// scans of 16², a JPEG 2000 tile of 30000² with empty packets: a kilobyte each) are refused when drawn, for the
// worker's address space they would pass, while this process itself stays small. A cancel given while the decoder
// is at work (the worker past 64 MB, which it never takes before) is answered with the worker gone. One the page
// never draws leaves the content log whole, the image unpaired.
TEST_F(PageWorkerTest, DecoderBombsAreRefusedOrPassedOver)
{
    constexpr std::int64_t WINDOW_PEAK_KIB = 256 << 10;
    constexpr double DECODING_MIB = 64;
    const bool peaks = testing::reset_peak_memory() && testing::peak_memory_kib() >= 0;
    const struct {
        const char* file;
        std::string refusal;
    } drawn[] = {{"progressive-jpeg-bomb.pdf", BEYOND_ADDRESS_SPACE}, {"jpx-bomb.pdf", BEYOND_ADDRESS_SPACE}};
    for (const auto& [file, refusal] : drawn) {
        SCOPED_TRACE(file);
        const PdfDocument doc(DATA / file);
        testing::reset_peak_memory();
        const std::int64_t before = testing::peak_memory_kib();
        for (const double scale : {1.0, 4.2})
            EXPECT_EQ(testing::user_error_of([&] { doc.page(0).render(scale); }), refusal) << scale;
        if (peaks) {
            EXPECT_LT(testing::peak_memory_kib() - before, WINDOW_PEAK_KIB) << "this process's own peak";
        }

        // The decoder runs a tenth of a second or so: a try whose page was refused before the cancel could be
        // given proves nothing either way, and another is made.
        Cancelled cancelled;
        for (int attempt = 0; attempt < 20 && !cancelled.asked; ++attempt)
            cancelled = cancel_while_running(
                doc, [&](const PageStop& stop) { doc.page(0).render(4.2, std::nullopt, stop); },
                grown_by(peak_mib, DECODING_MIB));
        ASSERT_TRUE(cancelled.asked) << "the decoder was never caught at work";
        EXPECT_EQ(cancelled.said, "已取消渲染");
        EXPECT_TRUE(cancelled.child_gone);
    }
    const PdfDocument doc(DATA / "jpx-bomb-unused.pdf");
    const PageContent content = doc.page(0).content();
    EXPECT_EQ(content.paths, 1);
    EXPECT_TRUE(content.placements.empty());
}

// Forms drawn inside one another, each an isolated transparency group over the whole 600 × 800 page, which MuPDF
// draws into a page-sized block of its own: `levels` such blocks are held at once while the innermost form draws
// `inner` (resources `inner_resources`, objects from `first` on).
std::vector<std::string> nested_groups(int levels, int first, const std::string& inner, const std::string& inner_resources)
{
    std::vector<std::string> forms;
    for (int level = 0; level < levels; ++level) {
        const bool innermost = level == 0;
        const std::string content = innermost ? inner : "/G Do";
        const std::string resources =
            innermost ? inner_resources : "<< /XObject << /G " + std::to_string(first + level - 1) + " 0 R >> >>";
        forms.push_back(stream_object("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Group << /S /Transparency "
                                      "/I true >> /Resources " + resources,
                                      content));
    }
    return forms;
}

// Each process has a memory budget of its own: ordinary pages rendered while another page holds most of one (22
// page-sized blocks of 31 MB at scale 4, held while its innermost form paints for minutes) all come out, though each
// needs blocks of its own (two groups of 34 MB at the import scale); the same page again, in the same worker, still
// renders alike.
TEST_F(PageWorkerTest, OrdinaryRendersBesideAHostilePageSucceed)
{
    constexpr double HOSTILE_HOLDS_MIB = 500;
    // The innermost form of the hostile page: forms ten wide and nine deep, 10^9 small strokes.
    std::vector<std::string> fan = {stream_object("/Type /XObject /Subtype /Form /BBox [0 0 600 800]",
                                                  "1 0 0 1 1 1 cm 0.5 w 0 0 m 3 3 l 0 3 l h S")};
    for (int level = 1; level <= 9; ++level)
        fan.push_back(stream_object("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /XObject << /F " +
                                        std::to_string(5 + level - 1) + " 0 R >> >>",
                                    "/F Do /F Do /F Do /F Do /F Do /F Do /F Do /F Do /F Do /F Do"));
    const int hostile_levels = 22, first_group = 5 + int(fan.size());
    std::vector<std::string> hostile_objects = fan;
    for (const std::string& group :
         nested_groups(hostile_levels, first_group, "/F Do", "<< /XObject << /F " + std::to_string(5 + 9) + " 0 R >> >>"))
        hostile_objects.push_back(group);
    const fs::path hostile = write(
        "hostile.pdf", raw_pdf(600, 800, "/G Do",
                               "<< /XObject << /G " + std::to_string(first_group + hostile_levels - 1) + " 0 R >> >>",
                               hostile_objects));
    const fs::path ordinary = write(
        "ordinary.pdf", raw_pdf(600, 800, "/G Do", "<< /XObject << /G 6 0 R >> >>",
                                nested_groups(2, 5, "0 0 1 rg 100 100 400 600 re f 2 w 0 0 m 600 800 l S", "<< >>")));
    cv::Mat expected;
    {
        const PdfDocument doc(ordinary);
        expected = doc.page(0).render(4.2).rgba;
    }
    // The hostile page runs until the ordinary ones are done, then is cancelled: its deadline is only a hang guard.
    std::vector<std::string> results(6);
    std::atomic<int> hostile_pid{0};
    std::atomic<bool> ordinary_done{false}, hostile_ended{false};
    {
        std::jthread hostile_job([&] {
            const PdfDocument doc(hostile);
            const PageStop stop{.cancel = [&] {
                                    if (hostile_pid == 0 && worker_of(doc) != nullptr)
                                        hostile_pid = worker_of(doc)->child_pid().value_or(0);
                                    return ordinary_done.load();
                                },
                                .cancelled = "已取消渲染",
                                .seconds = testing::HANG_SECONDS};
            try {
                doc.page(0).render(4.0, std::nullopt, stop);
                results[0] = "ran to its end";
            } catch (const std::exception& error) {
                results[0] = error.what();
            }
            hostile_ended = true;
        });
        // Its blocks are taken once its worker holds most of their 680 MB.
        const std::function<bool(int)> holding = grown_by(peak_mib, HOSTILE_HOLDS_MIB);
        const auto start = clock::now();
        while (!(hostile_pid != 0 && holding(hostile_pid)) && !hostile_ended &&
               seconds_since(start) < testing::HANG_SECONDS)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            std::vector<std::jthread> jobs;  // joined before what they use goes
            for (std::size_t i = 1; i < results.size(); ++i) {
                jobs.emplace_back([&, i] {
                    results[i] = testing::user_error_of([&] {
                        const PdfDocument doc(ordinary);
                        for (int round = 0; round < 2; ++round) {
                            const cv::Mat rendered = doc.page(0).render(4.2).rgba;
                            if (rendered.size() != expected.size() || cv::norm(rendered, expected, cv::NORM_INF) != 0)
                                throw UserError("rendered differently");
                        }
                    });
                });
            }
        }
        ordinary_done = true;
    }
    for (std::size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i], "ok") << "ordinary render " << i;
    EXPECT_EQ(results[0], "已取消渲染") << "the hostile page ran beside them all";
}

// A refusal ends the worker that made it: the same open document asked again refuses again instead of drawing the
// page without the part that was refused (MuPDF keeps a refused glyph or image as drawn-empty).
TEST_F(PageWorkerTest, APageRefusedOnceIsRefusedAgain)
{
    testing::MakerPage glyph{.content = "BT /T3 12 Tf 100 100 Td (a) Tj ET 2 w 50 50 m 500 700 l S"};
    glyph.type3_glyph = "q 900 0 0 900 0 0 cm BI /W 60000 /H 60000 /CS /RGB /BPC 8 /F /AHx ID 000000> EI Q";
    testing::MakerPage inline_image{
        .content = "q 100 0 0 100 50 50 cm BI /W 60000 /H 60000 /CS /RGB /BPC 8 /F /AHx ID 000000> EI Q"};
    testing::write_pdf(dir / "refused.pdf", {glyph, inline_image});
    const PdfDocument doc(dir / "refused.pdf");
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        const std::string refusal = "PDF第" + std::to_string(index + 1) + "页含有过大的图像或内容，超出可处理的内存，已停止读取";
        const PdfPage page = doc.page(index);
        for (int run = 0; run < 3; ++run) {
            EXPECT_EQ(testing::user_error_of([&] { page.render(1.0); }), refusal) << "run " << run;
            EXPECT_EQ(testing::user_error_of([&] { page.content(); }), refusal) << "run " << run;
        }
    }
}

// One worker serves every page of a document, and what it hands back equals what this process makes itself: the
// same pixels (whole page and region), the same log, the same text lines.
TEST_F(PageWorkerTest, ResultsEqualThoseOfThisProcess)
{
    testing::write_pdf(dir / "two.pdf", {{.content = "2 w 50 50 m 300 400 l S BT /F1 30 Tf 100 100 Td (Hello 12) Tj ET"},
                                         {.rotate = 90, .content = "0.5 g 50 50 300 300 re f"}});
    for (const fs::path& file : {testing::fixtures_dir() / "pdf" / "hammer-sheet.pdf", dir / "two.pdf"}) {
        SCOPED_TRACE(file.filename().string());
        const PdfDocument doc(file);
        std::optional<InThisProcess> here;
        here.emplace();
        const PdfDocument in_here(file);
        here.reset();
        ASSERT_NE(worker_of(doc), nullptr);
        ASSERT_EQ(worker_of(in_here), nullptr);
        EXPECT_EQ(doc.page_count(), in_here.page_count());
        std::optional<int> pid;
        for (int index = 0; index < in_here.page_count(); ++index) {
            const PdfPage theirs_page = doc.page(index), page = in_here.page(index);
            EXPECT_EQ(theirs_page.bounds(), page.bounds());
            EXPECT_EQ(theirs_page.rotation_matrix(), page.rotation_matrix());
            EXPECT_EQ(theirs_page.rotation(), page.rotation());
            EXPECT_EQ(theirs_page.image_count(), page.image_count());
            const PdfRect clip{page.bounds().x0 + 10, page.bounds().y0 + 20, page.bounds().x1 / 2, page.bounds().y1 / 3};
            const PageRaster whole = theirs_page.render(1.7), region = theirs_page.render(3.1, clip);
            const PageContent content = theirs_page.content();
            const std::vector<TextLine> lines = theirs_page.text_lines();
            if (!pid)
                pid = worker_of(doc)->child_pid();
            EXPECT_EQ(worker_of(doc)->child_pid(), pid) << "one worker for the document";

            for (const auto& [theirs, ours] : {std::pair{whole, page.render(1.7)}, {region, page.render(3.1, clip)}}) {
                ASSERT_EQ(theirs.rgba.size(), ours.rgba.size());
                EXPECT_EQ(cv::norm(theirs.rgba, ours.rgba, cv::NORM_INF), 0);
                EXPECT_EQ(std::pair(theirs.x, theirs.y), std::pair(ours.x, ours.y));
            }
            const PageContent here = page.content();
            EXPECT_EQ(content.paths, here.paths);
            ASSERT_EQ(content.painted.size(), here.painted.size());
            for (std::size_t i = 0; i < here.painted.size(); ++i) {
                EXPECT_EQ(content.painted[i].kind, here.painted[i].kind);
                EXPECT_EQ(content.painted[i].bounds, here.painted[i].bounds);
                EXPECT_EQ(content.painted[i].outline, here.painted[i].outline);
            }
            ASSERT_EQ(content.placements.size(), here.placements.size());
            for (std::size_t i = 0; i < here.placements.size(); ++i) {
                EXPECT_EQ(content.placements[i].bbox, here.placements[i].bbox);
                EXPECT_EQ(content.placements[i].transform, here.placements[i].transform);
                EXPECT_EQ(content.placements[i].xref, here.placements[i].xref);
            }
            const std::vector<TextLine> here_lines = page.text_lines();
            ASSERT_EQ(lines.size(), here_lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].text, here_lines[i].text);
                EXPECT_EQ(lines[i].bbox, here_lines[i].bbox);
            }
        }
    }
}

// The recovery of an embedded image runs in the worker too (its decoder is one of those above), with the same image
// and record as here; a region the recovery refuses comes back as the same record.
TEST_F(PageWorkerTest, RecoveryEqualsThatOfThisProcess)
{
    testing::write_pdf(dir / "photo.pdf",
                       {{.content = "q 300 0 0 150 100 500 cm /Im0 Do Q", .images = {{"Im0", testing::test_photo(240, 120)}}}});
    const PdfDocument doc(dir / "photo.pdf");
    const InThisProcess here;
    const PdfDocument in_here(dir / "photo.pdf");
    const PdfPage theirs_page = doc.page(0), page = in_here.page(0);
    for (const PdfRect rect : {PdfRect{90, 140, 410, 310}, PdfRect{0, 0, 50, 50}}) {
        const Recovery theirs = recover_region(theirs_page, rect);
        const Recovery ours = recover_region(page, rect);
        EXPECT_EQ(theirs.record, ours.record);
        ASSERT_EQ(theirs.image.has_value(), ours.image.has_value());
        if (ours.image) {
            ASSERT_EQ(theirs.image->size(), ours.image->size());
            EXPECT_EQ(cv::norm(*theirs.image, *ours.image, cv::NORM_INF), 0);
        }
    }
}

// Honest scans of an A0 drawing import, and a part of them framed again at the closest zoom renders: there the one
// image decodes whole to a single block of 418 or 558 MB, more than an in-process run may take, which the worker's
// own address space bounds instead.
TEST_F(PageWorkerTest, A0ScansImport)
{
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "300 dpi colour" : "600 dpi black and white");
        const fs::path file = write("a0.pdf", a0_scan(colour));
        model::Project project;
        const std::vector<model::View> views = import_pdf(project, file);
        ASSERT_EQ(views.size(), 1u);
        const cv::Mat page = model::read_rgba(views[0].image);
        ASSERT_EQ(page.rows, 6000);
        // The frame is black, the paper inside it white.
        const int frame = int(std::lround(0.0115 * page.cols));
        EXPECT_LT(page.at<cv::Vec4b>(page.rows / 2, frame)[0], 100);
        EXPECT_GT(page.at<cv::Vec4b>(page.rows / 2, page.cols / 4)[0], 200);
        // A corner framed again at the closest zoom, where the scan is drawn at its own resolution.
        const PdfDocument doc(file);
        const PageRaster corner = doc.page(0).render(8.4, PdfRect{0, 0, 200, 200});
        const int at = int(std::lround(0.0115 * 2384 * 8.4));
        EXPECT_LT(corner.rgba.at<cv::Vec4b>(corner.rgba.rows - 1, at)[0], 100);
        EXPECT_GT(corner.rgba.at<cv::Vec4b>(corner.rgba.rows - 1, at + 200)[0], 200);
    }
}

// A worker kept once its document closed serves the next document with nothing of the last one: files of the same
// objects, their image in another grey, each come out in their own grey from the one child, also when they are one
// file rewritten in place between the opens.
TEST_F(PageWorkerTest, AKeptWorkerDrawsEachDocumentItsOwn)
{
    std::optional<int> child;
    const fs::path rewritten = dir / "grey.pdf";
    std::optional<std::uintmax_t> inode;
    for (const bool in_place : {false, true})
    for (const int grey : {40, 200, 40, 120}) {
        SCOPED_TRACE(std::to_string(grey) + (in_place ? ", the file rewritten in place" : ""));
        fs::path file = dir / ("grey-" + std::to_string(grey) + ".pdf");
        testing::write_pdf(file, {{.content = "q 300 0 0 300 100 100 cm /Im0 Do Q",
                                   .images = {{"Im0", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(grey))}}}});
        if (in_place) {
            // The same file, of the same size, its bytes changed: a child that kept it must not draw it as it was.
            std::ofstream(rewritten, std::ios::binary | std::ios::trunc) << platform::read_file(file);
            struct stat info {};
            ASSERT_EQ(::stat(rewritten.c_str(), &info), 0);
            EXPECT_EQ(inode.value_or(info.st_ino), info.st_ino);
            inode = info.st_ino;
            file = rewritten;
        }
        const PdfDocument doc(file);
        const cv::Mat pixels = doc.page(0).render(1.0).rgba;
        EXPECT_NEAR(pixels.at<cv::Vec4b>(550, 250)[0], grey, 2);
        EXPECT_EQ(pixels.at<cv::Vec4b>(50, 50)[0], 255);
        ASSERT_NE(worker_of(doc), nullptr);
        const std::optional<int> pid = worker_of(doc)->child_pid();
        if (child) {
            EXPECT_EQ(pid, child) << "the child kept from the document before";
        }
        child = pid;
    }
}

// The minor page faults a process has taken; none once it is gone.
std::optional<std::uint64_t> minor_faults(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    for (int i = 3; i < 10 && fields >> field; ++i) {
    }
    std::uint64_t faults = 0;
    if (!(fields >> faults))
        return std::nullopt;
    return faults;
}

// A page's rows are kept, once its image is gone, for the next render of the same size in the same child, the same
// file opened again included: neither side allocates or maps them again (the child takes far fewer faults than the
// rows have pages), and what is drawn into them is the new page's alone.
TEST_F(PageWorkerTest, RowsAreKeptForTheNextRenderOfTheirSize)
{
    testing::write_pdf(dir / "lines.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    testing::write_pdf(dir / "box.pdf", {{.content = "0.3 g 100 100 200 300 re f"}});
    cv::Mat expected;
    {
        const InThisProcess here;
        expected = PdfDocument(dir / "box.pdf").page(0).render(4.2).rgba;
    }
    const std::size_t pages = expected.total() * 4 / std::size_t(::sysconf(_SC_PAGESIZE));
    const uchar* rows = nullptr;
    std::optional<int> child;
    for (const char* file : {"lines.pdf", "lines.pdf", "box.pdf"}) {
        SCOPED_TRACE(file);
        const PdfDocument doc(dir / file);
        const PdfPage page = doc.page(0);
        const std::optional<int> pid = worker_of(doc)->child_pid();
        ASSERT_TRUE(pid);
        const std::optional<std::uint64_t> before = minor_faults(*pid);
        const cv::Mat drawn = page.render(4.2).rgba;
        const std::optional<std::uint64_t> after = minor_faults(*pid);
        ASSERT_TRUE(before && after);
        if (rows != nullptr) {
            EXPECT_EQ(pid, child);
            EXPECT_EQ(drawn.data, rows) << "the rows kept here";
            EXPECT_LT(*after - *before, pages / 10) << "faults of the child for " << pages << " pages of rows";
        }
        rows = drawn.data;
        child = pid;
        if (std::string_view(file) == "box.pdf") {
            ASSERT_EQ(drawn.size(), expected.size());
            EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0);
        }
    }
    // Rows of another size are new.
    const PdfDocument doc(dir / "box.pdf");
    EXPECT_NE(doc.page(0).render(2.0).rgba.data, rows);
}

// The page workers this process runs now of `program`.
int workers_running(const fs::path& program)
{
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        std::ifstream command(entry.path() / "cmdline");
        std::string first;
        std::getline(command, first, '\0');
        if (parent == ::getpid() && state != "Z" && first == program.string())
            ++count;
    }
    return count;
}

// An import runs in one worker, kept for the next once it closes; none is started ahead of need.
TEST_F(PageWorkerTest, NoWorkerIsStartedAheadOfNeed)
{
    const fs::path program = dir / "own_page_worker";  // children of other tests run other programs
    fs::create_symlink(worker_program(), program);
    pool.emplace(pool_of(program));
    testing::write_pdf(dir / "plain.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    for (int round = 0; round < 3; ++round) {
        {
            const PdfDocument doc(dir / "plain.pdf");
            (void)doc.page(0).render(1.0);
            EXPECT_EQ(workers_running(program), 1) << "round " << round;
        }
        EXPECT_EQ(workers_running(program), 1) << "round " << round << ", kept";
    }
}

// The pool runs no more children than its count, however many documents are open and at work: six documents
// rendered at once on six threads share two children, each drawn as it is alone. A document opened with every
// child holding one shares a child; one closed frees its child for the next; a failure in one document's run ends
// the child it shares, and the other document opens again in another, its results whole.
TEST_F(PageWorkerTest, ThePoolsChildrenAreCountedAndShared)
{
    const fs::path program = dir / "pooled_page_worker";  // children of other tests run other programs
    fs::create_symlink(worker_program(), program);
    pool.emplace(pool_of(program, 2));
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir / ("sheet-" + std::to_string(i) + ".pdf"));
        testing::write_pdf(files.back(), {{.content = std::to_string(i + 1) + " w 50 50 m 300 " + std::to_string(400 + 20 * i) +
                                                      " l S 0.5 g 100 100 " + std::to_string(50 + 30 * i) + " 80 re f"}});
    }
    std::vector<cv::Mat> expected;
    {
        const InThisProcess here;
        for (const fs::path& file : files)
            expected.push_back(PdfDocument(file).page(0).render(2.0).rgba);
    }
    std::atomic<int> most{0};
    const auto look = [&] {
        const int now = workers_running(program);
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        return false;
    };
    std::vector<std::string> results(files.size());
    {
        std::latch all_open(std::ptrdiff_t(files.size()));
        std::vector<std::jthread> jobs;
        for (std::size_t i = 0; i < files.size(); ++i)
            jobs.emplace_back([&, i] {
                results[i] = testing::user_error_of([&] {
                    const PdfDocument doc(files[i]);
                    all_open.arrive_and_wait();
                    for (int round = 0; round < 2; ++round) {
                        const cv::Mat rendered = doc.page(0).render(2.0, std::nullopt, {.cancel = look}).rgba;
                        if (rendered.size() != expected[i].size() || cv::norm(rendered, expected[i], cv::NORM_INF) != 0)
                            throw UserError("rendered differently");
                    }
                    look();
                });
            });
    }
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "ok") << "document " << i;
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 2) << "children running at once";
    EXPECT_LE(pool->children(), 2);

    // Two documents hold the two children; a third shares one of them; once the first closes, the next document
    // takes its child, which holds nothing, rather than one at work for another.
    std::optional<PdfDocument> first(std::in_place, files[0]);
    const PdfDocument second(files[1]);
    const std::optional<int> first_child = worker_of(*first)->child_pid(), second_child = worker_of(second)->child_pid();
    ASSERT_TRUE(first_child && second_child);
    EXPECT_NE(first_child, second_child);
    const PdfDocument third(files[2]);
    const std::optional<int> third_child = worker_of(third)->child_pid();
    EXPECT_TRUE(third_child == first_child || third_child == second_child);
    const int shared = *third_child;
    first.reset();
    const PdfDocument fourth(files[3]);
    if (shared == *second_child) {
        EXPECT_EQ(worker_of(fourth)->child_pid(), first_child) << "the child the closed document freed";
    }
    EXPECT_EQ(workers_running(program), 2);

    // The refusal of a page too large ends the child that served it, shared or not; the documents it held are
    // opened again in another at their next request.
    testing::write_pdf(dir / "too-large.pdf", {{.content = "q 100 0 0 100 50 50 cm BI /W 60000 /H 60000 /CS /RGB "
                                                            "/BPC 8 /F /AHx ID 000000> EI Q"}});
    pool.emplace(pool_of(program, 1));
    const PdfDocument plain(files[4]), hostile(dir / "too-large.pdf");
    const std::optional<int> before = worker_of(plain)->child_pid();
    ASSERT_TRUE(before);
    EXPECT_EQ(worker_of(hostile)->child_pid(), before) << "one child for both";
    EXPECT_EQ(testing::user_error_of([&] { (void)hostile.page(0).render(1.0); }), TOO_LARGE);
    EXPECT_TRUE(process_gone(*before) || ended(*before));
    const cv::Mat again = plain.page(0).render(2.0).rgba;
    ASSERT_EQ(again.size(), expected[4].size());
    EXPECT_EQ(cv::norm(again, expected[4], cv::NORM_INF), 0);
    EXPECT_NE(worker_of(plain)->child_pid(), before);
    EXPECT_EQ(pool->children(), 1);
}

// Each child's address space is its share of the pool's memory: a 10000 × 10000 grey JPEG 2000 scan, whose
// decoder's tile takes 400 MB that a share of 1536 MB holds, is refused in a pool whose two children share 512 MB,
// for that bound.
TEST_F(PageWorkerTest, EachChildIsBoundByItsShareOfThePoolsMemory)
{
    const fs::path file = write("scan.pdf", jpx_scan(10000));
    EXPECT_EQ(testing::user_error_of([&] { (void)PdfDocument(file).page(0).render(1.0); }), "ok");
    pool.emplace(PagePoolSettings{.program = worker_program(), .workers = 2, .memory = std::uint64_t(512) << 20});
    EXPECT_EQ(pool->child_address_space(), std::uint64_t(256) << 20);
    EXPECT_LT(pool->child_memory(), pool->child_address_space());
    EXPECT_EQ(testing::user_error_of([&] { (void)PdfDocument(file).page(0).render(1.0); }),
              "PDF第1页含有过大的图像，解码所需内存超过页面读取进程的上限（256MB），已停止读取");
}

// A child that no document has used for the pool's idle time ends; the next document starts one again.
TEST_F(PageWorkerTest, IdleChildrenEnd)
{
    const fs::path program = dir / "idle_page_worker";
    fs::create_symlink(worker_program(), program);
    pool.emplace(PagePoolSettings{.program = program, .workers = 2, .memory = 2 * PAGE_WORKER_ADDRESS_SPACE,
                                  .idle_seconds = 0.5});
    testing::write_pdf(dir / "plain.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(testing::user_error_of([&] { (void)PdfDocument(dir / "plain.pdf").page(0).render(1.0); }), "ok");
        EXPECT_EQ(workers_running(program), 1);
        const auto start = clock::now();
        while ((pool->children() > 0 || workers_running(program) > 0) && seconds_since(start) < testing::HANG_SECONDS)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(pool->children(), 0);
        EXPECT_EQ(workers_running(program), 0);
    }
}

// A worker whose parent is gone ends, even in the middle of a page that never ends: nothing is left spinning. The
// parent here is this test speaking the worker's messages itself, which then closes its end as a dying parent's
// closes.
TEST_F(PageWorkerTest, AnOrphanedWorkerEnds)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    platform::WorkerTask task("korvex-orphan-test-");
    task.start({worker_program().string(), "pdf-worker", task.folder().string()}, {{ends[1], 3}});
    ::close(ends[1]);
    const auto send = [&](const std::string& text, int fd) { return send_message(ends[0], text, fd); };
    const fs::path file = DATA / "fine-tiling.pdf";
    const int document = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(send(R"({"op": "hello", "protocol": )" + std::to_string(PAGE_PROTOCOL) +
                         R"(, "address_space": 1610612736, "memory": 1468006400, "document": 0, "page": 0, "seconds": 60})",
                     -1));
    char reply[4096];
    ssize_t got = ::recv(ends[0], reply, sizeof reply, 0);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string_view(reply, std::size_t(got)).find("\"ok\": true"), std::string_view::npos);
    ASSERT_TRUE(send(R"({"op": "open", "document": 1, "page": 0, "seconds": 60})", document));
    ::close(document);
    got = ::recv(ends[0], reply, sizeof reply, 0);
    ASSERT_GT(got, 0);
    EXPECT_NE(std::string_view(reply, std::size_t(got)).find("\"ok\": true"), std::string_view::npos);

    const InThisProcess here;
    const PdfDocument doc(file);
    const cv::Rect box = doc.page(0).pixel_rect(doc.page(0).bounds(), 1.0);
    const int rows = ::memfd_create("rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(::ftruncate(rows, off_t(box.area()) * 4), 0);
    ASSERT_EQ(::fcntl(rows, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    ASSERT_TRUE(send(R"({"op": "render", "document": 1, "page": 0, "seconds": 3000, "scale": 1.0, "clip": null, "box": [)" +
                         std::to_string(box.x) + ", " + std::to_string(box.y) + ", " + std::to_string(box.width) +
                         ", " + std::to_string(box.height) + "]}",
                     rows));
    ::close(rows);
    const std::function<bool(int)> drawing = deep_in_its_run();
    const auto start = clock::now();
    while (!drawing(task.child().pid()) && task.child().running() && seconds_since(start) < testing::HANG_SECONDS)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task.child().running()) << "the page was to run on";
    ASSERT_TRUE(drawing(task.child().pid())) << "hang guard";
    ::close(ends[0]);
    ASSERT_TRUE(task.child().wait_for(testing::HANG_SECONDS)) << "hang guard";
    EXPECT_EQ(task.child().exit_status(), 0) << "ended for its parent, not at the page's time nor by a signal";
}

// ---- a worker the window does not believe ------------------------------------------------------------------------

// The worker that tells the lie `mode` (tests/support/lying_page_worker.cpp), as a program of its own.
fs::path lying_worker(const fs::path& folder, const std::string& mode)
{
    const fs::path path = folder / ("lie-" + mode + ".sh");
    const fs::path liar = platform::program_path().parent_path() / "lying_page_worker";
    platform::write_file_atomic(path, "#!/bin/sh\nexec '" + liar.string() + "' " + mode + " \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Every way a subverted worker can lie ends in a refusal of ours, the worker ended, and the window holding no more
// than a page's honest results: no block past what the protocol allows is mapped, no count past it believed.
TEST_F(PageWorkerTest, AWorkerThatLiesIsRefusedAndEnded)
{
    testing::write_pdf(dir / "page.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    const std::string lied = "PDF第1页无法处理，页面读取进程的答复无效，文件可能已损坏";
    const struct {
        const char* mode;
        const char* op;
        std::string said;
    } lies[] = {
        {"content-sparse-gigabyte", "content", lied},
        {"content-placements-past-block", "content", lied},
        {"content-head-past-block", "content", lied},
        {"content-head-unread", "content", lied},
        {"content-unknown-kind", "content", lied},
        {"content-head-as-text", "content", lied},
        {"content-unsealed", "content", lied},
        {"content-pipe", "content", lied},
        {"content-no-block", "content", lied},
        {"text-sparse-gigabytes", "text", lied},
        {"text-line-past-block", "text", lied},
        {"recover-huge-image", "recover", lied},
        {"recover-width-as-text", "recover", lied},
        {"recover-record-list", "recover", lied},
        {"hello-of-another-protocol", "open", lied},
        {"open-pages-negative", "open", lied},
        {"page-turned-45", "page", lied},
        {"page-bounds-as-text", "page", lied},
        {"images-count-negative", "images", lied},
        {"ok-as-text", "render", lied},
        {"kind-as-number", "render", lied},
        {"sentence-with-nul", "render", lied},
        {"sentence-as-list", "render", lied},
        {"not-json", "render", lied},
        {"deep-json", "render", lied},
        {"oversized-message", "render", lied},
        {"crash", "render", "PDF第1页无法处理，页面读取进程在读取该页时意外结束"},
        {"stopped", "render", "PDF第1页内容过于复杂，处理超过2秒仍未完成，已停止读取"},
    };
    for (const auto& [mode, op, said] : lies) {
        SCOPED_TRACE(mode);
        pool.emplace(pool_of(lying_worker(dir.path(), mode)));
        std::optional<PdfDocument> doc;
        std::atomic<int> pid{0};
        const PageStop stop{.cancel = [&] {
                                if (pid == 0 && doc && worker_of(*doc)->child_pid())
                                    pid = *worker_of(*doc)->child_pid();
                                return false;
                            },
                            .seconds = 2};
        ASSERT_TRUE(testing::reset_peak_memory());
        const std::int64_t before = testing::peak_memory_kib();
        const std::string answer = testing::user_error_of([&] {
            doc.emplace(dir / "page.pdf");
            const PdfPage page = doc->page(0);
            if (std::string_view(op) == "images")
                (void)page.image_count();
            else if (std::string_view(op) == "content")
                (void)page.content(stop);
            else if (std::string_view(op) == "text")
                (void)page.text_lines(stop);
            else if (std::string_view(op) == "recover")
                (void)worker_of(*doc)->recover(0, PdfRect{0, 0, 100, 100}, stop);
            else if (std::string_view(op) == "render")
                (void)page.render(1.0, std::nullopt, stop);
        });
        EXPECT_EQ(answer, said);
        EXPECT_LT(testing::peak_memory_kib() - before, 64 << 10) << "KiB the window took for the lie";
        if (std::string_view(op) == "open" || std::string_view(op) == "page")
            continue;  // refused before any run: no run to watch the child from
        EXPECT_EQ(worker_of(*doc)->child_pid(), std::nullopt) << "the worker is not kept";
        if (std::string_view(op) != "images") {
            EXPECT_TRUE(pid != 0 && process_gone(pid));
        }
    }
}

// With a worker set, the window parses nothing of the file: it opens, counts and loads the pages of whatever the
// worker says is a PDF, here a text file that this process refuses.
TEST_F(PageWorkerTest, TheWindowAsksTheWorkerToOpenCountAndLoad)
{
    const fs::path text = write("notes.pdf", "no PDF at all\n");
    {
        const InThisProcess here;
        EXPECT_EQ(testing::user_error_of([&] { const PdfDocument in_here(text); }), NOT_A_PDF);
    }
    pool.emplace(pool_of(lying_worker(dir.path(), "open-many-pages")));
    const PdfDocument doc(text);
    EXPECT_EQ(doc.page_count(), 3);
    const PdfPage page = doc.page(2);
    EXPECT_EQ(page.bounds(), (PdfRect{0, 0, 200, 200}));
    EXPECT_EQ(page.image_count(), 0u);
    EXPECT_EQ(page.render(1.0).rgba.size(), cv::Size(200, 200));
}

// A worker ended from outside (a user's kill -9, the kernel acting for another process) is not a page too large;
// an honest scan whose decoder needs more than the worker's address space is refused for that, not as damaged.
TEST_F(PageWorkerTest, AWorkerEndedFromOutsideOrPastItsAddressSpaceSaysSo)
{
    const PdfDocument doc(DATA / "fine-tiling.pdf");
    std::atomic<int> pid{0};
    std::jthread killer([&] {
        const auto start = clock::now();
        while (pid == 0 && seconds_since(start) < testing::HANG_SECONDS)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid != 0)
            ::kill(pid, SIGKILL);
    });
    const std::string killed = testing::user_error_of([&] {
        doc.page(0).render(4.2, std::nullopt, {.cancel = [&] {
                                                   if (pid == 0 && worker_of(doc)->child_pid())
                                                       pid = *worker_of(doc)->child_pid();
                                                   return false;
                                               },
                                               .seconds = 60});
    });
    killer.join();
    // The kernel's count of its own kills may rise meanwhile on a busy machine; either way the page is not blamed.
    EXPECT_TRUE(killed == "PDF第1页处理时页面读取进程被外部结束，请重试" ||
                killed == "系统内存不足，PDF第1页处理时页面读取进程被系统结束，请关闭其他程序后重试")
        << killed;

    // A 20000 × 20000 grey JPEG 2000 scan of a few hundred kilobytes: its decoder's tile alone takes 1.6 GB.
    const PdfDocument scanned(write("scan.pdf", jpx_scan(20000)));
    EXPECT_EQ(testing::user_error_of([&] { scanned.page(0).render(1.0); }), BEYOND_ADDRESS_SPACE);
}

// Whether process `pid` has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(int pid)
{
    if (process_gone(pid))
        return true;
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(status, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

int threads_of(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;)
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    return 0;
}

// A worker ends with the window that started it whatever it is doing, even stopped by a signal (when it can watch
// nothing); and it is tied to the window, not to the thread that happened to start it: a worker started on a job's
// thread that has ended serves the next document.
TEST_F(PageWorkerTest, AWorkerEndsWithItsWindowNotWithItsThread)
{
    // Started from the desktop, the window leads a session of its own.
    const testing::TempDir out;
    const int window = platform::start_detached(
        {worker_program().string(), "parent", (DATA / "fine-tiling.pdf").string(), (out.path() / "worker").string()},
        out.path().string());
    int worker = 0;
    for (const auto start = clock::now(); worker == 0 && seconds_since(start) < testing::HANG_SECONDS;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream said(out.path() / "worker");
        said >> worker;
    }
    ASSERT_NE(worker, 0) << "hang guard";
    // Serving: past its start, its thread that watches the channel runs.
    for (const auto start = clock::now(); threads_of(worker) < 2 && seconds_since(start) < testing::HANG_SECONDS;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    ::kill(window, SIGKILL);
    ::waitpid(window, nullptr, 0);
    bool gone = false;
    for (const auto start = clock::now(); !gone && seconds_since(start) < testing::HANG_SECONDS;) {
        gone = ended(worker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the stopped worker outlived its window";
    if (!gone)
        ::kill(worker, SIGKILL);

    testing::write_pdf(dir / "plain.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    std::optional<int> kept;
    std::thread([&] {
        const PdfDocument doc(dir / "plain.pdf");
        (void)doc.page(0).render(1.0);
        kept = worker_of(doc)->child_pid();
    }).join();
    ASSERT_TRUE(kept);
    const PdfDocument doc(dir / "plain.pdf");
    EXPECT_EQ(testing::user_error_of([&] { (void)doc.page(0).render(1.0); }), "ok");
    EXPECT_EQ(worker_of(doc)->child_pid(), kept) << "the worker kept from the ended thread";
}

// Each kind of worker has its own program: naming the model worker's starts no page worker, and a page worker
// set leaves the model worker's program as it was.
TEST(PageWorkerSetting, EachKindOfWorkerHasItsOwnProgram)
{
    const testing::TempDir dir;
    testing::write_pdf(dir.path() / "plain.pdf", {{.content = "2 w 50 50 m 300 400 l S"}});
    platform::set_worker_executable("/nonexistent/model-worker");
    {
        const PdfDocument doc(dir.path() / "plain.pdf");
        EXPECT_EQ(worker_of(doc), nullptr);
        EXPECT_EQ(testing::user_error_of([&] { (void)doc.page(0).render(1.0); }), "ok");
    }
    {
        const PageWorkerPool pool(pool_of(worker_program()));
        const PdfDocument doc(dir.path() / "plain.pdf");
        ASSERT_NE(worker_of(doc), nullptr);
        EXPECT_EQ(testing::user_error_of([&] { (void)doc.page(0).render(1.0); }), "ok");
    }
    EXPECT_EQ(platform::worker_executable(), fs::path("/nonexistent/model-worker"));
    platform::set_worker_executable({});
}

}  // namespace
}  // namespace korvex::sources::page_worker_test
