/*
 * Checks the export naming rules without any window, from a single name up to the full plan for an
 * export. A template is rendered with the values of a naming context and the result is validated
 * as a file name. The plan does this for the folder, both documents and the archive, then looks
 * for clashes among them and for names already taken in the destination. Refusals are compared as
 * whole sentences, and user_error_of gives "ok" when nothing was refused.
 */
#include "app/output/export_naming.h"

#include "app/model/project.h"
#include "app/model/view.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvex::output {
namespace {

namespace fs = std::filesystem;
using testing::user_error_of;

const std::string EMPTY = "文件名不能为空。";
const std::string CHARACTER = "名称不能含路径、Windows 非法字符或首尾空格、末尾句点。";
const std::string DEVICE = "名称不能使用 Windows 保留设备名。";
const std::string LONG = "名称过长，请缩短命名模板或产品名称。";
// Given when the braces parse but the field is not one of the three, or carries a format or
// conversion. The sentence in BRACES covers text that does not parse and a field the context has
// no value for.
const std::string FIELD = "命名模板仅支持 {product_name}、{project_name}、{date}。";
const std::string BRACES = "命名模板无效：仅支持 {product_name}、{project_name}、{date}，请检查花括号。";
const std::string CONFLICT = "导出文件名发生冲突（不区分大小写），请调整命名模板。";
const std::string FOLDER_ZIP = "导出文件夹与 ZIP 文件名冲突。";

// Counts units, not bytes: one Chinese character is three bytes in UTF-8, so the length limits can
// be tested per character. A count of zero gives the empty text.
std::string repeat(const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

TEST(ExportNaming, OutputChoices)
{
    // "docx" stands for both documents, unknown outputs such as "pdf" are dropped, and repeats
    // collapse because the result is a set.
    EXPECT_EQ(output_choices({"docx"}), (std::set<std::string>{"brief", "layout"}));
    EXPECT_EQ(output_choices({"jpg", "pdf", "zip"}), (std::set<std::string>{"jpg", "zip"}));
    EXPECT_EQ(output_choices({}), std::set<std::string>{});
    EXPECT_EQ(output_choices({"layout", "docx", "layout"}), (std::set<std::string>{"brief", "layout"}));
}

// The device check ignores case and looks at the part before the first dot, without trailing
// spaces: "nul.tar.gz" gives "nul" and "Con .docx" gives "Con". A superscript digit counts like a
// plain one, COM0 is no device, and "a.con" passes because only its ending matches.
TEST(ExportNaming, NameRules)
{
    struct Row {
        std::string name;
        // The sentence shown to the user, or "ok" for an accepted name.
        std::string expected;
    };
    // The limit is 180 UTF-16 units, not bytes or characters: 180 Chinese characters pass, and an
    // emoji takes two units, so 178 letters plus one make 180 and pass while 179 plus one make 181
    // and fail. A leading ideographic space is allowed before other text, but a name made only of
    // it is empty.
    const Row rows[] = {
        {"", EMPTY},
        {"   ", EMPTY},
        {"\u3000", EMPTY},
        {".", EMPTY},
        {"..", EMPTY},
        {"a.", CHARACTER},
        {" a", CHARACTER},
        {"a ", CHARACTER},
        {"a/b", CHARACTER},
        {"a:b", CHARACTER},
        {"a\tb", CHARACTER},
        {"a\"b", CHARACTER},
        {"\u3000椅子", "ok"},
        {"con.docx", DEVICE},
        {"Con .docx", DEVICE},
        {"nul.tar.gz", DEVICE},
        {"CONIN$", DEVICE},
        {"COM¹.zip", DEVICE},
        {"lpt9", DEVICE},
        {"COM0", "ok"},
        {"CON1", "ok"},
        {"conference", "ok"},
        {"a.con", "ok"},
        {"AUXILIARY", "ok"},
        {repeat("a", 180), "ok"},
        {repeat("a", 181), LONG},
        {repeat("图", 180), "ok"},
        {repeat("a", 178) + "😀", "ok"},
        {repeat("a", 179) + "😀", LONG},
    };
    for (const Row& row : rows)
        EXPECT_EQ(user_error_of([&] { validate_name(row.name); }), row.expected) << row.name;
}

TEST(ExportNaming, Templates)
{
    const NamingContext context{{"product_name", "椅子"}, {"project_name", "项目"}, {"date", "20260101"}};
    struct Row {
        std::string text;
        std::string extension;
        std::string expected;  // the name, or the sentence
    };
    // Fields are case-sensitive, and the first problem from the left decides: "{size}{" is
    // reported for its field, not for the open brace. Doubled braces give literal ones and an
    // empty format is accepted. The extension is added unless the name already ends in it in any
    // case, so ".DOCX" stays and ".doc" becomes ".doc.docx". An empty template is refused even
    // with an extension.
    const Row rows[] = {
        {"{Product_Name}", "", FIELD},
        {"{}", "", FIELD},
        {"{0}", "", FIELD},
        {"{date:%Y}", "", FIELD},
        {"{date!r}", "", FIELD},
        {"{product_name", "", BRACES},
        {"x}", "", BRACES},
        {"{date!}", "", BRACES},
        {"{product_name}{", "", BRACES},
        {"{size}{", "", FIELD},
        {"{{a}}", "", "{a}"},
        {"{date:}", "", "20260101"},
        {"{product_name}-{project_name}-{date}", "", "椅子-项目-20260101"},
        {"", ".docx", EMPTY},
        {"简要说明.DOCX", ".docx", "简要说明.DOCX"},
        {"简要说明.doc", ".docx", "简要说明.doc.docx"},
        {"外观专利申请图-{product_name}", ".zip", "外观专利申请图-椅子.zip"},
    };
    for (const Row& row : rows) {
        std::string got;
        try {
            got = render_name(row.text, context, row.extension);
        } catch (const UserError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, row.expected) << row.text;
    }
    EXPECT_EQ(user_error_of([&] { render_name(model::Json(3), context); }), "命名模板必须为文字。");
    // The finished name is validated, not just the template, so a slash that comes in through a
    // value is refused as well.
    EXPECT_EQ(user_error_of([&] { render_name("{product_name}", {{"product_name", "a/b"}}); }), CHARACTER);
    EXPECT_EQ(user_error_of([&] { render_name("{date}", {{"product_name", "a"}}); }), BRACES);
}

// views() returns pointers into the project's vector and add() returns a reference into it. A
// later add() may move the elements, so both hold only until then; call views() after the last
// add().
struct Fixture {
    model::Project project;
    std::vector<const model::View*> views() const
    {
        std::vector<const model::View*> list;
        for (const model::View& view : project.views)
            list.push_back(&view);
        return list;
    }
    model::View& add(std::string name, std::string group = "产品1", std::string source = "/tmp/a.png")
    {
        project.views.push_back(model::View{.image = "/tmp/a.png", .source = std::move(source), .name = std::move(name),
                                            .group = std::move(group)});
        return project.views.back();
    }
};

TEST(ExportNaming, ContextProductName)
{
    {
        Fixture f;  // a new single-design project follows the primary view's group
        f.add("左视图", "凳子");
        f.add("后视图", "凳子");
        // Added last, so taking the first view would give the wrong group. The spaces around the
        // group name are trimmed.
        f.add("主视图", "  桌子  ");
        EXPECT_EQ(f.project.design_state.value("mode", ""), "single");
        EXPECT_EQ(context_for(f.project, f.views()).at("product_name"), "桌子");
        EXPECT_EQ(context_for(f.project, f.views()).at("project_name"), "外观附图项目");
        // The date comes from the clock, so only its length is checked, eight digits as in
        // 20260101.
        EXPECT_EQ(context_for(f.project, f.views()).at("date").size(), 8u);
    }
    {
        Fixture f;  // no 主视图: the first view
        f.add("左视图");
        f.add("后视图", "其他");
        EXPECT_EQ(context_for(f.project, f.views()).at("product_name"), "产品1");
    }
    {
        Fixture f;
        // The cut is at 80 characters, not bytes: the expected text is 240 bytes long and ends on
        // a whole character.
        f.add("主视图", repeat("长", 100));
        EXPECT_EQ(context_for(f.project, f.views()).at("product_name"), repeat("长", 80));
    }
    {
        Fixture f;  // the user's own product name wins
        f.add("主视图", "桌子");
        f.project.brief["product_name"] = "茶几";
        EXPECT_EQ(context_for(f.project, f.views()).at("product_name"), "茶几");
    }
    {
        Fixture f;  // automatic naming off, empty name, empty group: the source file's stem
        f.project.brief_name_auto = false;
        // The stem is found in a path with a drive letter and backslashes on any platform: folders
        // and ".step" are dropped and 椅子 remains.
        f.add("主视图", "", "D:\\模型\\椅子.step");
        EXPECT_EQ(context_for(f.project, f.views()).at("product_name"), "椅子");
    }
    {
        Fixture f;
        f.project.brief_name_auto = false;
        // With no views there is no group and no source file either, so the fixed placeholder name
        // is used.
        EXPECT_EQ(context_for(f.project, std::vector<const model::View*>{}).at("product_name"), "未命名产品");
    }
}

TEST(ExportNaming, ImageNames)
{
    Fixture f;
    for (int i = 0; i < 100; ++i)
        f.add(i == 2 ? "左视图" : "视图" + std::to_string(i));
    // A view name with a character that is not allowed is changed, not refused: the slash becomes
    // an underscore, giving "06-a_b.jpg".
    f.project.views[5].name = "a/b";
    const std::vector<std::string> names = image_names(f.project, f.views());
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names[0], "01-视图0.jpg");
    EXPECT_EQ(names[2], "03-左视图.jpg");
    EXPECT_EQ(names[5], "06-a_b.jpg");
    EXPECT_EQ(names[11].substr(0, 3), "12-");
    // The number is the view's position plus one, padded to at least two digits. The hundredth
    // view simply gets three, not a shortened number.
    EXPECT_EQ(names[99].substr(0, 4), "100-");
}

TEST(ExportNaming, PlanDefaultsAndConflicts)
{
    const NamingContext context{{"product_name", "椅子"}, {"project_name", "项目"}, {"date", "20260101"}};
    EXPECT_EQ(plan_names(std::nullopt, context),
              (NamePlan{"外观专利申请图-椅子", "外观设计简要说明.docx", "外观设计图片或照片.docx", "外观专利申请图-椅子.zip"}));
    EXPECT_EQ(plan_names().folder, "外观专利申请图-产品名称");

    // Merged documents use only the brief's name, so an equal layout name does no harm. It clashes
    // only when both documents are written separately, and an unchosen layout is left out of the
    // comparison.
    ExportOptions same;
    same.templates["layout"] = "外观设计简要说明";
    same.merge_documents = false;
    EXPECT_EQ(user_error_of([&] { plan_names(same, context); }), CONFLICT);
    same.merge_documents = true;
    EXPECT_EQ(user_error_of([&] { plan_names(same, context); }), "ok");
    same.merge_documents = false;
    EXPECT_EQ(user_error_of([&] { plan_names(same, context, {}, std::vector<std::string>{"jpg", "brief"}); }), "ok");

    ExportOptions folded;  // images and documents compared by case folding: ß and SS are equal
    folded.templates["brief"] = "STRASSE";
    folded.templates["layout"] = "straße";
    folded.merge_documents = false;
    EXPECT_EQ(user_error_of([&] { plan_names(folded, context); }), CONFLICT);
    EXPECT_EQ(user_error_of([&] { plan_names(folded, context, {}, std::vector<std::string>{"brief", "jpg"}); }),
              "ok");
    // The document gets ".docx" appended and becomes "01-主视图.JPG.docx", which equals the given
    // image name once case is ignored.
    folded.templates["layout"] = "01-主视图.JPG";  // an image name counts too
    EXPECT_EQ(user_error_of([&] { plan_names(folded, context, {}, std::nullopt, {"01-主视图.jpg.docx"}); }),
              CONFLICT);

    ExportOptions zip_folder;
    // The folder is used as written while the archive gets its extension, so both end up as
    // "X.zip". With only images chosen no archive is written and the same templates pass.
    zip_folder.templates["folder"] = "X.zip";
    zip_folder.templates["zip"] = "X";
    EXPECT_EQ(user_error_of([&] { plan_names(zip_folder, context); }), FOLDER_ZIP);
    EXPECT_EQ(user_error_of([&] { plan_names(zip_folder, context, {}, std::vector<std::string>{"jpg"}); }), "ok");

    ExportOptions broken;  // the first template in order decides
    broken.templates["zip"] = "{";
    // Set after the zip template but checked before it, so the slash is reported and not the open
    // brace.
    broken.templates["brief"] = "a/b";
    EXPECT_EQ(user_error_of([&] { plan_names(broken, context); }), CHARACTER);
}

TEST(ExportNaming, PlanNumbersTakenNames)
{
    testing::TempDir destination;
    const NamingContext context{{"product_name", "椅子"}, {"project_name", "p"}, {"date", "20260101"}};
    // A destination that does not exist has no taken names: the plan keeps the plain name and does
    // not fail.
    EXPECT_EQ(plan_names(std::nullopt, context, destination / "missing").folder, "外观专利申请图-椅子");

    fs::create_directory(destination / "外观专利申请图-椅子");
    NamePlan plan = plan_names(std::nullopt, context, destination.path());
    EXPECT_EQ(plan.folder, "外观专利申请图-椅子-2");
    // The folder and the archive share one number, so the archive becomes -2 although only the
    // folder's name was taken.
    EXPECT_EQ(plan.zip, "外观专利申请图-椅子-2.zip");

    // The folder name with -2 is free, but its archive is taken in another case, so both move on
    // to -3.
    std::ofstream(destination / "外观专利申请图-椅子-2.ZIP") << "x";
    EXPECT_EQ(plan_names(std::nullopt, context, destination.path()).folder, "外观专利申请图-椅子-3");
    // The archive not chosen: its taken name does not matter, but it keeps the folder's number.
    plan = plan_names(std::nullopt, context, destination.path(), std::vector<std::string>{"jpg"});
    EXPECT_EQ(plan.folder, "外观专利申请图-椅子-2");
    EXPECT_EQ(plan.zip, "外观专利申请图-椅子-2.zip");

    // Case-insensitive by full folding.
    testing::TempDir other;
    fs::create_directory(other / "STRASSE");
    ExportOptions options;
    options.templates["folder"] = "straße";
    EXPECT_EQ(plan_names(options, context, other.path()).folder, "straße-2");

    // A taken name whose numbered alternative grows past the limit.
    ExportOptions long_name;
    long_name.templates["folder"] = repeat("a", 179);
    fs::create_directory(other / repeat("a", 179));
    EXPECT_EQ(user_error_of([&] { plan_names(long_name, context, other.path()); }), LONG);
    // The numbered name must still fit: 178 letters plus "-2" make exactly 180 and pass, while the
    // 179 above would become 181.
    long_name.templates["folder"] = repeat("b", 178);
    fs::create_directory(other / repeat("b", 178));
    EXPECT_EQ(plan_names(long_name, context, other.path()).folder, repeat("b", 178) + "-2");
}

}  // namespace
}  // namespace korvex::output
