/*
 * Drives the stored export preferences, the naming panel, the export dialog and the canvas panel
 * with simulated clicks and key presses, then checks what the widgets show and what the settings
 * store holds. A test usually seeds the store first and builds the widget after that, because the
 * widgets take their starting state from the store they are handed. Edits then run the widget's
 * own checks, and saving or accepting writes back to the same store, where the test reads the
 * result. A second store that cannot be written covers failed saves, which must leave the earlier
 * values in place. Modal choosers are answered by a handler registered before the call that opens
 * them.
 */
#include "app/output/canvas_panel.h"
#include "app/output/export_dialog.h"
#include "app/output/export_naming_panel.h"
#include "app/output/export_preferences.h"

#include "app/model/strict_json.h"
#include "app/model/unified_canvas.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "tests/support/private_settings.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace korvex::output {
namespace {

namespace fs = std::filesystem;

// Member order matters: isolated is declared before store, so it is constructed before the store
// is opened and destroyed after the store has been closed. The scratch folder is declared last and
// goes first. A store from broken_store() must therefore stay local to its test, as it points into
// that folder.
class ExportDialogsTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object exists, so the paths Qt looks up for the whole
    // suite are already the test ones when the members are constructed.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    testing::PrivateSettings isolated;
    QSettings store{"Korvex", "Export"};

    // A store that cannot be written: its file would live below a regular file.
    std::unique_ptr<QSettings> broken_store()
    {
        // No directory can be created under a regular file, so the write fails whatever rights the
        // user running the tests has. Values set on this QSettings still live in memory, which
        // lets a test seed it and read back what a failed save left behind.
        testing::write_text(scratch.path() / "plain", "x");
        return std::make_unique<QSettings>(QString::fromStdString((scratch.path() / "plain" / "Export.ini").string()),
                                           QSettings::IniFormat);
    }
    testing::TempDir scratch;
};

// Lists the bare names directly in a folder, without descending into subfolders. A missing folder
// throws from the iterator.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iteration order of a directory is unspecified, so the names are sorted to compare with a
    // fixed list. The order is by bytes, which puts "note.txt" before the Chinese names.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- preferences -------------------------------------------------------------------------------------------

TEST_F(ExportDialogsTest, PreferencesReadEveryStoredValueWithoutFailing)
{
    ExportOptions empty = saved_options(store);
    EXPECT_TRUE(empty.merge_documents);
    EXPECT_EQ(empty.templates, ExportOptions::default_templates());
    EXPECT_EQ(saved_destination(store), "");

    // Only "false" in any case and "0" switch merging off; everything else reads as on. That
    // includes the empty text, "off", and a list of two entries, which has no single text. A
    // damaged setting thus falls back to the default, which is on.
    const struct {
        QVariant stored;
        bool merge;
    } merges[] = {{"false", false}, {"False", false}, {"FALSE", false}, {"0", false}, {false, false},
                  {"true", true},   {"1", true},      {"", true},       {"off", true},  {QStringList{"a", "b"}, true}};
    for (const auto& merge : merges) {
        SCOPED_TRACE(merge.stored.toString().toStdString());
        store.setValue(MERGE_KEY, merge.stored);
        EXPECT_EQ(saved_options(store).merge_documents, merge.merge);
    }

    // Three rules meet here. The older layout name is replaced by today's default, a stored empty
    // text stays empty instead of becoming the default, and a key that belongs to no template is
    // ignored.
    store.setValue("export/naming/layout", "外观设计视图排布");
    store.setValue("export/naming/brief", "");
    store.setValue("export/naming/zip", QStringList{"a", "b"});  // no text: the default
    store.setValue("export/naming/other", "ignored");
    ExportOptions read = saved_options(store);
    EXPECT_EQ(read.templates, (model::Json{{"folder", "外观专利申请图-{product_name}"},
                                           {"brief", ""},
                                           {"layout", "外观设计图片或照片"},
                                           {"zip", "外观专利申请图-{product_name}"}}));
    // Only the exact older name is replaced. With one leading space it counts as the user's own
    // text and is kept as it stands.
    store.setValue("export/naming/layout", " 外观设计视图排布");
    EXPECT_EQ(saved_options(store).templates["layout"], " 外观设计视图排布");

    // A destination counts only when it is stored as text: the number 42 gives an empty path even
    // though it could be converted. Surrounding spaces are kept at this stage and dropped only
    // when the dialog accepts the path.
    store.setValue(DESTINATION_KEY, 42);
    EXPECT_EQ(saved_destination(store), "");
    store.setValue(DESTINATION_KEY, QStringList{"/a", "/b"});
    EXPECT_EQ(saved_destination(store), "");
    store.setValue(DESTINATION_KEY, " /out ");
    EXPECT_EQ(saved_destination(store), " /out ");
}

// ---- naming panel ------------------------------------------------------------------------------------------

TEST_F(ExportDialogsTest, NamingPanelShowsTheFirstProblemOfTheTemplates)
{
    ExportNamingPanel panel(nullptr, &store);
    ASSERT_EQ(panel.templates.size(), 4u);
    EXPECT_TRUE(panel.message->isHidden());  // no project: the placeholder names are valid
    EXPECT_EQ(panel.name_plan().folder, "外观专利申请图-产品名称");
    // The edits are reached by position: 0 is the folder, 1 the brief, 2 the layout. Reordering
    // the templates would make these tests type into the wrong field.
    QLineEdit* folder = panel.templates[0].second;
    QLineEdit* brief = panel.templates[1].second;

    const struct {
        const char* name;
        QLineEdit* edit;
        QString text;
        bool merge;
        QString message;
    } cases[] = {
        {"empty_folder", folder, "", true, "文件名不能为空。"},
        {"unknown_field", folder, "{author}", true, "命名模板仅支持 {product_name}、{project_name}、{date}。"},
        {"field_in_capitals", folder, "{PRODUCT_NAME}", true, "命名模板仅支持 {product_name}、{project_name}、{date}。"},
        {"formatted_field", folder, "{date:%Y}", true, "命名模板仅支持 {product_name}、{project_name}、{date}。"},
        {"open_brace", folder, "a{date", true,
         "命名模板无效：仅支持 {product_name}、{project_name}、{date}，请检查花括号。"},
        {"device_name", folder, "com1.txt", true, "名称不能使用 Windows 保留设备名。"},
        {"folder_is_archive", folder, "外观专利申请图-{product_name}.ZIP", true, "导出文件夹与 ZIP 文件名冲突。"},
        {"documents_clash", brief, "外观设计图片或照片", false, "导出文件名发生冲突（不区分大小写），请调整命名模板。"},
        {"documents_merged", brief, "外观设计图片或照片", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel was built before the loop, so the last two cases, which differ only in this
        // value, show that the check reads the merge switch from the store each time instead of
        // keeping the value from construction.
        store.setValue(MERGE_KEY, c.merge);
        // Both edits go back to valid templates first, so a refused text from one case cannot
        // decide the message of the next.
        folder->setText("外观专利申请图-{product_name}");
        brief->setText("外观设计简要说明");
        // Clearing first guarantees a text change even when a case ends on the text already
        // present, and it is the whole edit for the empty_folder case, which types nothing.
        c.edit->clear();
        // The two encodings agree only for ASCII text, since other characters become a different
        // byte or a question mark in Latin-1. Key presses are simulated for ASCII alone; Chinese
        // text is set in one step and checked once.
        if (c.text.toLatin1() == c.text.toUtf8())
            QTest::keyClicks(c.edit, c.text);  // every keystroke runs the check
        else
            c.edit->setText(c.text);
        EXPECT_EQ(panel.message->text(), c.message);
        EXPECT_EQ(panel.message->isHidden(), c.message.isEmpty());
    }
}

TEST_F(ExportDialogsTest, NamingPanelSavesOnlyValidTemplatesAndUndoesAFailedSave)
{
    store.setValue("export/naming/layout", "外观设计视图排布");
    store.setValue(MERGE_KEY, "0");
    ExportNamingPanel panel(nullptr, &store);
    EXPECT_EQ(panel.templates[2].second->text(), "外观设计图片或照片");  // the older name reads as today's
    EXPECT_FALSE(panel.current_options().merge_documents);

    panel.templates[0].second->clear();
    // Saving with an invalid template shows the problem and writes nothing, so the folder key
    // stays absent.
    QTest::mouseClick(panel.save_button, Qt::LeftButton);
    EXPECT_EQ(panel.message->text(), "文件名不能为空。");
    EXPECT_FALSE(store.contains("export/naming/folder"));

    // On the way the text passes through refused states such as "kx-{" and "kx-{da". Only the
    // closing brace makes it valid, and the message must be hidden again by then.
    QTest::keyClicks(panel.templates[0].second, "kx-{date}");
    EXPECT_TRUE(panel.message->isHidden());
    QTest::mouseClick(panel.save_button, Qt::LeftButton);
    EXPECT_EQ(panel.message->text(), "已保存命名设置。");
    EXPECT_FALSE(panel.message->isHidden());
    EXPECT_EQ(store.value("export/naming/folder").toString(), "kx-{date}");
    // Nobody edited this field: a save writes the templates as the panel shows them, so the older
    // layout name in the store is replaced along with the edited folder.
    EXPECT_EQ(store.value("export/naming/layout").toString(), "外观设计图片或照片");
    QTest::keyClicks(panel.templates[3].second, "x");  // the next keystroke hides the save result
    EXPECT_TRUE(panel.message->isHidden());

    std::unique_ptr<QSettings> broken = broken_store();
    // This value exists only in the memory of the unwritable store. It must be back after the
    // failed save, otherwise later reads in the same run would return a template the user was told
    // could not be saved.
    broken->setValue("export/naming/brief", "旧说明");
    ExportNamingPanel failing(nullptr, broken.get());
    failing.templates[1].second->setText("新说明");
    EXPECT_FALSE(failing.save_options());
    EXPECT_EQ(failing.message->text(), "无法保存设置，请检查权限。");
    EXPECT_EQ(broken->value("export/naming/brief").toString(), "旧说明");
}

// ---- export dialog -----------------------------------------------------------------------------------------

TEST_F(ExportDialogsTest, DialogStartsFromTheOutputsAndTheStoredZipChoice)
{
    // "docx" ticks both documents and an unknown output such as "png" ticks nothing. A stored zip
    // choice overrides the outputs in both directions, and without one the outputs decide. "yes"
    // counts as on, by the same reading as the merge switch.
    const struct {
        const char* name;
        std::vector<std::string> outputs;
        std::optional<QString> zip;
        std::set<std::string> checked;
    } cases[] = {
        {"docx_is_both_documents", {"jpg", "docx", "png"}, std::nullopt, {"jpg", "brief", "layout"}},
        {"follows_outputs", {"brief", "zip"}, std::nullopt, {"brief", "zip"}},
        {"stored_off_wins", {"jpg", "zip"}, "0", {"jpg"}},
        {"stored_off_any_case", {"zip"}, "False", {}},
        {"stored_on_wins", {"jpg"}, "true", {"jpg", "zip"}},
        {"empty_outputs", {}, "yes", {"zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the removal a case that has no stored choice would inherit the one from the case
        // before it.
        store.remove(ZIP_KEY);
        if (c.zip)
            store.setValue(ZIP_KEY, *c.zip);
        ExportDialog dialog(c.outputs, {}, nullptr, &store);
        std::set<std::string> checked;
        for (const auto& [key, box] : dialog.checks)
            if (box->isChecked())
                checked.insert(key);
        EXPECT_EQ(checked, c.checked);
        EXPECT_FALSE(dialog.naming_context);
        EXPECT_TRUE(dialog.image_names.empty());
    }

    // Warnings add a label and 50 pixels of height, 440 instead of 390. Without warnings the label
    // is not created at all, so a lookup by its object name gives null.
    ExportDialog plain({"jpg"}, {}, nullptr, &store);
    EXPECT_EQ(plain.size(), QSize(540, 390));
    EXPECT_EQ(plain.findChild<QLabel*>("exportWarnings"), nullptr);
    ExportDialog warned({"jpg"}, {"A", "B"}, nullptr, &store);
    EXPECT_EQ(warned.size(), QSize(540, 440));
    ASSERT_NE(warned.findChild<QLabel*>("exportWarnings"), nullptr);
    EXPECT_EQ(warned.findChild<QLabel*>("exportWarnings")->text(), "待核对：A\nB");
}

TEST_F(ExportDialogsTest, MergeNoteFollowsBothDocumentsWhileTheSwitchKeepsItsState)
{
    ExportDialog dialog({"docx"}, {}, nullptr, &store, nullptr, ExportOptions{true, ExportOptions::default_templates()});
    EXPECT_EQ(dialog.document_note->text(), "两项 Word 将合并，使用简要说明命名规则。");
    QCheckBox* layout = dialog.checks[2].second;
    // The click is aimed 8 pixels from the left edge, on the tick box. The default target is the
    // centre of the widget, which in a stretched check box can lie beyond the label, where a click
    // does not toggle it.
    QTest::mouseClick(layout, Qt::LeftButton, {}, QPoint(8, layout->height() / 2));
    EXPECT_FALSE(layout->isChecked());
    EXPECT_EQ(dialog.document_note->text(), "按勾选的内容分别输出，不自动增加其他项目。");
    // The note depends on the switch and on both documents being ticked, but unticking one leaves
    // the switch alone. Ticking the layout again therefore brings the merge note back without
    // another click.
    EXPECT_TRUE(dialog.current_options().merge_documents);  // the raw switch
    layout->setChecked(true);
    EXPECT_EQ(dialog.document_note->text(), "两项 Word 将合并，使用简要说明命名规则。");
    dialog.merge->setChecked(false);
    EXPECT_EQ(dialog.document_note->text(), "按勾选的内容分别输出，不自动增加其他项目。");

    dialog.notify("提示");
    EXPECT_FALSE(dialog.message->isHidden());
    dialog.notify("");
    EXPECT_TRUE(dialog.message->isHidden());
}

TEST_F(ExportDialogsTest, AcceptanceRefusesWithOneMessageAndStoresNothing)
{
    testing::TempDir folder;
    testing::write_text(folder / "note.txt", "x");
    testing::write_text(folder / "外观专利申请图-产品名称.ZIP", "taken");  // the plan numbers on, no refusal
    store.setValue(DESTINATION_KEY, "/earlier");
    ExportOptions bad_field;
    bad_field.templates["zip"] = "a{date";
    // A zip alone is refused like an empty choice, because an archive needs something to hold.
    // /proc stands for a folder that exists but in which no file can be created, even by root.
    const struct {
        const char* name;
        std::set<std::string> keys;
        std::string path;
        ExportOptions options;
        const char* message;
    } refusals[] = {
        {"nothing", {}, folder.path(), {}, "请至少勾选图片、简要说明或图片排布中的一项。"},
        {"zip_only", {"zip"}, folder.path(), {}, "请至少勾选图片、简要说明或图片排布中的一项。"},
        {"missing_folder", {"jpg"}, folder / "gone", {}, "导出位置不存在或不可用，请更改位置。"},
        {"a_file", {"jpg"}, folder / "note.txt", {}, "导出位置不存在或不可用，请更改位置。"},
        {"unwritable", {"jpg"}, "/proc", {}, "无法写入此导出位置，请选择有写入权限的文件夹。"},
        {"bad_template", {"jpg", "zip"}, folder.path(), bad_field,
         "命名模板无效：仅支持 {product_name}、{project_name}、{date}，请检查花括号。"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ExportDialog dialog({}, {}, nullptr, &store, nullptr, refusal.options);
        // The boxes are set one by one because the dialog would otherwise start from its outputs
        // and the stored zip choice.
        for (const auto& [key, box] : dialog.checks)
            box->setChecked(refusal.keys.count(key) > 0);
        dialog.path->setText(QString::fromStdString(refusal.path));
        QTest::mouseClick(dialog.confirm_button, Qt::LeftButton);
        // A dialog that was never finished also reports Rejected, so this line alone does not show
        // a refusal. The message and the empty outputs and destination below complete the check.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.message->text(), refusal.message);
        EXPECT_TRUE(dialog.outputs.empty());
        EXPECT_EQ(dialog.destination, "");
    }
    EXPECT_EQ(store.value(DESTINATION_KEY).toString(), "/earlier");
    EXPECT_FALSE(store.contains(MERGE_KEY));
    EXPECT_FALSE(store.contains(ZIP_KEY));
    // Same two entries as at the start: a refused acceptance leaves neither a probe file nor an
    // export folder behind.
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"note.txt", "外观专利申请图-产品名称.ZIP"}));
    EXPECT_THROW(writable_destination("   "), UserError);
    // Called directly, the function words a missing folder differently from the dialog's message
    // for the same case, so the two sentences have to be kept up separately.
    EXPECT_EQ(testing::user_error_of([&] { writable_destination(QString::fromStdString((folder / "gone").string())); }),
              "导出位置不存在或不是文件夹，请更改位置。");
}

TEST_F(ExportDialogsTest, AcceptanceResolvesTheFolderAndRemembersTheChoices)
{
    testing::TempDir folder;
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    store.setValue(DESTINATION_KEY, "/earlier");

    ExportDialog kept({"jpg"}, {}, nullptr, &store);
    // With the box off the acceptance still succeeds, but the destination key is left alone: the
    // earlier path is neither overwritten nor cleared.
    kept.remember->setChecked(false);
    kept.path->setText(QString::fromStdString((folder / "real").string()));
    kept.accept();
    EXPECT_EQ(kept.result(), QDialog::Accepted);
    EXPECT_EQ(store.value(DESTINATION_KEY).toString(), "/earlier");  // not remembered, not removed

    ExportDialog dialog({"jpg", "docx", "zip"}, {}, nullptr, &store);
    for (const auto& [key, box] : dialog.checks)
        box->setChecked(key == "brief" || key == "zip");
    dialog.merge->setChecked(false);
    // The path goes in through a symbolic link and with a space at each end. Acceptance trims the
    // text and resolves the link, so what is kept is the real folder.
    dialog.path->setText(" " + QString::fromStdString((folder / "link").string()) + " ");
    QTest::mouseClick(dialog.confirm_button, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.outputs, (std::vector<std::string>{"brief", "zip"}));
    // The expected path is made canonical too, since the temporary folder may itself be reached
    // through a link.
    const QString resolved = QString::fromStdString(fs::canonical(folder / "real").string());
    EXPECT_EQ(dialog.destination, resolved);
    EXPECT_FALSE(dialog.export_options.merge_documents);
    EXPECT_EQ(store.value(DESTINATION_KEY).toString(), resolved);
    EXPECT_FALSE(stored_flag(store.value(MERGE_KEY)));
    EXPECT_TRUE(stored_flag(store.value(ZIP_KEY)));
    EXPECT_TRUE(fs::is_empty(folder / "real"));  // the probe is gone
}

// Qt's folder dialog reads a name that is not UTF-8 (a GBK name) with U+FFFD in place of each byte. The line shows
// that reading; the folder itself is the one accepted and remembered, its bytes whole, and the next dialog finds
// it again. No folder named with U+FFFD is made.
TEST_F(ExportDialogsTest, AFolderNamedInGbkIsShownReadableAndKeptWhole)
{
    testing::TempDir folder;
    const fs::path gbk = folder / "\xB5\xBC\xB3\xF6";  // "导出"
    fs::create_directory(gbk);
    // None of the bytes B5, BC, B3 and F6 can start a valid UTF-8 character, so each is shown as
    // one U+FFFD, four in all.
    const QString readable = QString::fromStdString(fs::canonical(folder.path()).string()) + "/\uFFFD\uFFFD\uFFFD\uFFFD";

    ExportDialog dialog({"jpg"}, {}, nullptr, &store);
    // The handler has to be registered first, because choose_destination() does not return until
    // its chooser is closed.
    testing::on_next_modal<QFileDialog>([&](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(folder.path().string()));
        chooser->selectFile(QFile::decodeName("\xB5\xBC\xB3\xF6"));
        // QFileDialog makes done() protected while QDialog keeps it public, hence the cast. The
        // call is virtual and still reaches the file dialog.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);  // as the desktop's dialog answers
    });
    ASSERT_TRUE(dialog.choose_destination());
    EXPECT_EQ(dialog.path->text(), readable);
    EXPECT_NO_THROW(dialog.name_plan());
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << dialog.message->text().toStdString();
    // The destination is text that stands for the raw bytes, so it is turned back into a path
    // before it is compared with the folder on disk.
    EXPECT_EQ(platform::text_path(dialog.destination.toStdString()), fs::canonical(gbk));
    EXPECT_EQ(store.value(DESTINATION_KEY).toString(), dialog.destination);

    ExportDialog again({"jpg"}, {}, nullptr, &store);
    EXPECT_EQ(again.path->text(), readable);
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted) << again.message->text().toStdString();
    EXPECT_EQ(again.destination, dialog.destination);

    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{gbk.filename().string()});
    EXPECT_TRUE(fs::is_empty(gbk));  // the probe is gone
}

TEST_F(ExportDialogsTest, AFailedStoreIsSetBackAndTheDialogStaysOpen)
{
    testing::TempDir folder;
    std::unique_ptr<QSettings> broken = broken_store();
    broken->setValue(ZIP_KEY, "false");
    ExportDialog dialog({"jpg", "zip"}, {}, nullptr, broken.get());
    dialog.path->setText(QString::fromStdString(folder.path().string()));
    // Ticked against the stored "false", so that acceptance has a changed zip choice to write and
    // then to take back.
    dialog.checks[3].second->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.message->text(), "无法保存默认位置，可取消记住位置后继续。");
    EXPECT_EQ(broken->value(DESTINATION_KEY).toString(), "");  // the empty earlier text is written back

    // Remembering was on, so the first attempt stopped at the destination. With it off the next
    // attempt gets as far as the export options, which fail in the same store and give their own
    // message.
    dialog.remember->setChecked(false);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.message->text(), "无法保存导出选项，请检查权限。");
    EXPECT_FALSE(broken->contains(MERGE_KEY));  // never stored: removed again
    // The attempt would have stored the ticked box; the earlier "false" is back instead.
    EXPECT_EQ(broken->value(ZIP_KEY).toString(), "false");
    EXPECT_TRUE(dialog.outputs.empty());
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// ---- unified canvas panel ----------------------------------------------------------------------------------

TEST_F(ExportDialogsTest, CanvasPanelReadsTheStoredPreferenceWithoutWritingIt)
{
    const QString NOTICE = "已保存的画布设置无效，已恢复10×10 cm并关闭统一画布，请核对后启用。";
    // Stored null, 0 and an empty list count as nothing saved and give the defaults silently.
    // Broken JSON, a filled list, a width of 30, a number for the switch and a value that is not
    // text give the defaults with the notice. In the partial case the text "12" is read as 12.0,
    // the unknown dpi is dropped and missing entries take their defaults.
    const struct {
        const char* name;
        QVariant stored;
        bool notice;
        model::Json expected;
    } cases[] = {
        {"absent", QVariant(), false, model::canvas_defaults()},
        {"null", "null", false, model::canvas_defaults()},
        {"zero", "0", false, model::canvas_defaults()},
        {"empty_list", "[]", false, model::canvas_defaults()},
        {"not_json", "{width", true, model::canvas_defaults()},
        {"list", "[1]", true, model::canvas_defaults()},
        {"too_wide", R"({"width_cm": 30})", true, model::canvas_defaults()},
        {"number_switch", R"({"enabled": 1})", true, model::canvas_defaults()},
        {"not_text", QStringList{"a", "b"}, true, model::canvas_defaults()},
        {"partial", R"({"enabled": true, "width_cm": "12", "color": "#ABCDEF", "dpi": 3})", false,
         model::clean_canvas({{"enabled", true}, {"width_cm", 12.0}, {"color", "#ABCDEF"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.clear();
        if (c.stored.isValid())
            store.setValue(CANVAS_KEY, c.stored);
        CanvasPanel panel(nullptr, &store);
        EXPECT_EQ(panel.last_valid, c.expected);
        EXPECT_EQ(panel.message->text(), c.notice ? NOTICE : QString());
        EXPECT_EQ(panel.enabled->isChecked(), c.expected["enabled"].get<bool>());
        EXPECT_EQ(panel.choose->text(), "选择颜色 " + QString::fromStdString(c.expected["color"]));
        // For the absent case this compares two invalid variants, which shows that opening the
        // panel did not create the key.
        EXPECT_EQ(store.value(CANVAS_KEY), c.stored);  // never written back
    }
}

TEST_F(ExportDialogsTest, CanvasPanelKeepsTheLastValidCanvas)
{
    CanvasPanel panel(nullptr, &store);
    EXPECT_DOUBLE_EQ(panel.width_cm->value(), 10.0);
    EXPECT_EQ(panel.background->currentText(), "自动匹配");
    // With the switch off every canvas control is locked, the colour button included.
    for (QWidget* control : std::initializer_list<QWidget*>{panel.width_cm, panel.height_cm, panel.margin_mm,
                                                            panel.background, panel.choose})
        EXPECT_FALSE(control->isEnabled());
    int changes = 0;
    QObject::connect(&panel, &CanvasPanel::changed, [&] { ++changes; });
    QTest::mouseClick(panel.enabled, Qt::LeftButton, {}, QPoint(8, panel.enabled->height() / 2));
    ASSERT_TRUE(panel.enabled->isChecked());
    EXPECT_TRUE(panel.width_cm->isEnabled());
    EXPECT_FALSE(panel.choose->isEnabled());  // only for a custom colour
    panel.background->setCurrentIndex(2);
    EXPECT_TRUE(panel.choose->isEnabled());
    EXPECT_EQ(panel.last_valid["background"], "custom");

    panel.width_cm->setValue(1);
    panel.height_cm->setValue(1);
    // A side of 1 cm with the default 5 mm margin is refused: twice 5 mm is not under 10 × 1 cm.
    EXPECT_EQ(panel.last_valid["height_cm"], 10.0);
    EXPECT_EQ(panel.message->text(), "画布最小边距无效：四周边距不能占满画布，请减小边距或增大画布尺寸。");
    EXPECT_EQ(testing::user_error_of([&] { panel.value(); }),
              "画布最小边距无效：四周边距不能占满画布，请减小边距或增大画布尺寸。");
    // The four are the switch, the background, the width and the height. The last two were
    // refused, yet a listener still hears of them and can react to the message.
    EXPECT_EQ(changes, 4);  // every edit, refused or not

    // Typed but not committed text counts when the canvas is read.
    panel.margin_mm->findChild<QLineEdit*>()->setText("4.99 mm");
    // Twice 4.99 mm is 9.98 mm, just under the 10 mm side, so the 1 × 1 cm canvas refused before
    // is now valid. Its width of 1 is what the later checks expect.
    EXPECT_EQ(panel.value()["margin_mm"], 4.99);
    EXPECT_EQ(panel.last_valid["margin_mm"], 4.99);
    EXPECT_EQ(panel.message->text(), "");

    panel.margin_mm->setValue(6);
    // Twice 6 mm is 12 mm, more than the 10 mm side. Switching off must not leave a refused number
    // in a control, so the margin returns to 4.99.
    panel.enabled->setChecked(false);  // the refused 6 mm gives way to the last valid canvas
    EXPECT_DOUBLE_EQ(panel.margin_mm->value(), 4.99);
    panel.width_cm->findChild<QLineEdit*>()->setText("7 cm");
    model::Json off = panel.value();  // the switch off: the controls are not read
    EXPECT_EQ(off["enabled"], false);
    // The typed 7 cm is ignored while the switch is off, and the width stays at the last valid 1
    // cm.
    EXPECT_EQ(off["width_cm"], 1.0);
    EXPECT_EQ(model::json_loads(store.value(CANVAS_KEY).toString().toStdString()), off);
    CanvasPanel reopened(nullptr, &store);  // the next start reads the stored canvas back
    EXPECT_EQ(reopened.last_valid, off);

    // A picked colour is kept in lower case; a cancelled chooser changes nothing.
    panel.enabled->setChecked(true);
    // The steps in between also count as changes, so the picker is measured from here: one more
    // for a picked colour, none for a cancelled chooser.
    const int before = changes;
    testing::on_next_modal<QColorDialog>([](QColorDialog* chooser) {
        chooser->setCurrentColor(QColor("#AB12CD"));
        chooser->accept();
    });
    QTest::mouseClick(panel.choose, Qt::LeftButton);
    EXPECT_EQ(panel.choose->text(), "选择颜色 #ab12cd");
    EXPECT_EQ(panel.last_valid["color"], "#ab12cd");
    EXPECT_EQ(changes, before + 1);
    testing::on_next_modal<QColorDialog>([](QColorDialog* chooser) { chooser->reject(); });
    QTest::mouseClick(panel.choose, Qt::LeftButton);
    EXPECT_EQ(panel.last_valid["color"], "#ab12cd");
    EXPECT_EQ(changes, before + 1);

    std::unique_ptr<QSettings> broken = broken_store();
    CanvasPanel failing(nullptr, broken.get());
    failing.enabled->setChecked(true);
    EXPECT_EQ(failing.message->text(), "无法保存画布偏好；本次设置仍可使用。");
    // A failed save costs only the memory of the setting: the panel reports it but keeps the new
    // canvas for this run.
    EXPECT_TRUE(failing.last_valid["enabled"].get<bool>());  // still in force
}

}  // namespace
}  // namespace korvex::output
