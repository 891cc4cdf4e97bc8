/*
 * Checks the import of DWG drawings: finding a converter, running it, reading its log and
 * repairing the DXF it delivers. The conversion tests use shell scripts as converters, so each
 * script decides what is printed, which files appear in the output folder and how the run ends.
 * prepare_cad copies the drawing into the project's work folder, runs the program in a temporary
 * folder and leaves its DXF beside the copy; the tests check that the temporary folder is gone
 * after success, failure, timeout and cancellation alike. The last test drives the real dialogs to
 * pick a program.
 */
#include "app/sources/cad.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/shell/program_identity.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/support/gui_support.h"
#include "tests/support/hang_guard.h"
#include "tests/support/private_settings.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

using testing::line_tags;

// Looks through the system's temporary folder, which is shared: a folder of another running
// process with this prefix counts as well. The prefix must equal the one the conversion uses, or
// the checks below would pass whatever is left behind.
bool conversion_folders_left()
{
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().starts_with("orv-dwg-"))
            return true;
    return false;
}

// A converter program written by the test: a shell script that records its arguments, working folder and one
// environment variable in its log, then runs `body`.
fs::path fake_converter(const fs::path& folder, const std::string& name, const std::string& body)
{
    const fs::path path = folder / name;
    // The quoted arguments are separated by bars, so an empty one still shows as two bars in a
    // row. ${QT_PLUGIN_PATH-unset} prints "unset" only if the variable does not exist; an empty
    // value would print as nothing.
    testing::write_text(path, "#!/bin/sh\n"
                              "echo \"args: $#|$1|$2|$3|$4|$5|$6|$7|$8\"\n"
                              "echo \"cwd: $(pwd)\"\n"
                              "echo \"plugins: ${QT_PLUGIN_PATH-unset}\"\n" +
                                  body + "\n");
    // Without execute permission the system would refuse to start the script.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Gives each test a drawing, one DXF with a line and one without any entity. QT_PLUGIN_PATH is set
// for the test process so that a script can show whether the variable reaches the converter.
class DwgConversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The leading AC1032 is enough to pass as a DWG here, because the scripts never read the
        // drawing itself.
        testing::write_text(dir / "plan.dwg", "AC1032 rest of a drawing");
        testing::write_text(dir / "good.dxf", testing::dxf_drawing(line_tags(0, 0, 10, 5)));
        testing::write_text(dir / "empty.dxf", testing::dxf_drawing({}));
    }
    testing::TempDir dir;
    model::Project project;
    testing::ScopedEnv plugins{"QT_PLUGIN_PATH", "/somewhere"};
};

TEST_F(DwgConversion, BuiltInConverterRunsInTheInputFolder)
{
    // The upper-case name with .EXE is still recognised as the built-in converter. The script
    // copies to ../output, which works only if it is started in a folder beside the output folder.
    // One warning is printed twice and one line is a mere note, to be filtered below.
    const fs::path program = fake_converter(dir.path(), "DWG2DXF.EXE",
                                            "echo 'Warning: skipping 3DSOLID'\necho 'Warning: skipping 3DSOLID'\n"
                                            "echo 'note: all fine'\necho 'Not implemented: MESH'\n"
                                            "cp " + (dir / "good.dxf").string() + " ../output/drawing.dxf");
    std::vector<std::string> reports;
    const PreparedCAD prepared = prepare_cad(project, dir / "plan.dwg", program.string(),
                                             [&](int, int, const std::string& text) { reports.push_back(text); });
    EXPECT_TRUE(prepared.converted);
    EXPECT_EQ(prepared.converter_name, "LibreDWG 0.14");
    EXPECT_EQ(prepared.original, fs::canonical(dir / "plan.dwg").string());
    // Both the copy of the drawing and the DXF must lie in the project's work folder, since the
    // temporary conversion folder is removed before prepare_cad returns.
    EXPECT_EQ(fs::path(prepared.native_original).parent_path(), project.work);
    EXPECT_EQ(fs::path(prepared.dxf).parent_path(), project.work);
    EXPECT_EQ(platform::read_file(prepared.dxf), platform::read_file(dir / "good.dxf"));
    // The repeated warning appears once, the note is dropped, and the order of the log is kept.
    EXPECT_EQ(prepared.conversion_warnings,
              (std::vector<std::string>{"Warning: skipping 3DSOLID", "Not implemented: MESH"}));
    EXPECT_EQ(reports, (std::vector<std::string>{"正在将DWG转换为DXF…", "DWG转换完成"}));
    EXPECT_FALSE(conversion_folders_left());
}

TEST_F(DwgConversion, FailuresCarryTheLogTail)
{
    // Arguments, working folder and environment show in the tail of a failed run's message.
    const fs::path oda = fake_converter(dir.path(), "ODAFileConverter", "exit 3");
    const std::string message = testing::user_error_of([&] { prepare_cad(project, dir / "plan.dwg", oda.string()); });
    EXPECT_TRUE(message.starts_with("DWG转换未完成，ODA File Converter未能读取此图纸。可在CAD中另存为DXF后导入。\n"))
        << message;
    // Seven arguments: two folders, then the output version, the format, two switches and the file
    // filter. The eighth place in the script's line stays empty.
    EXPECT_NE(message.find("args: 7|"), std::string::npos) << message;
    EXPECT_NE(message.find("|ACAD2018|DXF|0|1|*.dwg"), std::string::npos) << message;
    EXPECT_NE(message.find("/input\n"), std::string::npos) << message;
    // The test process has the variable set to /somewhere, so "unset" proves that it was removed
    // for the child.
    EXPECT_NE(message.find("plugins: unset"), std::string::npos) << message;

    struct Case {
        const char* body;
        const char* message_start;
    };
    const std::string good = (dir / "good.dxf").string(), empty = (dir / "empty.dxf").string();
    // An exit code of 0 is not enough: the output must hold exactly one DXF, and b.DXF counts in
    // spite of its upper-case extension. A single DXF without entities gets a message of its own.
    for (const Case& c : std::initializer_list<Case>{
             {"exit 0", "DWG转换未完成，"},  // no DXF
             {"cp GOOD ../output/a.dxf; cp GOOD ../output/b.DXF", "DWG转换未完成，"},
             {"cp EMPTY ../output/drawing.dxf", "DWG转换结果不含可用图形，请在CAD中另存为DXF后导入。"},
         }) {
        std::string body = c.body;
        // Puts the real paths in place of GOOD and EMPTY. The search starts from the beginning
        // after each replacement, so it ends only if a path does not contain its own placeholder.
        for (auto [from, to] : {std::pair<std::string, std::string>{"GOOD", good}, {"EMPTY", empty}})
            for (std::size_t at; (at = body.find(from)) != std::string::npos;)
                body.replace(at, from.size(), to);
        fs::remove(dir / "dwg2dxf");
        const fs::path program = fake_converter(dir.path(), "dwg2dxf", body);
        EXPECT_TRUE(testing::user_error_of([&] { prepare_cad(project, dir / "plan.dwg", program.string()); })
                        .starts_with(c.message_start))
            << c.body;
    }
    // A DXF in a subfolder of the output is taken.
    const fs::path nested = fake_converter(dir.path(), "ODAConverter2", "mkdir -p \"$2/sub\" && cp " + good + " \"$2/sub/x.dxf\"");
    // The script writes below its second argument, which shows that a program whose name is not
    // the usual ODA one also receives the output folder there.
    EXPECT_TRUE(prepare_cad(project, dir / "plan.dwg", nested.string()).converted);
    EXPECT_FALSE(conversion_folders_left());
}

TEST_F(DwgConversion, TimeLimitAndCancelKillTheChild)
{
    // Sleeps far longer than the 0.3 second limit, so a run that waited for the child to end by
    // itself would show in the elapsed time checked below.
    const fs::path slow = fake_converter(dir.path(), "dwg2dxf", "sleep 120");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(prepare_cad(project, dir / "plan.dwg", slow.string(), NO_PROGRESS, NEVER_CANCEL, 0.3), TimedOut);
    int asked = 0;
    try {
        // Answers false to the first three questions and true from the fourth, so the cancellation
        // comes partway through the run. A request that is true from the start is tested
        // separately.
        prepare_cad(project, dir / "plan.dwg", slow.string(), NO_PROGRESS, [&] { return ++asked > 3; });
        // Reached only if nothing was thrown. EXPECT_THROW would not do here, because the text of
        // the exception is checked too.
        ADD_FAILURE() << "not cancelled";
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "已取消DWG转换");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    EXPECT_FALSE(conversion_folders_left());
    int stashed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(project.work))
        stashed += entry.path().extension() == ".dwg";
    EXPECT_EQ(stashed, 2);  // each run's copy of the drawing stays
}

TEST_F(DwgConversion, RefusalsBeforeAnythingRuns)
{
    // This script does nothing, so if it were run the error would be the one for an incomplete
    // conversion, not the messages expected below.
    const fs::path program = fake_converter(dir.path(), "dwg2dxf", "exit 0");
    // The signature is matched with its case, and a file shorter than the signature is refused in
    // the same way.
    testing::write_text(dir / "lower.dwg", "ac1032");
    testing::write_text(dir / "short.dwg", "A");
    for (const char* name : {"lower.dwg", "short.dwg"})
        EXPECT_EQ(testing::user_error_of([&] { prepare_cad(project, dir / name, program.string()); }),
                  "此文件不是可识别的DWG文件，请确认格式或重新另存为DWG。");
    EXPECT_EQ(testing::user_error_of([&] { prepare_cad(project, dir / "plan.dwg", (dir / "missing").string()); }),
              "未找到ODA或内置DWG转换器，请重新完整解压安装包。");
    // Without a converter argument the refusal is the same as for a path that does not exist.
    EXPECT_EQ(testing::user_error_of([&] { prepare_cad(project, dir / "plan.dwg"); }),
              "未找到ODA或内置DWG转换器，请重新完整解压安装包。");
    EXPECT_THROW(prepare_cad(project, dir / "plan.dwg", program.string(), NO_PROGRESS, [] { return true; }),
                 Interrupted);
    // The refused calls must not even have copied the drawing. This check has to stay ahead of the
    // next call, which passes the checks on the drawing and gets as far as starting a program.
    EXPECT_TRUE(fs::is_empty(project.work));

    // A program that cannot be started (no execute permission) is named with the system's reason.
    testing::write_text(dir / "ODAFileConverter", "not a program");
    EXPECT_TRUE(testing::user_error_of([&] { prepare_cad(project, dir / "plan.dwg", (dir / "ODAFileConverter").string()); })
                    .starts_with("无法启动ODA File Converter转换器，请检查安装包是否完整。"));
    EXPECT_FALSE(conversion_folders_left());
}

TEST(ConverterLog, TailAndWarningsAreBounded)
{
    testing::TempDir dir;
    std::string log;
    // Twenty different warnings and two more lines below make 22 matches, of which 12 are
    // returned.
    for (int i = 0; i < 20; ++i)
        log += "warning " + std::to_string(i) + "\n";
    log += "Warning 1\n" + std::string(600, 'x') + " error\n";
    EXPECT_EQ(log_warnings(log).size(), 12u);
    // Duplicates are compared with their case: the second "Warning A" is dropped, "warning A"
    // stays. The long line is trimmed and cut to 500 characters, and "plain" is no match, which
    // leaves three.
    const std::vector<std::string> distinct = log_warnings("Warning A\nwarning A\nWarning A\nplain\n  " +
                                                           std::string(600, 'e') + " error  ");
    ASSERT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct[1], "warning A");
    EXPECT_EQ(distinct[2].size(), 500u);
    EXPECT_TRUE(log_warnings("warnings only\nerrors\n").empty());  // whole words
    // Characters outside the basic plane are counted whole, never split at the 500th.
    std::string wide = "error: ";
    for (int i = 0; i < 600; ++i)
        wide += "\xF0\x9F\x93\x90";  // U+1F4D0
    const std::vector<std::string> cut = log_warnings(wide);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(model::code_point_length(cut[0]), 500u);
    EXPECT_TRUE(cut[0].ends_with("\xF0\x9F\x93\x90"));
    EXPECT_EQ(cut[0].find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";

    // The file has 20,000 + 3 + 4 = 20,007 bytes. Its last 16,000 hold 15,993 times "a", the three
    // bytes of the Chinese character and "end" with its line break.
    testing::write_text(dir / "log", std::string(20'000, 'a') + "\xE4\xB8\xAD" + "end\n");
    const int fd = ::open((dir / "log").c_str(), O_RDONLY);
    // log_tail reads through a descriptor that remains the caller's to close.
    const std::string tail = log_tail(fd);
    ::close(fd);
    EXPECT_TRUE(tail.ends_with("中end"));
    EXPECT_EQ(tail.size(), 16'000u - 1);  // the last 16,000 bytes, trailing line break trimmed
}

// A converter's DXF whose root dictionary holds empty entries that refer to handle 0.
std::string converted_dxf(const std::string& root_entries, const std::string& eol = "\n")
{
    // The root dictionary has handle C and owner 0. The given entries go in front of its regular
    // ACAD_GROUP entry, so they are part of the root dictionary and not of the second one, D.
    std::string text = testing::dxf_tags({{0, "SECTION"}, {2, "ENTITIES"}}) + testing::dxf_tags(line_tags(0, 0, 1, 1)) +
                       testing::dxf_tags({{0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"},
                                          {330, "0"}, {100, "AcDbDictionary"}, {281, "1"}}) +
                       root_entries +
                       testing::dxf_tags({{3, "ACAD_GROUP"}, {350, "D"}, {0, "DICTIONARY"}, {5, "D"}, {330, "C"},
                                          {100, "AcDbDictionary"}, {0, "ENDSEC"}, {0, "EOF"}});
    // Stepping on by the length of the new ending matters: "\r\n" itself contains "\n", which
    // would otherwise be found again without end.
    if (eol != "\n")
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += eol.size())
            text.replace(at, 1, eol);
    return text;
}

TEST(ConvertedDxf, EmptyRootEntriesAreTrimmedFromACopy)
{
    testing::TempDir dir;
    // An entry goes only if its name is empty and its handle is 0 once blanks are trimmed. That
    // fits the first, the one with " 0\t" and the last, so 3 are removed; the handle "00" and the
    // name " " do not qualify.
    const std::string entries = testing::dxf_tags({{3, ""}, {350, "0"}, {3, "KEEP"}, {350, "E"}, {3, ""},
                                                   {360, " 0\t"}, {3, ""}, {350, "00"}, {3, " "}, {350, "0"},
                                                   {3, ""}, {350, "0"}});
    testing::write_text(dir / "drawing.dxf", converted_dxf(entries));
    EXPECT_EQ(repair_empty_root_refs(dir / "drawing.dxf", dir / "copy.dxf"), 3);
    const std::string copy = platform::read_file(dir / "copy.dxf");
    EXPECT_EQ(copy, converted_dxf(testing::dxf_tags({{3, "KEEP"}, {350, "E"}, {3, ""}, {350, "00"}, {3, " "},
                                                     {350, "0"}})));
    EXPECT_THROW(repair_empty_root_refs(dir / "drawing.dxf", dir / "copy.dxf"), OsError);  // never replaced
    // The target names the source again, apart from "./" and upper case, and must be refused so
    // that the drawing cannot be overwritten.
    EXPECT_EQ(testing::user_error_of([&] { repair_empty_root_refs(dir / "drawing.dxf", dir / "./DRAWING.dxf"); }),
              "DWG兼容修整必须使用独立临时副本。");

    // Mixed terminators survive; structures that cannot be verified are refused without a copy.
    testing::write_text(dir / "crlf.dxf", converted_dxf(testing::dxf_tags({{3, ""}, {350, "0"}}), "\r\n"));
    EXPECT_EQ(repair_empty_root_refs(dir / "crlf.dxf", dir / "crlf2.dxf"), 1);
    EXPECT_EQ(platform::read_file(dir / "crlf2.dxf"), converted_dxf("", "\r\n"));
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string one = testing::dxf_tags({{3, ""}, {350, "0"}});
    // Each text but the first holds a removable entry, yet the result must be 0 because the
    // structure around it is in doubt. The extra line break in "odd lines", for example, leaves a
    // group code without its value.
    for (const Case& c : std::initializer_list<Case>{
             {"nothing to remove", converted_dxf("")},
             {"inside a control group", converted_dxf(testing::dxf_tags({{102, "{ACAD_REACTORS"}, {3, ""}, {350, "0"},
                                                                          {102, "}"}}))},
             {"after extended data", converted_dxf(testing::dxf_tags({{1001, "APP"}}) + one)},
             {"second owner", converted_dxf(testing::dxf_tags({{330, "0"}}) + one)},
             {"unclosed group", converted_dxf(testing::dxf_tags({{102, "{X"}}) + one)},
             {"code above 1071", converted_dxf(testing::dxf_tags({{1072, "x"}}) + one)},
             {"odd lines", converted_dxf(one) + "\n"},
             {"binary", "AutoCAD Binary DXF" + converted_dxf(one)},
         }) {
        testing::write_text(dir / "bad.dxf", c.text);
        EXPECT_EQ(repair_empty_root_refs(dir / "bad.dxf", dir / "bad2.dxf"), 0) << c.what;
        // Besides proving the refusal, the absence of the target matters for the next case: an
        // existing target raises OsError, as shown above.
        EXPECT_FALSE(fs::exists(dir / "bad2.dxf")) << c.what;
    }
}

TEST(ConvertedDxf, ReadsTheFileOrItsRepairedCopy)
{
    testing::TempDir dir;
    testing::write_text(dir / "plain.dxf", converted_dxf(""));
    // With nothing to repair, the path returned is the input itself and no note is added.
    const ConvertedDxf plain = read_converted_dxf(dir / "plain.dxf");
    EXPECT_EQ(plain.path, dir / "plain.dxf");
    EXPECT_TRUE(plain.notes.empty());

    testing::write_text(dir / "drawing.dxf", converted_dxf(testing::dxf_tags({{3, ""}, {350, "0"}})));
    const ConvertedDxf repaired = read_converted_dxf(dir / "drawing.dxf");
    // The repaired copy is put beside the input, with the added part placed before the extension,
    // and the path returned names the copy.
    EXPECT_EQ(repaired.path, dir / "drawing.korvex-handle0.dxf");
    EXPECT_EQ(repaired.notes,
              std::vector<std::string>{"DWG兼容修整：已忽略根字典中1个空名称且句柄为0的无效引用；原始DWG未修改。"});
    // The line of the drawing must still be there after the repair of the dictionary.
    EXPECT_FALSE(repaired.document.model_space().entities.empty());
}

TEST(FindConverter, SearchOrder)
{
    testing::TempDir dir;
    const auto program = [&](const fs::path& path) {
        fs::create_directories(path.parent_path());
        testing::write_text(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all);
        // The canonical path is returned because find_converter's results are compared as text,
        // and the temporary folder may itself be reached through a link.
        return fs::canonical(path).string();
    };
    // The folder does not exist yet, so the search finds nothing on PATH until a program is added
    // to it further down.
    testing::ScopedEnv path_env("PATH", (dir / "bin").c_str());
    testing::ScopedEnv files("ProgramFiles", (dir / "pf").c_str());
    testing::ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
    testing::ScopedEnv oda("QUORVANE_ODA", (dir / "pf").c_str());  // a folder is skipped
    testing::ScopedEnv x86("ProgramFiles(x86)", nullptr);
    EXPECT_FALSE(find_converter(std::nullopt));

    // Programs are added from the lowest rank to the highest and none is removed, so each
    // expectation shows that the new place beats the earlier ones: LOCALAPPDATA, ProgramFiles,
    // PATH, QUORVANE_ODA and finally an existing path passed as the argument.
    const std::string local_one = program(dir / "local" / "Programs" / "ODA" / "x" / "ODAFileConverter.exe");
    EXPECT_EQ(find_converter(std::nullopt), local_one);
    program(dir / "pf" / "ODA" / "ODAFileConverter 25.12.0" / "ODAFileConverter.exe");
    // Version 26.4.0 wins over 25.12.0, and the file name is found in lower case too.
    const std::string newest = program(dir / "pf" / "ODA" / "ODAFileConverter 26.4.0" / "odafileconverter.exe");
    EXPECT_EQ(find_converter(std::nullopt), newest);
    const std::string on_path = program(dir / "bin" / "ODAFileConverter");
    // A remembered program that no longer exists is no error; the search goes on with the other
    // places.
    EXPECT_EQ(find_converter((dir / "deleted").string()), on_path);
    const std::string named = program(dir / "named" / "conv");
    // The "." in the value must vanish from the result, which is the canonical path.
    testing::ScopedEnv oda_named("QUORVANE_ODA", (dir / "named" / "." / "conv").c_str());
    EXPECT_EQ(find_converter((dir / "deleted").string()), named);
    EXPECT_EQ(find_converter(on_path), on_path);
}

// Qt's file dialog reads a program's folder whose name is not UTF-8 (a GBK name) with U+FFFD in place of each
// byte. The very program is returned and remembered, its bytes whole, so that the next import finds it again.
TEST(EnsureConverterUi, AProgramChosenUnderAGbkNameIsKeptWhole)
{
    testing::PrivateSettings settings;
    testing::TempDir dir;
    // PATH leads to a folder that does not exist and the other places are unset, so no converter
    // can be found and ensure_converter_ui has to ask.
    testing::ScopedEnv path_env("PATH", (dir / "bin").c_str());
    testing::ScopedEnv oda("QUORVANE_ODA", nullptr);
    testing::ScopedEnv files("ProgramFiles", nullptr);
    testing::ScopedEnv x86("ProgramFiles(x86)", nullptr);
    testing::ScopedEnv local("LOCALAPPDATA", nullptr);
    const fs::path program = dir / "\xD7\xAA\xBB\xBB" / "ODAFileConverter";  // "转换"
    fs::create_directories(program.parent_path());
    testing::write_text(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);

    // Both handlers must be set before ensure_converter_ui is called, since its dialogs block
    // until they are answered. The button is found by its label; if the label differs, nothing is
    // clicked.
    testing::on_next_modal<QMessageBox>([](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "选择已安装的转换器")
                button->click();
    });
    testing::on_next_modal<QFileDialog>([&](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(dir.path().string()));
        // decodeName replaces the bytes that are not UTF-8, so the chooser gets the damaged name,
        // not the real one.
        chooser->selectFile(QFile::decodeName("\xD7\xAA\xBB\xBB/ODAFileConverter"));
        // done is protected in QFileDialog but public in QDialog, hence the cast. It is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);  // as the desktop's dialog answers
    });
    const std::optional<std::string> chosen = ensure_converter_ui(nullptr);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(fs::canonical(*chosen), fs::canonical(program));

    const QString stored = QSettings(QString::fromLatin1(shell::SETTINGS_ORGANIZATION), "CAD").value("oda_converter").toString();
    // The setting is text, so text_path has to turn it back into the exact bytes of the folder's
    // name. Converting it to a plain path as it stands might name another folder.
    EXPECT_EQ(fs::canonical(platform::text_path(stored.toStdString())), fs::canonical(program));
    EXPECT_EQ(find_converter(platform::text_path(stored.toStdString()).native()), fs::canonical(program).native());
}

}  // namespace
}  // namespace korvex::sources
