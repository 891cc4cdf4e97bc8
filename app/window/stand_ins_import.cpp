/*
 * Reads the layer and layout names out of a text DXF and turns them into the choices of an import
 * dialog. cad_info refuses DWG, scans the file, stashes a copy in the project and returns a JSON
 * record, whose "layouts" and "layers" entries are the ones CadImportDialog reads. import_cad ends
 * in an exception on every call, so no views come from here yet. The converter lookup stands
 * apart: it shares only the settings with later runs and does not touch the record.
 */
#include "app/window/stand_ins_import.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/shell/program_identity.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/standard_views.h"
#include "app/window/main_window.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace korvex::window {

// ---- CAD (stand-ins until the CAD reader, renderer and converters are built) --------------------------------------
namespace {

// The names under code 2 of the LAYER table entries and under code 1 of the LAYOUT objects of a text DXF.
void scan_dxf(const fs::path& path, std::vector<std::string>& layers, std::vector<std::string>& layouts,
              const Cancel& cancel)
{
    // Binary mode leaves line endings untouched on each platform, so a CRLF file keeps its '\r',
    // which clean() strips.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw_os_error("读取文件", path, errno);
    auto clean = [](std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Bytes that are not valid UTF-8 become the replacement character here, so a name in
        // another encoding is altered, not refused.
        return QString::fromUtf8(line.data(), qsizetype(line.size())).toStdString();  // stored text stays UTF-8
    };
    std::string code, value, entity;
    long long pairs = 0;
    // A text DXF alternates a group code line with a value line. An unpaired code line at the end
    // stops the loop uncounted.
    while (std::getline(in, code) && std::getline(in, value)) {
        // Cancel is polled once per 100000 pairs to keep the loop fast; a shorter file runs
        // through without asking.
        if (++pairs % 100000 == 0 && cancel())
            throw Interrupted("已取消CAD检查");
        const std::string c = clean(code), v = clean(value);
        // Group codes may be padded on the left, so "  2" has to compare equal to "2". Values keep
        // their leading blanks.
        const std::size_t start = c.find_first_not_of(' ');
        const std::string key = start == std::string::npos ? "" : c.substr(start);
        // Code 0 opens a new entity, and its name governs the pairs up to the next code 0. The
        // pairs 0/LAYER, 2/Walls add "Walls"; the same 2/Walls after 0/LINE is ignored.
        if (key == "0") {
            entity = v;
        } else if (entity == "LAYER" && key == "2" && !v.empty()
                   && std::find(layers.begin(), layers.end(), v) == layers.end()) {
            layers.push_back(v);
        } else if (entity == "LAYOUT" && key == "1" && !v.empty()
                   && std::find(layouts.begin(), layouts.end(), v) == layouts.end()) {
            layouts.push_back(v);
        }
    }
    // Only a file without a single complete pair is refused. One with pairs but no layers or
    // layouts passes with empty lists.
    if (pairs == 0)
        throw UserError("CAD文件无法读取：" + path.filename().string());
}

}  // namespace

// The order matters: the suffix check and the scan come before stash(), so a refused, unreadable
// or cancelled file throws before any copy is asked for.
model::Json cad_info(const model::Project& project, const fs::path& path, const std::optional<std::string>&,
                     const Progress& progress, const Cancel& cancel)
{
    std::string suffix = path.extension().string();
    // The unsigned char parameter is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (suffix == ".dwg")
        throw UserError("DWG转换尚未提供，请先在CAD软件中另存为DXF后导入。");
    progress(0, 0, "检查CAD图层");
    std::vector<std::string> layers, layouts;
    scan_dxf(path, layers, layouts, cancel);
    // Keeps "layouts" from being empty, so the dialog has an entry to offer; "Model" is also the
    // one it preselects.
    if (layouts.empty())
        layouts.push_back("Model");
    const std::string copy = project.stash(path);
    model::Json info = model::Json::object();
    info["layouts"] = layouts;
    info["layers"] = model::Json::array();
    for (const std::string& name : layers)
        info["layers"].push_back({{"name", name}});
    info["units"] = "";
    info["warnings"] = model::Json::array();
    // "path" is what stash() returned, while "original" remains the absolute path of the user's
    // own file.
    info["_prepared"] = {{"kind", "dxf"}, {"path", copy}, {"original", fs::absolute(path).string()}};
    info["original"] = fs::absolute(path).string();
    info["source_name"] = path.filename().string();
    info["conversion_warnings"] = model::Json::array();
    progress(1, 1, "CAD检查完成");
    return info;
}

std::vector<model::View> import_cad(const model::Project&, const model::Json&, const std::string&,
                                    const std::vector<std::string>&, bool, const Progress&, const std::string&,
                                    const Cancel& cancel)
{
    // Cancellation is tested first, so a cancelled run is reported as cancelled and not as an
    // unavailable feature.
    if (cancel())
        throw Interrupted("已取消导入");
    throw UserError("CAD矢量出图尚未提供，请先将图纸另存为PDF后导入。");
}

std::optional<std::string> ensure_converter_ui(QWidget* parent)
{
    QSettings settings(QString::fromLatin1(shell::SETTINGS_ORGANIZATION), "CAD");
    const QString stored = settings.value("oda_converter").toString();
    // The stored path is tested on every call, since the program may have been moved or removed. A
    // stale entry falls through to the search and stays stored until a new pick replaces it.
    if (!stored.isEmpty() && QFileInfo(stored).isExecutable())
        return stored.toStdString();
    // A converter found this way is not stored, so the search is repeated on the next call.
    const QString found = QStandardPaths::findExecutable("ODAFileConverter");
    if (!found.isEmpty())
        return found.toStdString();

    QMessageBox box(QMessageBox::Warning, "DWG转换器设置",
                    "未找到可用的DWG转换器。可选择已安装的转换器，或先在CAD软件中将图纸另存为DXF后导入。",
                    QMessageBox::NoButton, parent);
    QPushButton* pick = box.addButton("选择已安装的转换器", QMessageBox::AcceptRole);
    box.addButton("取消", QMessageBox::RejectRole);
    box.exec();
    // Compares with the pick button instead of the cancel button, so closing the box in another
    // way also counts as cancelling.
    if (box.clickedButton() != pick)
        return std::nullopt;
    const QString chosen = QFileDialog::getOpenFileName(parent, "选择DWG转换器");
    // A cancelled file dialog gives an empty string. That and a file that cannot be executed both
    // end without a value and leave the settings as they were.
    if (chosen.isEmpty() || !QFileInfo(chosen).isExecutable())
        return std::nullopt;
    settings.setValue("oda_converter", chosen);
    settings.sync();
    return chosen.toStdString();
}

CadImportDialog::CadImportDialog(const model::Json& info, const std::function<QComboBox*()>& width_combo,
                                 QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("CAD 布局、图层与线宽");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout_combo = new QComboBox(this);
    if (info.contains("layouts") && info["layouts"].is_array())
        for (const model::Json& name : info["layouts"])
            if (name.is_string())
                layout_combo->addItem(QString::fromStdString(name.get<std::string>()));
    // findText gives -1 when there is no "Model"; the combo then stays on its first layout.
    if (const int model_index = layout_combo->findText("Model"); model_index >= 0)
        layout_combo->setCurrentIndex(model_index);
    form->addRow("布局", layout_combo);
    line_width = width_combo();
    // The factory may build the combo without a parent; from here the dialog owns and deletes it.
    line_width->setParent(this);
    form->addRow("线宽", line_width);
    layout->addLayout(form);
    layout->addWidget(new QLabel("图层（取消勾选即隐藏）", this));
    layers = new QListWidget(this);
    if (info.contains("layers") && info["layers"].is_array()) {
        for (const model::Json& layer : info["layers"]) {
            // A layer may be an object with a "name", as cad_info writes it, or a bare string.
            // Entries that give no string are skipped.
            const model::Json name = layer.is_object() && layer.contains("name") ? layer["name"] : layer;
            if (!name.is_string())
                continue;
            auto* item = new QListWidgetItem(QString::fromStdString(name.get<std::string>()), layers);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The state must be set explicitly: the checkable flag alone draws no box until the
            // item has a check state.
            item->setCheckState(Qt::Checked);
        }
    }
    layout->addWidget(layers);
    dim = new QCheckBox("清理明确的 DIMENSION 尺寸对象", this);
    layout->addWidget(dim);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("导入");
    buttons->button(QDialogButtonBox::Cancel)->setText("取消");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The dialog is created on the heap and does not delete itself on closing: the parent owns it, or
// the caller when parent is null.
CadImportDialog* cad_import_dialog(const model::Json& info, QWidget* parent)
{
    return new CadImportDialog(info, cad_width_combo, parent);
}

}  // namespace korvex::window
