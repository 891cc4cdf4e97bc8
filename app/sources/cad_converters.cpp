// Finding the DWG converter program, and asking the user for one when there is none.
#include "app/sources/cad.h"

#include "app/shell/external_links.h"
#include "app/shell/program_identity.h"
#include "app/sources/dwg_bundle.h"
#include "platform/errors.h"
#include "platform/qpath_text.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// An unset variable and an empty one both come back as "", so callers test for emptiness only.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Every converter program anywhere below `folder`, by path in descending order.
std::vector<std::string> installations(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return {};
    // The error code keeps the walk free of exceptions: an unreadable folder is skipped, and any
    // other error ends the walk with the programs found so far.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Compared without regard to case, because the spelling on disk may vary. Folders are not
        // filtered out here; find_converter tests for a regular file.
        const std::string name = folded(it->path().filename().string());
        if (name == "odafileconverter.exe" || name == "odafileconverter")
            found.push_back(it->path());
    }
    // Paths are compared part by part with "greater", which puts the highest name first: a folder
    // "Converter 25.3" comes before "Converter 24.12". The comparison is by text, not by version
    // number.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const fs::path& x, const fs::path& y) {
                                                return folded(x.string()) > folded(y.string());
                                            });
    });
    std::vector<std::string> out;
    for (const fs::path& path : found)
        out.push_back(path.string());
    return out;
}

}  // namespace

std::optional<std::string> find_converter(const std::optional<std::string>& configured)
{
    // The order of this list is the order of preference. Empty entries may stay in it, as the last
    // loop skips them.
    std::vector<std::string> candidates{configured.value_or(""), environment("QUORVANE_ODA"),
                                        QStandardPaths::findExecutable("ODAFileConverter").toStdString()};
    for (const char* base_name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        const std::string base = environment(base_name);
        // With an empty base the folder would be the relative path "ODA", and the search would run
        // in the current directory.
        if (base.empty())
            continue;
        for (const fs::path& sub : {fs::path("ODA"), fs::path("Open Design Alliance"), fs::path("Programs") / "ODA"}) {
            const std::vector<std::string> found = installations(fs::path(base) / sub);
            candidates.insert(candidates.end(), found.begin(), found.end());
        }
    }
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        // A remembered program that has since been removed fails this test, and the next candidate
        // gets its turn.
        if (!candidate.empty() && fs::is_regular_file(candidate, ec))
            return fs::weakly_canonical(fs::absolute(candidate)).string();
    }
    return std::nullopt;
}

std::optional<std::string> ensure_converter_ui(QWidget* parent)
{
    try {
        // A bundled converter ends the search at once; neither the settings nor an installed
        // program is looked at.
        if (const std::optional<fs::path> builtin = bundled_converter())
            return builtin->string();
    } catch (const UserError& error) {
        // A UserError from the bundle is shown and ends the import instead of falling back to an
        // installed converter, so the user learns of the problem with the bundle.
        QMessageBox::warning(parent, "DWG组件检查", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    QSettings settings(QString::fromLatin1(shell::SETTINGS_ORGANIZATION), "CAD");
    // The setting holds a path text, so that a program under a name that is not UTF-8 is found again.
    if (std::optional<std::string> found =
            find_converter(platform::qtext_path(settings.value("oda_converter", "").toString()).native()))
        return found;

    QMessageBox box(QMessageBox::Warning, "DWG转换器设置", "此目录缺少内置DWG组件，请重新完整解压0.28安装包。",
                    QMessageBox::NoButton, parent);
    box.setInformativeText("如果本机已有独立安装的ODA转换器，也可以临时选择它。完整的0.28离线包不需要另装ODA。");
    QPushButton* pick = box.addButton("选择已安装的转换器", QMessageBox::AcceptRole);
    QPushButton* download = box.addButton("打开官方下载页", QMessageBox::ActionRole);
    box.addButton("取消", QMessageBox::RejectRole);
    box.exec();
    // Opening the page ends this import. The user starts it again after installing, and
    // find_converter then looks for the new program.
    if (box.clickedButton() == download) {
        shell::open_external_url(QString::fromUtf8(ODA_URL.data(), qsizetype(ODA_URL.size())));
        return std::nullopt;
    }
    // Covers the cancel button as well as closing the box with Escape or the window frame.
    if (box.clickedButton() != pick)
        return std::nullopt;
    // Linux builds of the converter have no ".exe".
    const QString chosen = QFileDialog::getOpenFileName(parent, "选择 ODAFileConverter.exe", QString(),
                                                        "ODA转换器 (ODAFileConverter ODAFileConverter.exe);;应用程序 (*)");
    if (chosen.isEmpty())
        return std::nullopt;
    // The same text form is stored and converted back for the return value, so this import and the
    // next one, which reads the setting, get the same path.
    const QString program = platform::chosen_path(chosen);
    settings.setValue("oda_converter", program);
    // Written out at once, so the choice survives even if the import that follows ends the
    // program.
    settings.sync();
    // Nothing here checks what was picked; prepare_cad refuses a path that is not a regular file.
    return platform::qtext_path(program).native();
}

}  // namespace korvex::sources
