/*
 * Checks that a ModelMesh survives being written to a folder as mesh.npz and mesh.json and read
 * back, and that damaged input is refused with the expected exception type. The tests share one
 * small valid mesh: they write it, alter the arrays in memory or the files on disk, then read the
 * folder again. Reading converts each stored array to its record type, while validate_mesh is a
 * separate later step that checks shapes, indices and finite values. A cancelled read and a
 * missing file have exception types of their own, apart from the one for damage.
 */
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_parts.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/test_support.h"
#include "tests/three_d/hostile_npz.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <functional>

namespace korvex::three_d::mesh_files_test {
namespace {

using korvex::testing::TempDir;

// Two triangles of two parts with one edge segment and one silhouette candidate: every key filled.
ModelMesh small_mesh()
{
    // Four corners of a 2 by 2 square in the plane z = 0, all with the normal (0, 0, 1). The
    // counts below depend on one another: four rows of normals for four vertices, and one part id
    // and one colour row for each of the two triangles.
    ModelMesh m;
    m.vertices = (cv::Mat_<double>(4, 3) << -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0);
    m.normals = (cv::Mat_<double>(4, 3) << 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1);
    m.triangles = (cv::Mat_<int>(2, 3) << 0, 1, 2, 0, 2, 3);
    m.part_ids = (cv::Mat_<int>(2, 1) << 0, 1);
    m.part_keys = {"1/1/0", "1/2/0"};
    // The only edge belongs to part 1, the highest valid id with two parts, so raising it by one
    // is enough to make it out of range.
    m.edge_part_ids = cv::Mat_<int>(1, 1, 1);
    m.tolerance = 0.35;
    m.aligned_edges = true;
    m.suppressed_patch_seams = 3;
    // One row is one segment, the two columns are its end points and the three channels are x, y
    // and z.
    cv::Mat edges(1, 2, CV_32FC3);
    edges.at<cv::Vec3f>(0, 0) = cv::Vec3f(-1, -1, 0);
    edges.at<cv::Vec3f>(0, 1) = cv::Vec3f(1, 1, 0);
    m.edges = edges;
    // The first normals are all 0 and the second all 1, so a reader that swapped the two arrays
    // would fail the round trip's check of second_normals. The points are cloned so that changing
    // the edges leaves the contours alone.
    m.contours = Contours{edges.clone(), cv::Mat_<float>(1, 3, 0.f), cv::Mat_<float>(1, 3, 1.f)};
    m.colors = (cv::Mat_<double>(2, 3) << 0.1, 0.2, 0.3, 0.67, 0.72, 0.76);
    m.parts = {"螺钉", "垫圈"};
    m.warnings = {"1个曲面没有可读取颜色；预览灰蓝色为临时显示色，请明确确认或选择颜色"};
    m.model_format = "IGES";
    m.missing_color = 1;
    // The extent along each axis: x and y run from -1 to 1, which gives 2, and z is flat.
    m.bounds = {2.0, 2.0, 0.0};
    m.roots = 1;
    m.model_signature = std::string(64, 'a');
    return m;
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    // Type and size come first because cv::norm throws when they differ. A largest absolute
    // difference of 0 means exact equality, with no rounding allowed, and empty arrays match on
    // type and shape alone.
    return a.type() == b.type() && a.size == b.size && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

TEST(MeshFiles, RoundTripKeepsTypesShapesAndValues)
{
    TempDir dir;
    const ModelMesh m = small_mesh();
    write_mesh(dir.path(), m);
    // Reading into a new object means every value compared below has come from the two files.
    const ModelMesh r = read_mesh(dir.path());
    EXPECT_TRUE(same(r.vertices, m.vertices));
    EXPECT_TRUE(same(r.normals, m.normals));
    EXPECT_TRUE(same(r.triangles, m.triangles));
    EXPECT_TRUE(same(r.part_ids, m.part_ids));
    EXPECT_TRUE(same(*r.edge_part_ids, *m.edge_part_ids));
    EXPECT_TRUE(same(*r.edges, *m.edges));
    EXPECT_TRUE(same(*r.colors, *m.colors));
    EXPECT_TRUE(same(r.contours->points, m.contours->points));
    EXPECT_TRUE(same(r.contours->second_normals, m.contours->second_normals));
    EXPECT_EQ(r.part_keys, m.part_keys);
    EXPECT_EQ(r.parts, m.parts);
    EXPECT_EQ(r.warnings, m.warnings);
    // Compared exactly: 0.35 has no finite binary form, so the JSON text must carry enough digits
    // to give back the same double.
    EXPECT_EQ(r.tolerance, m.tolerance);
    EXPECT_EQ(r.suppressed_patch_seams, 3);
    EXPECT_EQ(r.model_format, "IGES");
    EXPECT_EQ(r.bounds, m.bounds);
    EXPECT_EQ(r.roots, 1);
    EXPECT_EQ(r.model_signature, m.model_signature);
    validate_mesh(r);

    // Chinese unescaped, reals with a fraction, one line in record order.
    const std::string json = platform::read_file(dir / "mesh.json");
    // rfind with position 0 can only match at the start, so this tests a prefix: it fixes the
    // order of the first three keys and the spacing after colons and commas.
    EXPECT_EQ(json.rfind("{\"part_keys\": [\"1/1/0\", \"1/2/0\"], \"tolerance\": 0.35, \"aligned_edges\": true", 0), 0u);
    EXPECT_NE(json.find("\"parts\": [\"螺钉\", \"垫圈\"]"), std::string::npos);
    EXPECT_NE(json.find("\"bounds\": [2.0, 2.0, 0.0]"), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(MeshFiles, EmptyEdgesKeepTheirShape)
{
    TempDir dir;
    ModelMesh m = small_mesh();
    // Zero rows still carry two columns and three channels. A format that stored only the values
    // would lose that shape, and the shape checks in validate_mesh depend on it.
    m.edges = cv::Mat(0, 2, CV_32FC3);
    m.edge_part_ids = cv::Mat(0, 1, CV_32S);
    m.contours = Contours{cv::Mat(0, 2, CV_32FC3), cv::Mat(0, 3, CV_32F), cv::Mat(0, 3, CV_32F)};
    write_mesh(dir.path(), m);
    const ModelMesh r = read_mesh(dir.path());
    EXPECT_EQ(r.edges->rows, 0);
    EXPECT_EQ(r.edges->cols, 2);
    EXPECT_EQ(r.edges->channels(), 3);
    validate_mesh(r);
}

// Rewrites mesh.npz with its members changed by `edit` (name -> bytes; an empty name drops the member).
void rewrite_npz(const std::filesystem::path& folder,
                 const std::function<void(std::string& name, std::string& bytes)>& edit)
{
    const auto path = folder / "mesh.npz";
    int error = 0;
    zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // Every member is held in memory before the old file is removed, because the new archive is
    // written to the same path.
    std::vector<std::pair<std::string, std::string>> members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(in, i, 0, &st);
        // st.size is the unpacked size, so the buffer takes the member's whole content in one
        // read.
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(in, i, 0);
        zip_fread(f, bytes.data(), bytes.size());
        zip_fclose(f);
        // Copied into a string because libzip owns st.name, and edit needs a name it can change.
        std::string name = st.name;
        edit(name, bytes);
        if (!name.empty())
            members.emplace_back(name, bytes);
    }
    // Closes the archive without writing anything back.
    zip_discard(in);
    std::filesystem::remove(path);
    // With the old file gone, ZIP_CREATE starts from an empty archive, so members dropped by edit
    // cannot linger.
    zip_t* out = zip_open(path.c_str(), ZIP_CREATE, &error);
    // The last argument 0 of zip_source_buffer leaves the bytes owned by the vector. libzip reads
    // them only in zip_close, so the loop takes references and members must stay alive and
    // unchanged until then.
    for (auto& [name, bytes] : members)
        zip_file_add(out, name.c_str(), zip_source_buffer(out, bytes.data(), bytes.size(), 0), 0);
    zip_close(out);
}

TEST(MeshFiles, DamagedArchivesAreRefusedBeforeUse)
{
    TempDir dir;
    // A good folder is written again before nearly every damage below, so that each refusal has a
    // single cause.
    write_mesh(dir.path(), small_mesh());
    // A fourth contours member is passed over.
    rewrite_npz(dir.path(), [](std::string& name, std::string&) {
        if (name == "colors.npy")
            name = "contours_3.npy";
    });
    // Renaming the colours also removes them, and the read still succeeds: colours are optional,
    // and the three expected contour members are complete without the extra one.
    const ModelMesh extra = read_mesh(dir.path());
    EXPECT_TRUE(extra.contours);
    EXPECT_FALSE(extra.colors);
    write_mesh(dir.path(), small_mesh());

    // A header that claims far more rows than the member holds: refused without allocating them.
    rewrite_npz(dir.path(), [](std::string& name, std::string& bytes) {
        if (name == "vertices.npy") {
            const auto at = bytes.find("(4, 3)");
            // 900000000000 rows of 3 doubles would take 21.6 TB, while the member still holds the
            // 96 bytes of 4 rows.
            bytes.replace(at, 6, "(900000000000, 3)");
        }
    });
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    write_mesh(dir.path(), small_mesh());
    // Unlike the colours, the contours cannot be partly present: with one of their three members
    // missing the whole read fails.
    rewrite_npz(dir.path(), [](std::string& name, std::string&) {
        if (name == "contours_2.npy")
            name.clear();
    });
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    write_mesh(dir.path(), small_mesh());
    rewrite_npz(dir.path(), [](std::string& name, std::string& bytes) {
        // Takes off one double, leaving 88 of the 96 bytes that the header's 4 by 3 shape calls
        // for.
        if (name == "normals.npy")
            bytes.resize(bytes.size() - 8);  // truncated data
    });
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    // A member whose directory declares a terabyte that its few stored bytes cannot unpack to: refused before
    // anything of that size is allocated (the allocation failed with a library exception).
    write_mesh(dir.path(), small_mesh());
    korvex::testing::write_text(dir / "mesh.npz", testing::terabyte_vertices_npz());
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    write_mesh(dir.path(), small_mesh());
    // The text begins with the signature of a ZIP entry but has no central directory, so it cannot
    // be opened as an archive.
    korvex::testing::write_text(dir / "mesh.npz", "PK\x03\x04 truncated");
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    write_mesh(dir.path(), small_mesh());
    // The archive is intact here, so the refusal comes from the JSON, which breaks off inside an
    // array.
    korvex::testing::write_text(dir / "mesh.json", "{\"parts\": [1, 2");
    EXPECT_THROW(read_mesh(dir.path()), MeshFileError);

    // An absent file is reported as MissingFile, so callers can tell it from a damaged one.
    std::filesystem::remove(dir / "mesh.json");
    EXPECT_THROW(read_mesh(dir.path()), MissingFile);
}

TEST(MeshFiles, OtherElementTypesAreReadAsTheRecordsOwn)
{
    // Other writers store narrower integers and other reals; consumers read indices as int32, model values as
    // float64 and edges as float32, so a member comes back in its record type with the same values, and the
    // part list and a selection work on it.
    struct Case {
        const char* name;
        // Returns a reference so that one accessor can replace the array before writing and pick
        // out the same array after reading.
        std::function<cv::Mat&(ModelMesh&)> member;
        int stored;
        int record;
    };
    const Case cases[] = {
        {"triangles_int16", [](ModelMesh& m) -> cv::Mat& { return m.triangles; }, CV_16S, CV_32S},
        {"triangles_uint8", [](ModelMesh& m) -> cv::Mat& { return m.triangles; }, CV_8U, CV_32S},
        {"part_ids_uint8", [](ModelMesh& m) -> cv::Mat& { return m.part_ids; }, CV_8U, CV_32S},
        {"part_ids_int8", [](ModelMesh& m) -> cv::Mat& { return m.part_ids; }, CV_8S, CV_32S},
        {"edge_part_ids_uint16", [](ModelMesh& m) -> cv::Mat& { return *m.edge_part_ids; }, CV_16U, CV_32S},
        {"vertices_float32", [](ModelMesh& m) -> cv::Mat& { return m.vertices; }, CV_32F, CV_64F},
        {"vertices_int16", [](ModelMesh& m) -> cv::Mat& { return m.vertices; }, CV_16S, CV_64F},
        {"normals_int32", [](ModelMesh& m) -> cv::Mat& { return m.normals; }, CV_32S, CV_64F},
        {"colors_float32", [](ModelMesh& m) -> cv::Mat& { return *m.colors; }, CV_32F, CV_64F},
        {"edges_float64", [](ModelMesh& m) -> cv::Mat& { return *m.edges; }, CV_64F, CV_32F},
        {"contour_normals_float64", [](ModelMesh& m) -> cv::Mat& { return m.contours->first_normals; }, CV_64F, CV_32F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ModelMesh m = small_mesh();
        // Refers to the array inside m, so the assignment below changes the mesh that gets
        // written.
        cv::Mat& member = c.member(m);
        cv::Mat stored;
        member.convertTo(stored, c.stored);
        member = stored;
        write_mesh(dir.path(), m);
        ModelMesh r = read_mesh(dir.path());
        cv::Mat expected;
        // The expected values are derived from the stored array, not from the original one. A
        // colour of 0.1 stored as float32 comes back as about 0.1000000015, which is right for
        // that file but differs from the double 0.1.
        stored.convertTo(expected, c.record);
        EXPECT_TRUE(same(c.member(r), expected));
        EXPECT_NO_THROW(validate_mesh(r));
        // Both parts must still be found and part 1 must still own exactly one triangle, which
        // shows that the converted ids and indices are usable and not merely equal.
        EXPECT_EQ(available_ids(r), (std::vector<int>{0, 1}));
        EXPECT_EQ(select_parts(r, std::vector<int>{1}).triangle_count(), 1);
    }

    // A float64 edge beyond float32 becomes infinite and is refused with the other non-finite values.
    TempDir dir;
    ModelMesh m = small_mesh();
    cv::Mat edges;
    m.edges->convertTo(edges, CV_64F);
    // 1e300 fits a double but lies far above the float32 maximum of about 3.4e38.
    edges.at<cv::Vec3d>(0, 1)[2] = 1e300;
    m.edges = edges;
    write_mesh(dir.path(), m);
    try {
        validate_mesh(read_mesh(dir.path()));
        ADD_FAILURE() << "passed";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "模型包含无效数值");
    }
}

TEST(MeshFiles, ShortHeadersAndUnreadableNumbersAreDamage)
{
    TempDir dir;
    // Lengths are given explicitly here and below because the members contain zero bytes, at which
    // a string built from a plain literal would end.
    const std::string magic("\x93NUMPY", 6);
    // Each member is shorter than the fixed prefix its version byte announces, or has no known version.
    const std::string short_members[] = {
        magic + std::string("\x02\x00\x00\x00", 4),          // version 2 needs 12 bytes, has 10
        magic + std::string("\x03\x00\x00\x00\x00", 5),     // version 3, 11 bytes
        magic + std::string("\x09\x00\x40\x00", 4) + std::string(64, ' '),  // unknown version
        magic + std::string("\x01\x00", 2),                    // version 1 without its length
        "",
    };
    for (const std::string& member : short_members) {
        // The sizes 10, 11, 74, 8 and 0 all differ, so the size alone identifies the failing
        // member.
        SCOPED_TRACE(member.size());
        write_mesh(dir.path(), small_mesh());
        rewrite_npz(dir.path(), [&](std::string& name, std::string& bytes) {
            if (name == "vertices.npy")
                bytes = member;
        });
        EXPECT_THROW(read_mesh(dir.path()), MeshFileError);
    }
    // mesh.json text the strict reader refuses is damage too, never a library exception.
    for (const std::string& json : {std::string(R"({"tolerance": 1e309})"), std::string(50000, '[')}) {
        write_mesh(dir.path(), small_mesh());
        korvex::testing::write_text(dir / "mesh.json", json);
        EXPECT_THROW(read_mesh(dir.path()), MeshFileError);
    }
}

TEST(MeshFiles, CancelStopsBeforeAnyArray)
{
    TempDir dir;
    write_mesh(dir.path(), small_mesh());
    int asked = 0;
    try {
        // The callback answers yes the first time it is asked, and the count below shows that it
        // is not asked again after that.
        read_mesh(dir.path(), [&] { return ++asked > 0; });
        ADD_FAILURE();
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "已取消模型读取");
    }
    EXPECT_EQ(asked, 1);
}

TEST(ValidateMesh, RulesInOrder)
{
    const float nan = std::nanf("");
    // Each row breaks the valid mesh and names the message expected. Limits are tested at the
    // first bad value: with 4 vertices the index 4 fails, and with 2 parts the id 2 fails. Where
    // one change could break two rules, the row either repairs the second, as edges_1d does by
    // emptying the edge ids too, or relies on the order, as index_before_nan does.
    const struct {
        const char* name;
        std::function<void(ModelMesh&)> change;
        const char* message;  // null: passes
    } cases[] = {
        {"valid", [](ModelMesh&) {}, nullptr},
        {"vertices_1d", [](ModelMesh& m) { m.vertices = cv::Mat(4, 1, CV_64F, cv::Scalar(0)); }, "无效的模型顶点"},
        {"no_vertices", [](ModelMesh& m) { m.vertices = cv::Mat(0, 3, CV_64F); }, "无效的模型顶点"},
        {"triangles_2_cols", [](ModelMesh& m) { m.triangles = cv::Mat(2, 2, CV_32S, cv::Scalar(0)); }, "无效的模型三角面"},
        {"index_equals_count", [](ModelMesh& m) { m.triangles.at<int>(1, 2) = 4; }, "无效的模型索引"},
        {"index_negative", [](ModelMesh& m) { m.triangles.at<int>(0, 0) = -1; }, "无效的模型索引"},
        {"float_indexes", [](ModelMesh& m) { m.triangles.convertTo(m.triangles, CV_64F); }, "无效的模型索引"},
        // In memory, every array must already be of the type its consumers read.
        {"int16_indexes", [](ModelMesh& m) { m.triangles.convertTo(m.triangles, CV_16S); }, "无效的模型索引"},
        {"float32_vertices", [](ModelMesh& m) { m.vertices.convertTo(m.vertices, CV_32F); }, "无效的模型顶点"},
        {"int32_normals", [](ModelMesh& m) { m.normals.convertTo(m.normals, CV_32S); }, "模型法线或颜色不完整"},
        {"float32_colors", [](ModelMesh& m) { m.colors->convertTo(*m.colors, CV_32F); }, "模型法线或颜色不完整"},
        {"uint8_part_ids", [](ModelMesh& m) { m.part_ids.convertTo(m.part_ids, CV_8U); }, "无效的零件归属"},
        {"float64_edges", [](ModelMesh& m) { m.edges->convertTo(*m.edges, CV_64F); }, "无效的模型边线"},
        {"int16_edge_ids", [](ModelMesh& m) { m.edge_part_ids->convertTo(*m.edge_part_ids, CV_16S); }, "模型边线归属不完整"},
        {"float64_contour_points", [](ModelMesh& m) { m.contours->points.convertTo(m.contours->points, CV_64F); }, "模型轮廓不完整"},
        {"index_before_nan", [](ModelMesh& m) { m.triangles.at<int>(1, 2) = 9; m.vertices.at<double>(0, 0) = NAN; }, "无效的模型索引"},
        {"normals_short", [](ModelMesh& m) { m.normals = m.normals.rowRange(0, 3).clone(); }, "模型法线或颜色不完整"},
        {"colors_4_cols", [](ModelMesh& m) { m.colors = cv::Mat(2, 4, CV_64F, cv::Scalar(0.5)); }, "模型法线或颜色不完整"},
        {"part_id_equals_parts", [](ModelMesh& m) { m.part_ids.at<int>(1) = 2; }, "无效的零件归属"},
        {"edges_1d", [](ModelMesh& m) { m.edges = cv::Mat(0, 1, CV_32F); m.edge_part_ids = cv::Mat(0, 1, CV_32S); }, "无效的模型边线"},
        {"edge_ids_short", [](ModelMesh& m) { m.edge_part_ids = cv::Mat(0, 1, CV_32S); }, "模型边线归属不完整"},
        // Native consumers index parts by edge part ids and part keys: both are checked too.
        {"edge_id_out_of_range", [](ModelMesh& m) { m.edge_part_ids->at<int>(0) = 2; }, "模型边线归属不完整"},
        {"part_keys_short", [](ModelMesh& m) { m.part_keys.pop_back(); }, "无效的零件归属"},
        {"contours_rows", [](ModelMesh& m) { m.contours->first_normals = cv::Mat(2, 3, CV_32F, cv::Scalar(0)); }, "模型轮廓不完整"},
        {"contours_empty_ok", [](ModelMesh& m) { m.contours = Contours{cv::Mat(0, 2, CV_32FC3), cv::Mat(0, 3, CV_32F), cv::Mat(0, 3, CV_32F)}; }, nullptr},
        {"nan_color", [](ModelMesh& m) { m.colors->at<double>(0, 0) = NAN; }, "模型包含无效数值"},
        {"inf_edge", [nan](ModelMesh& m) { m.edges->at<cv::Vec3f>(0, 1)[2] = nan; }, "模型包含无效数值"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mesh for each row, so a change made by one row cannot affect the next.
        ModelMesh m = small_mesh();
        m.vertices = m.vertices.clone();
        m.triangles = m.triangles.clone();
        m.colors = m.colors->clone();
        m.edges = m.edges->clone();
        m.edge_part_ids = m.edge_part_ids->clone();
        m.part_ids = m.part_ids.clone();
        c.change(m);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(validate_mesh(m));
            continue;
        }
        try {
            validate_mesh(m);
            ADD_FAILURE() << "passed";
        } catch (const UserError& error) {
            // Several rules throw the same exception type, so only the text shows which one fired.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvex::three_d::mesh_files_test
