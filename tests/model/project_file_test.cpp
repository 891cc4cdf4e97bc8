/*
 * Checks saving and loading of project files from two sides. Sample builds a project that
 * Project::save writes and read_archive reads back through libzip, while raw_zip writes archives
 * byte for byte from RawMember records so that a header can disagree with its data. The
 * ProjectFile fixture points TMPDIR at a folder under m_root, so work folders made by
 * Project::load land there and a refused load can be checked for leftovers by counting directory
 * entries. Refusals share one table, refused_cases, with the exact message expected for each. The
 * tests at the end call the packed source and the name helpers directly, without a project.
 */
#include "app/model/project_file.h"

#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <zip.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace korvex::model::project_file_test {
namespace {

namespace fs = std::filesystem;

// ---- archives made byte by byte, so that a test can lie in any field ----

struct RawMember {
    // Copied as it stands into both headers, with its length in 16 bits; nothing here cleans it,
    // so a test can use "../", backslashes or a drive letter.
    std::string name;
    std::string data;             // as stored: deflated already when method is 8
    std::uint16_t method = 0;     // 0 stored, 8 deflate
    // Belongs to the unpacked bytes even when data is deflated.
    std::uint32_t crc = 0;
    // Only a claim: raw_zip writes it without comparing it with data. The packed size, by
    // contrast, is always taken from data.size(), so a reader still finds where the member ends.
    std::uint32_t size = 0;       // declared unpacked size
    std::uint32_t attributes = 0; // external attributes; Unix mode in the upper half
};

// Uses crc32_z because it takes a size_t length, with 0 as the starting value. Callers pass the
// unpacked bytes, since that is what a zip header's checksum covers.
std::uint32_t crc_of(const std::string& bytes)
{
    return std::uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// An honest member: size and checksum match the bytes. Tests start from one of these and then
// falsify a single field. The mode 0100644 is an ordinary file, which gives 0x81A40000 as the
// external attributes.
RawMember stored(const std::string& name, const std::string& bytes)
{
    return RawMember{name, bytes, 0, crc_of(bytes), std::uint32_t(bytes.size()), (0100644u << 16)};
}

// Packs the bytes but records the checksum and size of the input, so the result is consistent
// until a test changes a field.
RawMember deflated(const std::string& name, const std::string& bytes)
{
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, which is
    // the form method 8 of a zip member holds. With +15 the member would not unpack.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is asked after deflateInit2, so the bound fits these parameters. With that much
    // room the single Z_FINISH call below can complete the stream, and no loop is needed.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    // zlib's next_in may be declared without const; deflate only reads through it, so the caller's
    // string stays unchanged.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the bound down to the bytes really produced. This matters because
    // raw_zip takes the packed size from the string's length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return RawMember{name, out, 8, crc_of(bytes), std::uint32_t(bytes.size()), (0100644u << 16)};
}

// Zip fields are little-endian: 0x031e is appended as 1e 03. Bits above the lowest 16 are dropped.
void put16(std::string& out, std::uint32_t value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}
// Low half first, so 0x04034b50 becomes 50 4b 03 04, the "PK" signature of a local header.
void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
// Needed only for the zip64 records, whose counts, sizes and offsets are eight bytes wide.
void put64(std::string& out, std::uint64_t value)
{
    put32(out, std::uint32_t(value));
    put32(out, std::uint32_t(value >> 32));
}

// Writes local headers with their data while collecting the central directory in a second string,
// then appends the directory and the end record. It checks nothing, so contradictory fields,
// duplicate names and odd modes reach the reader exactly as given.
std::string raw_zip(const std::vector<RawMember>& members)
{
    std::string out;
    std::string directory;
    for (const RawMember& m : members) {
        // Taken before the local header is appended, because the central record must point at the
        // start of that header.
        const std::uint32_t offset = std::uint32_t(out.size());
        // The two headers share the run of fields from the needed version to the extra-field
        // length, so one loop body writes both. The central record adds a creator version in front
        // and five more fields before the name.
        for (std::string* header : {&out, &directory}) {
            const bool central = header == &directory;
            put32(*header, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(*header, 0x031e);  // made on Unix
            put16(*header, 20);
            put16(*header, 0);
            put16(*header, m.method);
            put16(*header, 0);
            put16(*header, 0x21);  // 1980-01-01
            put32(*header, m.crc);
            // The packed size stays true in both headers. Only the checksum and the unpacked size
            // below can be made to lie.
            put32(*header, std::uint32_t(m.data.size()));
            put32(*header, m.size);
            put16(*header, std::uint32_t(m.name.size()));
            put16(*header, 0);
            if (central) {
                // Comment length, starting disk and internal attributes, which exist only in the
                // central record.
                put16(*header, 0);
                put16(*header, 0);
                put16(*header, 0);
                // The file mode appears only in the central record, so that is where a reader has
                // to look to recognise a link or a device.
                put32(*header, m.attributes);
                put32(*header, offset);
            }
            *header += m.name;
        }
        out += m.data;
    }
    // Noted before the directory is appended; the end record, and the zip64 record if there is
    // one, give it as the directory's start.
    const std::uint64_t directory_at = out.size();
    out += directory;
    const std::uint64_t count = members.size();
    // The classic end record counts members in 16 bits, and 0xffff there means that the real count
    // is in the zip64 record. So 65534 members still fit the short form, while 65535 already need
    // the records written here.
    if (count > 0xfffe) {
        const std::uint64_t record_at = out.size();
        put32(out, 0x06064b50);
        // The length of the record after this field: two versions (4 bytes), two disk numbers (8)
        // and four 64-bit values (32), together 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directory.size());
        put64(out, directory_at);
        // The zip64 locator, which stands directly before the classic end record. A reader finds
        // it there and follows record_at to the zip64 record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Members on this disk, then members in total; both are the same in an archive of one part.
    // 0xffff stands in for a count that does not fit.
    put16(out, count > 0xfffe ? 0xffff : std::uint32_t(count));
    put16(out, count > 0xfffe ? 0xffff : std::uint32_t(count));
    put32(out, std::uint32_t(directory.size()));
    put32(out, std::uint32_t(directory_at));
    put16(out, 0);
    return out;
}

// ---- reading what save wrote ----

struct MemberInfo {
    std::string name;
    std::uint16_t method = 0;
    std::uint64_t size = 0;
    // Compared with size to see how a member was packed: stored deflate blocks make it at least as
    // large, real compression smaller.
    std::uint64_t compressed = 0;
    std::string bytes;
};

// Lists the members in directory order with their unpacked bytes, so that tests can check order as
// well as content. If the archive does not open, the failure is recorded and the list comes back
// empty.
std::vector<MemberInfo> read_archive(const fs::path& path)
{
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the headers more strictly on opening, so an archive with
    // inconsistent records fails here and not only in a later comparison.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The null check below does the early return.
    EXPECT_NE(archive, nullptr) << code;
    std::vector<MemberInfo> members;
    if (archive == nullptr)
        return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // The name is copied out of memory that belongs to the archive, and bytes gets its full
        // length at once because zip_fread writes straight into it.
        MemberInfo info{st.name, st.comp_method, st.size, st.comp_size, std::string(st.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // zip_fread answers with the number of bytes read or -1, so this catches short reads and
        // errors alike.
        EXPECT_EQ(zip_fread(file, info.bytes.data(), st.size), zip_int64_t(st.size));
        zip_fclose(file);
        members.push_back(std::move(info));
    }
    // Closes the archive without writing anything back; it was opened only to be read.
    zip_discard(archive);
    return members;
}

// Relies on project.json being the first member, an order that SavesMembersInOrderOnceEach pins
// down. The archive must hold at least that one member.
Json saved_document(const fs::path& path)
{
    return json_loads(read_archive(path).front().bytes);
}

std::string bytes_of(const fs::path& path)
{
    return platform::read_file(path);
}

// Sends new work folders into a private temporary folder, so a test can see that a refused load leaves
// nothing there.
class ProjectFile : public ::testing::Test {
protected:
    // gtest calls this before each test on a fresh fixture object, so no test sees the work
    // folders of another.
    void SetUp() override
    {
        // Lies inside m_root, beside the archives made with file(). That is why the directory
        // counts in these tests include one entry for tmp.
        m_tmp = m_root / "tmp";
        fs::create_directories(m_tmp);
        const char* old = std::getenv("TMPDIR");
        // Copied before setenv replaces the value, since the pointer from getenv may not stay
        // valid after that. An unset variable becomes nullopt, which keeps it apart from one set
        // to empty text.
        m_old_tmpdir = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    // Also runs after a failed assertion, so the changed TMPDIR does not carry over into later
    // tests of the same process. A variable that was unset before is removed again instead of
    // being set to empty.
    void TearDown() override
    {
        if (m_old_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    fs::path file(const std::string& name) const { return m_root / name; }
    const fs::path& tmp() const { return m_tmp; }

    testing::TempDir m_root;
    fs::path m_tmp;
    std::optional<std::string> m_old_tmpdir;
};

// The seed is the lower bound of the random values, not the state of a generator: pattern(1) draws
// bytes from 1 to 100. OpenCV's generator moves on between calls, so two pictures from the same
// seed differ as well.
cv::Mat pattern(int seed)
{
    cv::Mat rgba(12, 16, CV_8UC4);
    cv::randu(rgba, cv::Scalar::all(seed), cv::Scalar::all(seed + 100));
    return rgba;
}

// A project with every kind of path entry, shared files and records that must read back unchanged.
struct Sample {
    Project project;
    // Where the source files lie. Tests compare their bytes with the archive members and the
    // unpacked assets, or delete one to make saving fail.
    fs::path image, mask, repair, step_image, step_restore, step_both, photo, pdf, upper, plain;

    Sample()
    {
        Project& p = project;
        image = p.png(pattern(1));
        mask = p.png(pattern(2));
        repair = p.png(pattern(3));
        step_image = p.png(pattern(4));
        step_restore = p.png(pattern(5));
        step_both = p.png(pattern(6));
        photo = p.work / "photo.jpg";
        // Thirteen bytes that only begin like a JPEG. The tests check the suffix and the bytes,
        // never a decoded picture. The explicit length covers the two escapes and the eleven
        // characters after them.
        testing::write_text(photo, std::string("\xff\xd8 jpeg bytes", 13));
        pdf = p.work / "page.pdf";
        // 5000 equal bytes shrink a lot under deflate, which the test of packed sizes depends on.
        testing::write_text(pdf, std::string(5000, 'p'));
        // The suffix must keep its case in the member name (assets/8.PNG), and the file after it
        // must get a name without a dot (assets/9).
        upper = p.work / "Scan.PNG";
        testing::write_text(upper, "upper-case suffix");
        plain = p.work / "README";
        testing::write_text(plain, "no suffix");
        // View d refers to this link. Saving has to recognise the file behind it and reuse asset 0
        // instead of adding a copy.
        fs::create_symlink(image, p.work / "link.png");

        // The source is a record of origin, not an asset: no such file exists here, and the text
        // must come back unchanged.
        View a{.image = image.string(), .source = "/home/user/照片/台灯.jpg", .name = "主视图", .kind = "photo"};
        a.mask = mask.string();
        a.repair = repair.string();
        a.crop = std::array<double, 4>{1, 2, 30.5, 40};
        a.angle = 90.0;
        a.warnings = {"边缘模糊"};
        // The second step names one file as both image and restore, so it must take a single
        // number. The values in counts are chosen for number formatting: an integer, a fraction, a
        // large power of ten and negative zero.
        a.meta = Json{{"image_background", "white"},
                      {"edit_steps",
                       Json::array({Json{{"op", "crop"}, {"image", step_image.string()}, {"restore", step_restore.string()},
                                         {"rotation", 0}, {"before_angle", 0.0}, {"details", {{"box", {1, 2, 3, 4}}}}},
                                    Json{{"op", "rotate"}, {"image", step_both.string()}, {"restore", step_both.string()},
                                         {"rotation", 90}, {"before_angle", 90.0}, {"details", Json::object()}}})},
                      {"native", photo.string()},
                      {"counts", {1, 2.5, 1e16, -0.0}},
                      {"说明", "中文 “引号” \\ 反斜杠"}};
        // Shares its image with view a and leaves mask and repair unset, which are written as
        // null. The backslashes in source are plain text and must not trip the path checks.
        View b{.image = image.string(), .source = "C:\\Users\\someone\\page.pdf", .name = "后视图", .kind = "pdf"};
        // The steps under schema 1 name files that view a already brought in, so they must be
        // rewritten to the same asset numbers. The empty cad_base_image stays empty text.
        b.meta = Json{{"image_background", "white"},
                      {"native", pdf.string()},
                      {"cad_base_image", ""},
                      {"stretch_restore_v20",
                       {{"schema", 1},
                        {"fields", {{"crop", nullptr}}},
                        {"meta", Json::object()},
                        {"had_steps", true},
                        {"steps", Json::array({Json{{"op", "crop"}, {"image", step_image.string()}, {"restore", step_restore.string()}}})},
                        {"ui", {{"axis", "x"}}}}}};
        View c{.image = upper.string(), .source = "D:/models/part.step", .name = "立体图", .kind = "step"};
        c.meta = Json{{"native", plain.string()}, {"model_format", "step"}, {"front", {0, -1, 0}}};
        // Here the restore record has schema 2, so its step path is left alone: /elsewhere/x.png
        // is written as it stands instead of being collected as an asset.
        View d{.image = (p.work / "link.png").string(), .source = "", .name = "左视图", .kind = "dxf"};
        d.mask = "";
        d.meta = Json{{"image_background", "white"},
                      {"native", ""},
                      {"stretch_restore_v20", {{"schema", 2}, {"steps", Json::array({{{"image", "/elsewhere/x.png"}}})}}}};
        // The order of the views decides the asset numbers, since files are numbered at their
        // first reference.
        p.views = {a, b, c, d};

        p.title = "台灯外观设计";
        p.settings = Settings::create(Json{{"dpi", 600}, {"margin_px", 10}});
        p.brief["product_name"] = "台灯";  // typed by the user: differs from the automatic name
        p.brief["use"] = "照明";
        p.brief["other"] = "第一行\n第二行";
        p.design_state["mode"] = "similar";
        p.design_state["members"] = Json::array({Json{{"id", "m1"}, {"number", 1}, {"label", "圆形"}, {"enabled", true}},
                                                 Json{{"id", "m2"}, {"number", 2}, {"label", ""}, {"enabled", false}}});
        p.design_state["current"] = "m1";
        p.output_sizes = Json{{"产品1", {{"mode", "multiply"}, {"factor", 2.0}}}};
        p.image_backgrounds = Json{{"image_background", "white"}};
    }
};

// Saves the sample and reads the archive with libzip instead of Project::load, so the layout is
// checked independently of the project's own reader.
TEST_F(ProjectFile, SavesMembersInOrderOnceEach)
{
    Sample sample;
    const fs::path target = file("台灯.orv");
    sample.project.save(target);

    const std::vector<MemberInfo> members = read_archive(target);
    std::vector<std::string> names;
    for (const MemberInfo& m : members) {
        names.push_back(m.name);
        EXPECT_EQ(m.method, ZIP_CM_DEFLATE) << m.name;  // every member, packed ones as stored deflate blocks
    }
    // Numbers follow the first reference: view a's image, mask, repair, steps (the shared file once), native;
    // view b reuses them and adds its pdf; view c's upper-case suffix and suffix-less file; d only links.
    const std::vector<std::string> expected{"project.json", "assets/0.png", "assets/1.png", "assets/2.png",
                                            "assets/3.png", "assets/4.png", "assets/5.png", "assets/6.jpg",
                                            "assets/7.pdf", "assets/8.PNG", "assets/9"};
    EXPECT_EQ(names, expected);
    // project.json holds index 0, so asset n is found at index n + 1: members[8] is assets/7.pdf.
    EXPECT_EQ(members[1].bytes, bytes_of(sample.image));
    EXPECT_EQ(members[8].bytes, bytes_of(sample.pdf));
    EXPECT_GE(members[1].compressed, members[1].size);  // a PNG is not deflated a second time
    EXPECT_LT(members[8].compressed, members[8].size);  // other files are

    const Json document = json_loads(members[0].bytes);
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    // Compares a sequence, so the order of the top-level keys is checked along with their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "title", "settings", "brief", "output_sizes",
                                              "image_backgrounds", "design_state", "brief_defaults", "views"}));
    const Json& views = document["views"];
    EXPECT_EQ(views[0]["image"], "assets/0.png");
    EXPECT_EQ(views[0]["mask"], "assets/1.png");
    EXPECT_EQ(views[0]["meta"]["edit_steps"][1]["image"], "assets/5.png");
    EXPECT_EQ(views[0]["meta"]["edit_steps"][1]["restore"], "assets/5.png");
    EXPECT_EQ(views[0]["meta"]["native"], "assets/6.jpg");
    EXPECT_EQ(views[0]["source"], "/home/user/照片/台灯.jpg");
    EXPECT_EQ(views[1]["image"], "assets/0.png");
    // Number 4 was given out for the restore file of view a's first step; view b's stretch record
    // points at the same file and so gets the same member.
    EXPECT_EQ(views[1]["meta"]["stretch_restore_v20"]["steps"][0]["restore"], "assets/4.png");
    EXPECT_EQ(views[1]["meta"]["cad_base_image"], "");
    EXPECT_TRUE(views[1]["mask"].is_null() && views[1]["repair"].is_null());
    EXPECT_EQ(views[2]["meta"]["native"], "assets/9");
    EXPECT_EQ(views[3]["image"], "assets/0.png");  // through a link: the same file
    EXPECT_TRUE(views[3]["mask"].is_null());       // empty text is written as null
    EXPECT_EQ(views[3]["meta"]["native"], "");
    // Path keys that a view does not have must not appear in its record, not even as null.
    EXPECT_FALSE(views[3]["meta"].contains("native_dxf"));
    EXPECT_EQ(views[3]["meta"]["stretch_restore_v20"]["steps"][0]["image"], "/elsewhere/x.png");
    EXPECT_EQ(document["brief_defaults"], (Json{{"version", 1}, {"product_name_auto", false}}));
    EXPECT_EQ(document["brief"]["other"], "第一行 第二行");  // cleaned for the file only

    // The typed name switched the automatic rule off, committed after the file was in place.
    EXPECT_FALSE(sample.project.brief_name_auto);
    // The line break was replaced by a space in the written document, while the project in memory
    // keeps the text as the user typed it.
    EXPECT_EQ(sample.project.brief["other"], "第一行\n第二行");
    EXPECT_EQ(sample.project.views[0].image, sample.image.string());  // the views in memory keep their paths
}

// Loads what save wrote and compares it record by record. Paths cannot be equal, because loading
// unpacks into a new work folder, so assets are compared by content.
TEST_F(ProjectFile, RoundTripReadsBackEveryRecord)
{
    Sample sample;
    const Project& original = sample.project;
    const fs::path target = file("p.orv");
    sample.project.save(target);

    const Project loaded = Project::load(target);
    EXPECT_NE(loaded.work, original.work);
    EXPECT_EQ(loaded.work.parent_path(), tmp());
    EXPECT_EQ(loaded.title, original.title);
    EXPECT_EQ(loaded.settings, original.settings);
    // Compared with the cleaned form of the original, not with the raw state that the sample
    // filled in.
    EXPECT_EQ(loaded.design_state, clean_state(original.design_state));
    EXPECT_EQ(loaded.output_sizes, original.output_sizes);
    EXPECT_EQ(loaded.image_backgrounds, original.image_backgrounds);
    EXPECT_EQ(loaded.brief["product_name"], "台灯");
    EXPECT_FALSE(loaded.brief_name_auto);
    EXPECT_EQ(loaded.brief_name_default, "台灯");
    EXPECT_TRUE(loaded.history.empty() && loaded.future.empty());
    ASSERT_EQ(loaded.views.size(), original.views.size());

    // The file must lie directly in the assets folder of the new work folder and hold the
    // original's bytes. Its name is left out, as numbering replaced the original one.
    const auto same_file = [&](const std::string& loaded_path, const fs::path& original_path) {
        EXPECT_EQ(fs::path(loaded_path).parent_path(), loaded.work / "assets") << loaded_path;
        EXPECT_EQ(bytes_of(loaded_path), bytes_of(original_path)) << loaded_path;
    };
    const View& a = loaded.views[0];
    same_file(a.image, sample.image);
    same_file(*a.mask, sample.mask);
    same_file(*a.repair, sample.repair);
    same_file(a.meta["edit_steps"][0]["image"], sample.step_image);
    same_file(a.meta["edit_steps"][1]["restore"], sample.step_both);
    same_file(a.meta["native"], sample.photo);
    same_file(loaded.views[1].meta["stretch_restore_v20"]["steps"][0]["restore"], sample.step_restore);
    same_file(loaded.views[2].meta["native"], sample.plain);
    EXPECT_EQ(loaded.views[1].image, a.image);  // one asset, one file
    for (std::size_t i = 0; i < loaded.views.size(); ++i) {
        SCOPED_TRACE(i);
        const View& before = original.views[i];
        const View& after = loaded.views[i];
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(after.source, before.source);
        EXPECT_EQ(after.crop, before.crop);
        EXPECT_EQ(after.angle, before.angle);
        EXPECT_EQ(after.warnings, before.warnings);
        EXPECT_EQ(after.kind, before.kind);
    }
    EXPECT_EQ(a.meta["counts"], original.views[0].meta["counts"]);
    // JSON comparison treats 1 and 1.0 as equal, so the line above would not notice an integer
    // that came back as a real number.
    EXPECT_TRUE(a.meta["counts"][0].is_number_integer());
    EXPECT_EQ(a.meta["说明"], original.views[0].meta["说明"]);
    EXPECT_EQ(loaded.views[1].meta["cad_base_image"], "");
    EXPECT_EQ(loaded.views[3].meta["stretch_restore_v20"], original.views[3].meta["stretch_restore_v20"]);

    // Saving the loaded project again writes the very same document: numbers, key order and text kept.
    Project again = loaded;
    // Equal bytes are a stricter check than equal values: a different key order or number format
    // would show up here.
    again.save(file("again.orv"));
    EXPECT_EQ(read_archive(file("again.orv")).front().bytes, read_archive(target).front().bytes);
    fs::remove_all(loaded.work);
}

// The target is both the origin of the loaded project and the file being replaced, so saving must
// not depend on the old archive after the replacement.
TEST_F(ProjectFile, SavesOverTheFileItWasLoadedFrom)
{
    Sample sample;
    const fs::path target = file("p.orv");
    sample.project.save(target);
    Project loaded = Project::load(target);
    loaded.title = "改名";
    loaded.save(target);
    EXPECT_EQ(saved_document(target)["title"], "改名");
    EXPECT_EQ(Project::load(target).views.size(), 4u);
    std::vector<std::string> left;
    // Looks only at the top level. The work folders created by the two loads are inside tmp and do
    // not add to the count.
    for (const auto& entry : fs::directory_iterator(m_root.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 2u);  // tmp and p.orv: no temporary file stays
}

TEST_F(ProjectFile, EmptyProjectAndAutomaticName)
{
    Project project;
    project.save(file("empty.orv"));
    const std::vector<MemberInfo> members = read_archive(file("empty.orv"));
    // Without views there are no assets, and project.json is the only member.
    ASSERT_EQ(members.size(), 1u);
    const Json document = json_loads(members[0].bytes);
    EXPECT_EQ(document["views"], Json::array());
    EXPECT_EQ(document["brief_defaults"]["product_name_auto"], true);

    // While the name is automatic and no default was written yet, saving names the product after the group.
    project.views.push_back(View{.image = project.png(pattern(0)), .source = "x", .name = "主视图", .group = "台灯"});
    project.save(file("named.orv"));
    EXPECT_EQ(saved_document(file("named.orv"))["brief"]["product_name"], "台灯");
    EXPECT_EQ(project.brief["product_name"], "台灯");
    EXPECT_EQ(project.brief_name_default, "台灯");
    // A name taken over from the group does not count as typed, so the automatic rule stays on
    // after saving.
    EXPECT_TRUE(project.brief_name_auto);
}

// Makes saving fail in four ways, one after another, on the same project. Each fault is undone
// before the next, so that every error comes from its own cause.
TEST_F(ProjectFile, FailedSaveLeavesFileAndProject)
{
    Sample sample;
    const fs::path target = file("p.orv");
    testing::write_text(target, "old contents");
    const auto untouched = [&] {
        EXPECT_EQ(bytes_of(target), "old contents");
        // The sample has a typed product name, so a successful save would turn this flag off. If
        // it is still true, nothing was committed.
        EXPECT_TRUE(sample.project.brief_name_auto);  // the commit of the name fields never happened
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_root.path()))
            ++entries;
        EXPECT_EQ(entries, 2u);  // tmp and the target: no temporary file stays behind
    };

    // This file is referenced by the edit steps of view a and the stretch record of view b, not by
    // an image field, so the check has to reach into meta.
    fs::remove(sample.step_restore);
    try {
        sample.project.save(target);
        ADD_FAILURE() << "saved with a missing file";
    } catch (const MissingFile& error) {
        EXPECT_EQ(error.message(), "项目资源缺失：" + sample.step_restore.string());
    }
    untouched();
    testing::write_text(sample.step_restore, "back");

    sample.project.views[0].meta["native_dwg"] = 5;  // not path text
    EXPECT_THROW(sample.project.save(target), ProgrammingError);
    sample.project.views[0].meta.erase("native_dwg");
    untouched();

    // JSON has no way to write NaN. It is refused as bad user data (UserError), whereas the number
    // in a path field above counts as a programming error.
    sample.project.views[0].meta["bad"] = std::nan("");
    EXPECT_THROW(sample.project.save(target), UserError);
    sample.project.views[0].meta.erase("bad");
    untouched();

    // The folder is not created on the way: the following check would count it as a third entry.
    EXPECT_THROW(sample.project.save(file("missing-folder") / "p.orv"), UserError);
    untouched();
}

// First counts the polls of a complete save, then repeats the save and cancels at chosen polls
// from the first to the last. Whichever one is hit, the old file and the name flag must be
// unchanged.
TEST_F(ProjectFile, CancelAtEveryKindOfPollLeavesTheOldFile)
{
    Sample sample;
    // A large file makes libzip poll inside one member's compression.
    std::string noise(3 << 20, '\0');
    // Takes one byte from the middle of a multiplied index, giving 3 MiB that look irregular yet
    // are the same in every run.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    const fs::path big = sample.project.work / "big.step";
    testing::write_text(big, noise);
    const fs::path big_png = sample.project.work / "big.png";
    testing::write_text(big_png, noise);
    // The same bytes go in twice: as .step they pass through libzip's compression, as .png through
    // the packed source. Both routes have to poll for cancelling.
    sample.project.views[2].meta["native"] = big.string();
    sample.project.views[2].meta["cad_base_image"] = big_png.string();

    const fs::path target = file("p.orv");
    testing::write_text(target, "old contents");
    int polls = 0;
    // The comma expression counts the poll and then answers false, so this save runs to its end.
    const Cancel counting = [&] { return ++polls, false; };
    sample.project.save(file("count.orv"), counting);
    sample.project.brief_name_auto = true;  // what the successful save committed
    // Keeps the chosen positions apart: with 21 polls the list is 1, 2, 6, 7, 10, 20 and 21. With
    // far fewer, the middle ones would fall together with the early ones.
    ASSERT_GT(polls, 20);

    for (const int at : {1, 2, 6, polls / 3, polls / 2, polls - 1, polls}) {
        SCOPED_TRACE(at);
        int seen = 0;
        // Once reached, the answer stays true. With an equality test the request would be lost
        // wherever a single answer is ignored.
        const Cancel cancel_at = [&] { return ++seen >= at; };
        try {
            sample.project.save(target, cancel_at);
            ADD_FAILURE() << "not cancelled";
        } catch (const Interrupted& error) {
            EXPECT_EQ(error.message(), "已取消保存，原项目文件保持不变。");
        }
        // libzip drops the answer of its very last poll; the poll before the rename follows at once.
        EXPECT_LE(seen, at + 1);
        EXPECT_EQ(bytes_of(target), "old contents");
        EXPECT_TRUE(sample.project.brief_name_auto);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_root.path()))
            ++entries;
        EXPECT_EQ(entries, 3u);  // tmp, count.orv, p.orv
    }
}

TEST_F(ProjectFile, ReportsProgress)
{
    Sample sample;
    std::vector<std::pair<int, int>> seen;
    sample.project.save(file("p.orv"), NEVER_CANCEL,
                        [&](int step, int total, const std::string&) { seen.emplace_back(step, total); });
    ASSERT_FALSE(seen.empty());
    // The last report must be the full total, not merely something close to it.
    EXPECT_EQ(seen.back(), std::make_pair(1000, 1000));
    // Compares fractions instead of step numbers, so the check still holds if the total changes
    // between two reports.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(double(seen[i - 1].first) / seen[i - 1].second, double(seen[i].first) / seen[i].second);
}

// ---- loading: what the reader checks ----

Json document_with(Json views = Json::array())
{
    // Has only version, title, settings and views. The refusal cases take this document and remove
    // or spoil one entry at a time.
    return Json{{"version", 1}, {"title", "t"}, {"settings", settings_to_json(Settings::create())},
                {"views", std::move(views)}};
}

// Leaves out uid, name and kind on purpose: a record may lack them, and loading then makes up a
// uid of 32 characters.
Json view_record(const std::string& image, Json meta = Json::object())
{
    return Json{{"image", image}, {"source", "s.png"}, {"meta", std::move(meta)}};
}

// Puts project.json first, as saving does, and the assets after it in the given order. Tests rely
// on index 0 when they falsify the record's size.
std::vector<RawMember> archive_of(const Json& document, std::vector<RawMember> assets = {})
{
    std::vector<RawMember> members{deflated("project.json", json_dumps(document))};
    for (RawMember& asset : assets)
        members.push_back(std::move(asset));
    return members;
}

// A project whose one view has `raw` as its meta entry "x", as text no writer of ours would produce.
std::vector<RawMember> archive_with_raw_meta(const std::string& raw)
{
    std::string text = json_dumps(document_with(Json::array({view_record("assets/0.png", {{"x", "@raw@"}})})));
    // Replaces seven characters, the five of the marker and its two quotes, so raw stands in the
    // document as bare JSON. Thus 1e309 arrives as a number and not as text.
    text.replace(text.find("\"@raw@\""), 7, raw);
    return {deflated("project.json", text), stored("assets/0.png", "png")};
}

Json step(const std::string& image, const std::string& restore)
{
    return Json{{"op", "crop"}, {"image", image}, {"restore", restore}};
}

struct RefusedCase {
    const char* name;
    // A function instead of a finished list, so an archive is built only when its case runs; some
    // of them carry a megabyte of input or a deeply nested text.
    std::function<std::vector<RawMember>()> members;
    // Compared in full, so a case that is refused for some other reason fails the test.
    std::string message;
};

const std::string DAMAGED = "项目文件已损坏或不是有效的项目文件，无法打开。";
const std::string BAD_RECORD = "项目记录（project.json）已损坏或不完整，无法打开。";
// Names assets/0.png, so the cases that expect this message must spoil the member of that name.
const std::string MISMATCH = "项目文件已损坏（“assets/0.png”的内容与记录不符），无法打开。";

// Built on the first call and then kept, so the message constants it copies are already
// initialised. Each case breaks one rule. The duplicate-name case gives assets/0.png and
// /assets/0.png, which differ as bytes but become the same name once the leading slash is dropped.
const std::vector<RefusedCase>& refused_cases()
{
    static const std::vector<RefusedCase> cases{
        {"parent_component", [] { return archive_of(document_with(), {stored("assets/../../escape.txt", "x")}); },
         "项目包含不安全路径"},
        {"parent_only", [] { return archive_of(document_with(), {stored("../escape.txt", "x")}); },
         "项目包含不安全路径"},
        {"backslash", [] { return archive_of(document_with(), {stored("assets\\0.png", "x")}); },
         "项目包含不安全路径"},
        {"drive_and_root", [] { return archive_of(document_with(), {stored("C:/escape.txt", "x")}); },
         "项目包含不安全路径"},
        {"network_share", [] { return archive_of(document_with(), {stored("//server/share/x", "x")}); },
         "项目包含不安全路径"},
        {"record_too_large",
         [] {
             std::vector<RawMember> members = archive_of(document_with());
             members[0].size = std::uint32_t(MAX_RECORD_BYTES + 1);  // refused on the claim, before reading
             return members;
         },
         "项目记录（project.json）超过128 MB，无法打开。"},
        {"symlink",
         [] {
             // In a zip, a link is a member whose data is the target path and whose mode has the
             // link type, 0120000. Unpacking it as a link would let later reads leave the work
             // folder.
             RawMember link = stored("assets/0.png", "/etc/passwd");
             link.attributes = (0120777u << 16);
             return archive_of(document_with(Json::array({view_record("assets/0.png")})), {link});
         },
         "项目包含链接或特殊文件，无法打开。"},
        {"device",
         [] {
             RawMember device = stored("assets/0.png", "");
             // 0020666 has the type of a character device. No view refers to this member, so the
             // refusal has to come from its mode alone.
             device.attributes = (0020666u << 16);
             return archive_of(document_with(), {device});
         },
         "项目包含链接或特殊文件，无法打开。"},
        {"inflates_past_declared_size",
         [] {
             // One MiB of zeros packs to very little, and the header claims 1000 bytes. The
             // checksum is right for the whole MiB, so only watching the length while unpacking
             // reveals it.
             RawMember bomb = deflated("assets/0.png", std::string(1 << 20, '\0'));
             bomb.size = 1000;
             return archive_of(document_with(), {bomb});
         },
         MISMATCH},
        {"stored_longer_than_declared",
         [] {
             // Ten stored bytes against a claim of four: the size must be checked for members
             // without compression too.
             RawMember longer = stored("assets/0.png", "0123456789");
             longer.size = 4;
             return archive_of(document_with(), {longer});
         },
         MISMATCH},
        {"bad_crc",
         [] {
             // Flips one bit of the checksum while the size stays right, so nothing but the
             // checksum can betray it. The next case does the same for stored data.
             RawMember bad = deflated("assets/0.png", std::string(5000, 'a'));
             bad.crc ^= 1;
             return archive_of(document_with(), {bad});
         },
         MISMATCH},
        {"bad_crc_stored",
         [] {
             RawMember bad = stored("assets/0.png", "png bytes");
             bad.crc ^= 0x100;
             return archive_of(document_with(), {bad});
         },
         MISMATCH},
        {"duplicate_name",
         [] { return archive_of(document_with(), {stored("assets/0.png", "a"), stored("/assets/0.png", "b")}); },
         "项目包含重名的文件，无法打开。"},
        {"no_project_json", [] { return std::vector<RawMember>{stored("assets/0.png", "png")}; },
         "项目文件中没有项目记录（project.json），无法打开。"},
        {"malformed_json", [] { return std::vector<RawMember>{stored("project.json", "{\"version\": 1,")}; },
         BAD_RECORD},
        // Nesting that would crash the parser, and a number out of the real range, in a view's meta.
        {"deep_meta",
         [] { return archive_with_raw_meta(std::string(60000, '[') + std::string(60000, ']')); }, BAD_RECORD},
        {"number_overflow", [] { return archive_with_raw_meta("1e309"); }, BAD_RECORD},
        {"json_not_a_mapping", [] { return std::vector<RawMember>{stored("project.json", "[1]")}; }, BAD_RECORD},
        {"invalid_utf8", [] { return std::vector<RawMember>{stored("project.json", "{\"title\": \"\xff\"}")}; },
         BAD_RECORD},
        {"version_2",
         [] {
             Json document = document_with();
             document["version"] = 2;
             return archive_of(document);
         },
         "不支持的项目版本"},
        {"version_text",
         [] {
             Json document = document_with();
             // Text "1" is not the number 1: the version must have the right type as well as the
             // right value.
             document["version"] = "1";
             return archive_of(document);
         },
         "不支持的项目版本"},
        {"no_version",
         [] {
             Json document = document_with();
             document.erase("version");
             return archive_of(document);
         },
         "不支持的项目版本"},
        {"no_views",
         [] {
             Json document = document_with();
             document.erase("views");
             return archive_of(document);
         },
         BAD_RECORD},
        {"no_settings",
         [] {
             Json document = document_with();
             document.erase("settings");
             return archive_of(document);
         },
         BAD_RECORD},
        {"settings_of_wrong_kind",
         [] {
             Json document = document_with();
             document["settings"]["dpi"] = Json::array();
             return archive_of(document);
         },
         BAD_RECORD},
        {"view_with_extra_key",
         [] {
             // Unknown keys in a view make the record invalid; they are not silently ignored.
             Json record = view_record("assets/0.png");
             record["colour"] = "red";
             return archive_of(document_with(Json::array({record})), {stored("assets/0.png", "png")});
         },
         BAD_RECORD},
        {"view_without_meta",
         [] {
             Json record = view_record("assets/0.png");
             record.erase("meta");
             return archive_of(document_with(Json::array({record})), {stored("assets/0.png", "png")});
         },
         BAD_RECORD},
        {"image_outside",
         [] { return archive_of(document_with(Json::array({view_record("../../etc/passwd")}))); },
         "项目包含不安全路径"},
        {"image_absolute", [] { return archive_of(document_with(Json::array({view_record("/etc/passwd")}))); },
         "项目包含不安全路径"},
        {"mask_with_drive",
         [] {
             Json record = view_record("assets/0.png");
             // Paths inside the record are judged more strictly than member names: member_path
             // strips "C:" from such a name, while a stored path with a drive is refused.
             record["mask"] = "C:assets/1.png";
             return archive_of(document_with(Json::array({record})), {stored("assets/0.png", "png")});
         },
         "项目包含不安全路径"},
        {"native_outside",
         [] {
             return archive_of(document_with(Json::array({view_record("assets/0.png", {{"native", "a/../../x"}})})),
                               {stored("assets/0.png", "png")});
         },
         "项目包含不安全路径"},
        {"image_missing", [] { return archive_of(document_with(Json::array({view_record("assets/0.png")}))); },
         "项目图像资源不完整"},
        {"step_outside",
         [] {
             // The backslash counts as a separator, so "..\x.png" is a step to the parent folder.
             // The image is fine, which shows that restore is checked on its own.
             Json meta{{"edit_steps", Json::array({step("assets/0.png", "..\\x.png")})}};
             return archive_of(document_with(Json::array({view_record("assets/0.png", meta)})),
                               {stored("assets/0.png", "png")});
         },
         "编辑记录包含不安全路径"},
        {"step_restore_missing",
         [] {
             Json meta{{"edit_steps", Json::array({step("assets/0.png", "assets/1.png")})}};
             return archive_of(document_with(Json::array({view_record("assets/0.png", meta)})),
                               {stored("assets/0.png", "png")});
         },
         "项目编辑图像资源不完整"},
        {"step_without_restore",
         [] {
             // An absent key is a malformed record, which gives another message than a path whose
             // file is not in the archive.
             Json meta{{"edit_steps", Json::array({Json{{"image", "assets/0.png"}}})}};
             return archive_of(document_with(Json::array({view_record("assets/0.png", meta)})),
                               {stored("assets/0.png", "png")});
         },
         BAD_RECORD},
        {"stretch_outside",
         [] {
             // Schema 1 matters here: under another schema the steps are not looked into and the
             // same path would pass.
             Json meta{{"stretch_restore_v20", {{"schema", 1}, {"steps", Json::array({step("/x.png", "assets/0.png")})}}}};
             return archive_of(document_with(Json::array({view_record("assets/0.png", meta)})),
                               {stored("assets/0.png", "png")});
         },
         "拉伸恢复记录包含不安全路径"},
        {"stretch_missing",
         [] {
             Json meta{{"stretch_restore_v20",
                        {{"schema", 1}, {"steps", Json::array({step("assets/0.png", "assets/9.png")})}}}};
             return archive_of(document_with(Json::array({view_record("assets/0.png", meta)})),
                               {stored("assets/0.png", "png")});
         },
         "拉伸恢复图像资源不完整"},
        {"bad_background",
         [] {
             Json document = document_with();
             document["image_backgrounds"] = {{"image_background", "mauve"}};
             return archive_of(document);
         },
         "未知背景颜色"},
    };
    return cases;
}

// To be called while the archive still lies in root, as the count of two includes it. An empty tmp
// shows that the work folder of the refused load was removed together with its contents.
void expect_nothing_left(const fs::path& tmp, const fs::path& root)
{
    EXPECT_TRUE(fs::is_empty(tmp)) << "a work folder or an escaped file stayed";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root))
        ++entries;
    EXPECT_EQ(entries, 2u);  // tmp and the archive itself
}

TEST_F(ProjectFile, RefusedArchivesLeaveNothingBehind)
{
    for (const RefusedCase& c : refused_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path archive = file("hostile.orv");
        testing::write_text(archive, raw_zip(c.members()));
        try {
            Project::load(archive);
            ADD_FAILURE() << "loaded";
        } catch (const UserError& error) {
            // Only UserError is caught, so an exception of another type ends the test as a
            // failure.
            EXPECT_EQ(error.message(), c.message);
        }
        expect_nothing_left(tmp(), m_root.path());
        // Clears the way for the next case, whose count again expects a single archive beside tmp.
        fs::remove(archive);
    }
}

TEST_F(ProjectFile, RefusesTooManyMembers)
{
    // project.json is already one member, so adding MAX_MEMBERS assets goes over the limit by
    // exactly one. The assets are valid and empty, which leaves the count as the only ground for
    // refusal.
    std::vector<RawMember> members = archive_of(document_with());
    for (std::uint64_t i = 0; i < MAX_MEMBERS; ++i)
        members.push_back(stored("assets/" + std::to_string(i), ""));
    testing::write_text(file("many.orv"), raw_zip(members));
    try {
        Project::load(file("many.orv"));
        ADD_FAILURE() << "loaded";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), "项目文件包含的成员超过100000个，无法打开。");
    }
    expect_nothing_left(tmp(), m_root.path());
}

TEST_F(ProjectFile, DeclaredSizeLimitIsInclusive)
{
    // Three members declare sizes that fill 8 GiB with project.json exactly; their data is tiny, so an
    // accepted archive fails later, when the first of them falls short of its size.
    const std::vector<RawMember> base = archive_of(document_with());
    // What is left of the limit for the assets once the declared size of project.json is taken
    // off.
    const std::uint64_t rest = MAX_UNPACKED_BYTES - base[0].size;
    for (const std::uint64_t extra : {std::uint64_t(0), std::uint64_t(1)}) {
        SCOPED_TRACE(extra);
        std::vector<RawMember> members = base;
        const std::uint32_t part = 0xfffff000u;
        // A size field holds 32 bits, so the total needs several members. Two of 4294963200 bytes
        // leave 8192 of the 8 GiB, and the third declares 8192 less the size of project.json, plus
        // extra. This works as long as the record stays below 8192 bytes.
        for (const std::uint64_t size : {std::uint64_t(part), std::uint64_t(part), std::uint64_t(rest - 2 * std::uint64_t(part) + extra)}) {
            // The names follow the list's length, giving assets/1 to assets/3, so the mismatch
            // message below names assets/1.
            RawMember big = deflated("assets/" + std::to_string(members.size()), "x");
            big.size = std::uint32_t(size);
            members.push_back(big);
        }
        testing::write_text(file("big.orv"), raw_zip(members));
        try {
            Project::load(file("big.orv"));
            ADD_FAILURE() << "loaded";
        } catch (const UserError& error) {
            // At exactly the limit the archive gets past the size check and fails on its short
            // data; one byte more and the total itself is refused.
            EXPECT_EQ(error.message(), extra ? "项目解压大小超过8 GB，请拆分项目。"
                                             : "项目文件已损坏（“assets/1”的内容与记录不符），无法打开。");
        }
        expect_nothing_left(tmp(), m_root.path());
        fs::remove(file("big.orv"));
    }
}

TEST_F(ProjectFile, NotAnArchive)
{
    testing::write_text(file("text.orv"), "just text");
    EXPECT_THROW(Project::load(file("text.orv")), UserError);
    // A path that does not exist is reported with its own error type, apart from a file that is no
    // archive.
    EXPECT_THROW(Project::load(file("missing.orv")), MissingFile);
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ProjectFile, LoadsWhatItMayAndMigrates)
{
    // Holds both an own background and a preview_background. After loading, the first must be
    // replaced by the document's colour and the second be gone.
    const Json with_leading_slash = view_record("assets/0.png", {{"image_background", "red"},
                                                                 {"preview_background", "blue"}});
    Json without_uid = view_record("assets/0.png");
    without_uid["mask"] = "assets/gone.png";  // a missing mask does not stop loading
    Json model = view_record("assets/0.png", {{"image_background", "red"}});
    model["kind"] = "step";
    // The steps are neither a list nor an acceptable path, but schema 2 keeps the loader from
    // looking into them.
    Json stretch_other = view_record("assets/0.png", {{"stretch_restore_v20", {{"schema", 2}, {"steps", "../x"}}}});

    Json document = document_with(Json::array({with_leading_slash, without_uid, model, stretch_other}));
    document["brief"] = {{"product_name", ""}, {"design_points", ""}};
    document["image_backgrounds"] = {{"image_background", "#A0b0C0"}};
    // The member is named with a leading slash while the views refer to assets/0.png; both must
    // lead to the same unpacked file.
    testing::write_text(file("old.orv"), raw_zip(archive_of(document, {stored("/assets/0.png", "png")})));

    const Project loaded = Project::load(file("old.orv"));
    ASSERT_EQ(loaded.views.size(), 4u);
    EXPECT_EQ(loaded.views[0].image, (loaded.work / "assets" / "0.png").string());
    EXPECT_EQ(bytes_of(loaded.work / "assets" / "0.png"), "png");
    EXPECT_TRUE(fs::exists(loaded.work / "project.json"));
    // Compares the whole meta object, so a leftover preview_background would fail here. The mixed
    // case of the colour is kept as written.
    EXPECT_EQ(loaded.views[0].meta, (Json{{"image_background", "#A0b0C0"}}));
    EXPECT_EQ(loaded.views[2].meta["image_background"], "red");  // model views keep their own
    EXPECT_EQ(loaded.views[1].uid.size(), 32u);
    EXPECT_NE(loaded.views[1].uid, loaded.views[0].uid);
    // The field is still turned into a path in the work folder, although no file lies there.
    EXPECT_EQ(*loaded.views[1].mask, (loaded.work / "assets" / "gone.png").string());
    EXPECT_EQ(loaded.views[3].meta["stretch_restore_v20"]["steps"], "../x");
    // Without brief_defaults: an empty name follows the group again, empty design points get the default.
    EXPECT_TRUE(loaded.brief_name_auto);
    EXPECT_EQ(loaded.brief["design_points"], "形状");
    EXPECT_EQ(loaded.brief["product_name"], "产品1");  // the first view's group, named on load
    fs::remove_all(loaded.work);

    document["brief_defaults"] = {{"version", 1}, {"product_name_auto", false}};
    testing::write_text(file("new.orv"), raw_zip(archive_of(document, {stored("assets/0.png", "png")})));
    const Project flagged = Project::load(file("new.orv"));
    EXPECT_FALSE(flagged.brief_name_auto);
    // The brief is the same as before, but with brief_defaults present the empty fields count as
    // the user's choice and are not filled in.
    EXPECT_EQ(flagged.brief["design_points"], "");
    EXPECT_EQ(flagged.brief["product_name"], "");
    fs::remove_all(flagged.work);
}

// Unpacks a raw deflate stream in one call. The output holds up to 1 MiB, more than the test's
// 150000 bytes; a broken or unfinished stream gives empty text, so the comparison with the file
// fails.
std::string inflated(const std::string& stream)
{
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(status == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

// libzip may ask a source for any number of bytes, fewer than a block header included: every read answers with
// data until the stream ends, which inflates back to the file.
TEST(PackedFileSource, ServesReadsOfAnyLength)
{
    testing::TempDir dir;
    std::string bytes(150'000, '\0');  // three stored blocks
    // The pattern repeats every 251 bytes, and a full block of 65535 leaves a remainder of 24.
    // Blocks therefore start at different points of it, so swapped or repeated ones would be
    // noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7919 % 251);
    testing::write_text(dir / "photo.jpg", bytes);
    // 1, 3 and 4 are shorter than the five-byte header of a stored block, 5 is exactly that
    // header, 7 reaches into the data, and 65540 takes a header with a full block of 65535 bytes.
    for (const std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5), std::size_t(7),
                                    std::size_t(65'540)}) {
        SCOPED_TRACE(chunk);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = packed_file_source(dir / "photo.jpg", NEVER_CANCEL, &error);
        ASSERT_NE(source, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_source_stat(source, &st), 0);  // libzip asks for the size first, as saving does
        ASSERT_EQ(zip_source_open(source), 0);
        std::string stream;
        std::vector<char> buffer(chunk);
        // Zero means the end of the stream and -1 an error. The check inside the loop stops on the
        // error, which would otherwise be taken for a huge length.
        for (zip_int64_t got; (got = zip_source_read(source, buffer.data(), chunk)) != 0;) {
            ASSERT_GT(got, 0);
            stream.append(buffer.data(), std::size_t(got));
        }
        zip_source_close(source);
        zip_source_free(source);
        zip_error_fini(&error);
        // Two blocks of 65535 bytes and one of 18930 make up the file, each with a header of five
        // bytes: 150015 in total.
        EXPECT_EQ(stream.size(), bytes.size() + 3 * 5);
        EXPECT_TRUE(inflated(stream) == bytes);
    }
}

TEST(ProjectFileNames, MemberPaths)
{
    // Only a whole component ".." is refused, so a..b passes. One leading slash or a bare drive
    // prefix is stripped, but C:/a and //server/share/a are refused, and so is a name with nothing
    // left.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"assets/0.png", "assets/0.png"}, {"/assets/0.png", "assets/0.png"}, {"C:assets/0.png", "assets/0.png"},
        {"project.json", "project.json"}, {"a..b/c", "a..b/c"},             {"", std::nullopt},
        {"/", std::nullopt},              {"..", std::nullopt},             {"a/../b", std::nullopt},
        {"a/..", std::nullopt},           {"a\\b", std::nullopt},           {"C:/a", std::nullopt},
        {"c:/a", std::nullopt},           {"//server/share/a", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(member_path(name), expected);
    }
    // Here nothing is stripped: a leading slash, a leading backslash or a drive makes the path
    // invalid, and ".." is found behind either kind of separator.
    const std::pair<const char*, bool> stored_cases[] = {
        {"assets/0.png", true}, {"a..b", true},   {"/x", false},  {"\\x", false},
        {"C:x", false},         {"C:/x", false},  {"a/../b", false}, {"a\\..\\b", false},
    };
    for (const auto& [path, safe] : stored_cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_safe_stored_path(path), safe);
    }
    // Takes the text from the last dot of the file name and keeps its case. A name that only
    // starts with a dot, or ends in one, has no suffix, and its asset is then named by number
    // alone.
    EXPECT_EQ(asset_suffix("a/Scan.PNG"), ".PNG");
    EXPECT_EQ(asset_suffix("x.tar.gz"), ".gz");
    EXPECT_EQ(asset_suffix(".bashrc"), "");
    EXPECT_EQ(asset_suffix("x."), "");
}

}  // namespace
}  // namespace korvex::model::project_file_test
