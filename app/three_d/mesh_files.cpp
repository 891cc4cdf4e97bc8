#include "app/three_d/mesh_files.h"

#include "app/model/strict_json.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;
using model::Json;

const char* const CANCELLED = "已取消模型读取";
const char* const DAMAGED = "模型网格文件已损坏";

// ---- NPY ----------------------------------------------------------------------------------------------------

struct NpyType {
    const char* descr;
    int depth;
    std::size_t size;
};
// Little-endian only: our writer never writes anything else.
constexpr NpyType NPY_TYPES[] = {
    {"<f8", CV_64F, 8}, {"<f4", CV_32F, 4}, {"<i4", CV_32S, 4}, {"<i2", CV_16S, 2},
    {"<u2", CV_16U, 2}, {"|i1", CV_8S, 1},  {"|u1", CV_8U, 1},
};

// Logical shape of a stored array: 1-D for the per-triangle and per-segment ids, 3-D for point pairs.
std::vector<std::size_t> logical_shape(const std::string& key, const cv::Mat& mat)
{
    const std::size_t rows = static_cast<std::size_t>(mat.rows);
    if (mat.channels() > 1)
        return {rows, static_cast<std::size_t>(mat.cols), static_cast<std::size_t>(mat.channels())};
    if ((key == "part_ids" || key == "edge_part_ids") && mat.cols <= 1)
        return {rows};
    return {rows, static_cast<std::size_t>(mat.cols)};
}

std::string npy_bytes(const std::string& key, const cv::Mat& array)
{
    const cv::Mat mat = array.isContinuous() ? array : array.clone();
    const NpyType* type = nullptr;
    for (const NpyType& t : NPY_TYPES)
        if (t.depth == mat.depth())
            type = &t;
    if (type == nullptr || mat.dims > 2)
        throw ProgrammingError("write_mesh: array " + key + " of type " + std::to_string(mat.type()));
    std::string shape = "(";
    for (std::size_t d : logical_shape(key, mat))
        shape += std::to_string(d) + ", ";
    if (shape.size() > 1)
        shape.erase(shape.size() - (logical_shape(key, mat).size() == 1 ? 1 : 2));
    shape += ")";
    std::string header =
        std::string("{'descr': '") + type->descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Version 1.0: magic, version, 2-byte length; the whole header padded with blanks to 64 bytes, ending in LF.
    const std::size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header += '\n';
    std::string out("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>(header.size() >> 8);
    out += header;
    out.append(reinterpret_cast<const char*>(mat.data), mat.total() * mat.elemSize());
    return out;
}

struct NpyHeader {
    int depth = 0;
    std::size_t item = 0;
    std::vector<std::size_t> shape;
    std::size_t data_offset = 0;
};

struct NpyPrefix {
    std::size_t start = 0;   // where the header dictionary begins
    std::size_t length = 0;  // its declared length
};

// Magic, version, then the dictionary's length: 2 bytes little-endian in version 1, 4 in versions 2 and 3.
// `head` must hold at least the prefix of its version; a shorter one is damage, never a read past its end.
NpyPrefix npy_prefix(const std::string& head)
{
    if (head.size() < 10 || head.compare(0, 6, "\x93NUMPY") != 0)
        throw MeshFileError(DAMAGED);
    const std::size_t start = head[6] == 1 ? 10 : head[6] == 2 || head[6] == 3 ? 12 : 0;
    if (start == 0 || head.size() < start)
        throw MeshFileError(DAMAGED);
    std::size_t length = 0;
    for (std::size_t i = start; i-- > 8;)
        length = (length << 8) | static_cast<unsigned char>(head[i]);
    return {start, length};
}

// Parses the header dictionary that our writer and common NPY writers produce; anything else is damage.
NpyHeader parse_npy_header(const std::string& head)
{
    const auto [start, length] = npy_prefix(head);
    if (length > head.size() - start)
        throw MeshFileError(DAMAGED);
    const std::string dict = head.substr(start, length);
    NpyHeader out;
    out.data_offset = start + length;
    auto value_after = [&](const std::string& key) {
        const std::size_t at = dict.find("'" + key + "'");
        if (at == std::string::npos)
            throw MeshFileError(DAMAGED);
        std::size_t colon = dict.find(':', at);
        if (colon == std::string::npos)
            throw MeshFileError(DAMAGED);
        ++colon;
        while (colon < dict.size() && dict[colon] == ' ')
            ++colon;
        return colon;
    };
    std::size_t at = value_after("descr");
    if (at >= dict.size() || dict[at] != '\'')
        throw MeshFileError(DAMAGED);
    const std::size_t close = dict.find('\'', at + 1);
    if (close == std::string::npos)
        throw MeshFileError(DAMAGED);
    std::string descr = dict.substr(at + 1, close - at - 1);
    if (descr == "=f8" || descr == "f8") descr = "<f8";
    const NpyType* type = nullptr;
    for (const NpyType& t : NPY_TYPES)
        if (descr == t.descr || (descr.size() == 3 && descr[0] == '<' && t.descr[0] == '|' && descr.substr(1) == t.descr + 1))
            type = &t;
    if (type == nullptr)
        throw MeshFileError(DAMAGED);  // objects, big-endian, 64-bit integers: nothing we wrote
    out.depth = type->depth;
    out.item = type->size;
    at = value_after("fortran_order");
    if (dict.compare(at, 5, "False") != 0)
        throw MeshFileError(DAMAGED);
    at = value_after("shape");
    if (at >= dict.size() || dict[at] != '(')
        throw MeshFileError(DAMAGED);
    const std::size_t end = dict.find(')', at);
    if (end == std::string::npos)
        throw MeshFileError(DAMAGED);
    std::string dims = dict.substr(at + 1, end - at - 1);
    std::size_t pos = 0;
    while (pos < dims.size()) {
        while (pos < dims.size() && (dims[pos] == ' ' || dims[pos] == ','))
            ++pos;
        if (pos >= dims.size())
            break;
        std::size_t value = 0, digits = 0;
        while (pos < dims.size() && dims[pos] >= '0' && dims[pos] <= '9') {
            if (value > (std::numeric_limits<std::size_t>::max() - 9) / 10)
                throw MeshFileError(DAMAGED);
            value = value * 10 + static_cast<std::size_t>(dims[pos++] - '0');
            ++digits;
        }
        if (digits == 0)
            throw MeshFileError(DAMAGED);
        out.shape.push_back(value);
    }
    if (out.shape.empty() || out.shape.size() > 3)
        throw MeshFileError(DAMAGED);
    return out;
}

// The Mat layout of a logical shape: (n) -> n × 1, (r, c) -> r × c, (r, c, k) -> r × c with k channels.
cv::Mat mat_for(const NpyHeader& header)
{
    constexpr std::size_t LIMIT = static_cast<std::size_t>(std::numeric_limits<int>::max());
    const auto& s = header.shape;
    const std::size_t rows = s[0], cols = s.size() > 1 ? s[1] : 1, channels = s.size() > 2 ? s[2] : 1;
    if (rows > LIMIT || cols > LIMIT || channels < 1 || channels > CV_CN_MAX)
        throw MeshFileError(DAMAGED);
    return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_MAKETYPE(header.depth, static_cast<int>(channels)));
}

// ---- ZIP ----------------------------------------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

void zip_failed(const fs::path& path)
{
    throw OsError("写入模型网格", path, errno ? errno : EIO);
}

void write_npz(const fs::path& path, const std::vector<std::pair<std::string, cv::Mat>>& arrays)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        zip_failed(path);
    std::vector<std::string> blobs;
    blobs.reserve(arrays.size());
    for (const auto& [key, array] : arrays) {
        blobs.push_back(npy_bytes(key, array));
        zip_source_t* source = zip_source_buffer(archive.get(), blobs.back().data(), blobs.back().size(), 0);
        if (source == nullptr)
            zip_failed(path);
        const zip_int64_t index = zip_file_add(archive.get(), (key + ".npy").c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_failed(path);
        }
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive.get()) != 0)
        zip_failed(path);
    archive.release();
}

// Deflate writes at least one bit per 258 bytes of a run, so a stream unpacks to at most about 1032 times its size.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;

// The record beside the arrays: part names, keys, colours and warnings, a few megabytes for the largest assembly.
constexpr std::uintmax_t MAX_RECORD_BYTES = std::uintmax_t(256) << 20;

// `archive_bytes` is the size of the archive file: no member holds more than that, compressed.
cv::Mat read_member(zip_t* archive, zip_uint64_t index, std::uintmax_t archive_bytes)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & needed) != needed)
        throw MeshFileError(DAMAGED);
    // The directory may declare any size: only what the stored bytes can unpack to is believed, before anything
    // of that size is allocated. Our writer stores; other writers may deflate.
    if (stat.comp_size > archive_bytes)
        throw MeshFileError(DAMAGED);
    if (stat.comp_method == ZIP_CM_STORE ? stat.size != stat.comp_size
        : stat.comp_method == ZIP_CM_DEFLATE ? stat.size / MAX_DEFLATE_RATIO > stat.comp_size
                                             : true)
        throw MeshFileError(DAMAGED);
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        throw MeshFileError(DAMAGED);
    auto read_exact = [&](char* into, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const zip_int64_t got = zip_fread(file.get(), into + done, count - done);
            if (got <= 0)
                throw MeshFileError(DAMAGED);
            done += static_cast<std::size_t>(got);
        }
    };
    // The header first, within its own size, so a damaged member can never make us allocate what it claims.
    const std::size_t member = static_cast<std::size_t>(stat.size);
    std::string head(std::min<std::size_t>(member, 12), '\0');
    read_exact(head.data(), head.size());
    const NpyPrefix prefix = npy_prefix(head);
    const std::size_t header_bytes = prefix.start + prefix.length;
    if (header_bytes > member || header_bytes > (1u << 20))
        throw MeshFileError(DAMAGED);
    head.resize(header_bytes);
    if (header_bytes > 12)
        read_exact(head.data() + 12, header_bytes - 12);
    const NpyHeader header = parse_npy_header(head);
    // Declared data size, overflow-checked, against what the member holds.
    std::size_t count = 1;
    for (std::size_t d : header.shape) {
        if (d != 0 && count > std::numeric_limits<std::size_t>::max() / d)
            throw MeshFileError(DAMAGED);
        count *= d;
    }
    if (count > std::numeric_limits<std::size_t>::max() / header.item || count * header.item != member - header_bytes)
        throw MeshFileError(DAMAGED);
    cv::Mat mat = mat_for(header);
    if (count > 0)
        read_exact(reinterpret_cast<char*>(mat.data), count * header.item);
    return mat;
}

// The element type every consumer reads a member as: indices CV_32S, model values CV_64F, edges and silhouette
// candidates CV_32F. Other numeric members are converted once here; integers widen without loss, float64 edges
// that float32 cannot hold become infinite and are refused with the other non-finite values. Indices stored as
// reals stay as they are, for the validation to refuse.
cv::Mat as_record_type(const std::string& key, const cv::Mat& array)
{
    int depth = -1;
    if (key == "triangles" || key == "part_ids" || key == "edge_part_ids") {
        if (array.depth() == CV_8U || array.depth() == CV_8S || array.depth() == CV_16U || array.depth() == CV_16S)
            depth = CV_32S;
    } else if (key == "vertices" || key == "normals" || key == "colors") {
        depth = CV_64F;
    } else if (key == "edges" || key.rfind("contours_", 0) == 0) {
        depth = CV_32F;
    }
    if (depth < 0 || array.depth() == depth)
        return array;
    // Made first: convertTo would drop the shape of an empty array (0 x 2 x 3 edges).
    cv::Mat converted(array.rows, array.cols, CV_MAKETYPE(depth, array.channels()));
    if (!array.empty())
        array.convertTo(converted, depth);
    return converted;
}

// ---- JSON ---------------------------------------------------------------------------------------------------

std::vector<std::string> text_list(const Json& value)
{
    if (!value.is_array())
        throw MeshFileError(DAMAGED);
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string())
            throw MeshFileError(DAMAGED);
        out.push_back(item.get<std::string>());
    }
    return out;
}

double number(const Json& value)
{
    if (!value.is_number())
        throw MeshFileError(DAMAGED);
    return value.get<double>();
}

int integer(const Json& value)
{
    if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max())
        throw MeshFileError(DAMAGED);
    return value.get<int>();
}

void apply_json(ModelMesh& mesh, const Json& record)
{
    if (!record.is_object())
        throw MeshFileError(DAMAGED);
    for (const auto& [key, value] : record.items()) {
        if (key == "part_keys") mesh.part_keys = text_list(value);
        else if (key == "tolerance") mesh.tolerance = number(value);
        else if (key == "aligned_edges") {
            if (!value.is_boolean()) throw MeshFileError(DAMAGED);
            mesh.aligned_edges = value.get<bool>();
        } else if (key == "suppressed_patch_seams") mesh.suppressed_patch_seams = integer(value);
        else if (key == "parts") mesh.parts = text_list(value);
        else if (key == "warnings") mesh.warnings = text_list(value);
        else if (key == "model_format") {
            if (!value.is_string()) throw MeshFileError(DAMAGED);
            mesh.model_format = value.get<std::string>();
        } else if (key == "missing_color") mesh.missing_color = integer(value);
        else if (key == "bounds") {
            if (!value.is_array() || value.size() != 3) throw MeshFileError(DAMAGED);
            for (int i = 0; i < 3; ++i)
                mesh.bounds[i] = number(value[i]);
        } else if (key == "roots") mesh.roots = integer(value);
        else if (key == "model_signature") {
            if (!value.is_string()) throw MeshFileError(DAMAGED);
            mesh.model_signature = value.get<std::string>();
        }
    }
}

Json json_of(const ModelMesh& mesh)
{
    Json record = Json::object();
    record["part_keys"] = mesh.part_keys;
    if (mesh.tolerance)
        record["tolerance"] = *mesh.tolerance;
    record["aligned_edges"] = mesh.aligned_edges;
    record["suppressed_patch_seams"] = mesh.suppressed_patch_seams;
    record["parts"] = mesh.parts;
    record["warnings"] = mesh.warnings;
    if (mesh.model_format)
        record["model_format"] = *mesh.model_format;
    record["missing_color"] = mesh.missing_color;
    record["bounds"] = Json::array({mesh.bounds[0], mesh.bounds[1], mesh.bounds[2]});
    record["roots"] = mesh.roots;
    if (mesh.model_signature)
        record["model_signature"] = *mesh.model_signature;
    return record;
}

// ---- validation helpers -------------------------------------------------------------------------------------

bool ids_within(const cv::Mat& ids, double limit)
{
    if (ids.empty())
        return true;
    double lo = 0, hi = 0;
    cv::minMaxIdx(ids.reshape(1), &lo, &hi);
    return lo >= 0 && hi < limit;
}

bool all_finite(const cv::Mat& array)
{
    if (array.empty())
        return true;
    const cv::Mat flat = array.isContinuous() ? array : array.clone();
    return cv::checkRange(flat.reshape(1, 1));
}

}  // namespace

void write_mesh(const fs::path& folder, const ModelMesh& mesh)
{
    std::vector<std::pair<std::string, cv::Mat>> arrays = {
        {"vertices", mesh.vertices}, {"normals", mesh.normals}, {"triangles", mesh.triangles},
        {"part_ids", mesh.part_ids}};
    if (mesh.edge_part_ids)
        arrays.emplace_back("edge_part_ids", *mesh.edge_part_ids);
    if (mesh.edges)
        arrays.emplace_back("edges", *mesh.edges);
    if (mesh.contours) {
        arrays.emplace_back("contours_0", mesh.contours->points);
        arrays.emplace_back("contours_1", mesh.contours->first_normals);
        arrays.emplace_back("contours_2", mesh.contours->second_normals);
    }
    if (mesh.colors)
        arrays.emplace_back("colors", *mesh.colors);
    write_npz(folder / "mesh.npz", arrays);
    const std::string text = model::json_dumps(json_of(mesh));
    const fs::path json_path = folder / "mesh.json";
    std::FILE* file = std::fopen(json_path.c_str(), "wb");
    if (file == nullptr)
        throw_os_error("写入模型网格", json_path, errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written)
        throw_os_error("写入模型网格", json_path, written ? errno : write_errno);
}

namespace {

ModelMesh read_mesh_files(const fs::path& folder, const Cancel& cancel)
{
    ModelMesh mesh;
    Json record;
    try {
        // A worker's folder, which a subverted worker may fill with anything: only a regular file of a bounded
        // size, never a link, a FIFO (whose open would wait for ever) or a device.
        record = model::json_loads(platform::read_regular_file(folder / "mesh.json", MAX_RECORD_BYTES));
    } catch (const OsError&) {
        throw;
    } catch (const MissingFile&) {
        throw;
    } catch (const UserError&) {
        throw MeshFileError(DAMAGED);
    }
    apply_json(mesh, record);

    const fs::path npz = folder / "mesh.npz";
    // The same for the arrays: opened without waiting and without following a link, read only as a regular file.
    std::uintmax_t archive_bytes = 0;
    platform::Descriptor fd = [&] {
        try {
            return platform::open_regular_file(npz, archive_bytes);
        } catch (const MissingFile&) {
            throw MissingFile(npz, "模型网格文件不存在：" + npz.string());
        } catch (const OsError&) {
            throw;
        } catch (const UserError&) {
            throw MeshFileError(DAMAGED);
        }
    }();
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(fd.get(), ZIP_CHECKCONS, &error));
    if (!archive) {
        const int read_error = errno;
        if (error == ZIP_ER_OPEN || error == ZIP_ER_READ)
            throw_os_error("读取模型网格", npz, read_error ? read_error : EIO);
        throw MeshFileError(DAMAGED);
    }
    (void)fd.release();  // the archive closes it now
    std::optional<cv::Mat> contours[3];
    const zip_int64_t members = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < members; ++i) {
        if (cancel())
            throw Interrupted(CANCELLED);
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (raw == nullptr)
            throw MeshFileError(DAMAGED);
        std::string name = raw;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".npy") != 0)
            continue;
        name.resize(name.size() - 4);
        if (name.rfind("contours_", 0) == 0 && name != "contours_0" && name != "contours_1" && name != "contours_2")
            continue;
        cv::Mat array = as_record_type(name, read_member(archive.get(), static_cast<zip_uint64_t>(i), archive_bytes));
        if (name == "vertices") mesh.vertices = array;
        else if (name == "normals") mesh.normals = array;
        else if (name == "triangles") mesh.triangles = array;
        else if (name == "part_ids") mesh.part_ids = array;
        else if (name == "edge_part_ids") mesh.edge_part_ids = array;
        else if (name == "edges") mesh.edges = array;
        else if (name == "colors") mesh.colors = array;
        else if (name == "contours_0") contours[0] = array;
        else if (name == "contours_1") contours[1] = array;
        else if (name == "contours_2") contours[2] = array;
    }
    if (!contours[0] || !contours[1] || !contours[2])
        throw MeshFileError(DAMAGED);
    mesh.contours = Contours{*contours[0], *contours[1], *contours[2]};
    return mesh;
}

}  // namespace

ModelMesh read_mesh(const fs::path& folder, const Cancel& cancel)
{
    // Whatever the bounds above let through can still be more memory than there is: the record is then as
    // unusable as a damaged one, and the cache removes it the same way.
    try {
        return read_mesh_files(folder, cancel);
    } catch (const cv::Exception&) {
        throw MeshFileError(DAMAGED);
    } catch (const std::bad_alloc&) {
        throw MeshFileError(DAMAGED);
    }
}

void validate_mesh(const ModelMesh& mesh)
{
    // Each array is held to the element type its consumers read it as (read_mesh converts what it can), so a
    // passed record can never be read with the wrong stride or past its rows.
    const cv::Mat& v = mesh.vertices;
    const cv::Mat& t = mesh.triangles;
    if (v.dims != 2 || v.type() != CV_64F || v.cols != 3 || v.rows < 1)
        throw UserError("无效的模型顶点");
    if (t.dims != 2 || t.channels() != 1 || t.cols != 3 || t.rows < 1)
        throw UserError("无效的模型三角面");
    if (t.type() != CV_32S || !ids_within(t, v.rows))
        throw UserError("无效的模型索引");
    const int triangles = t.rows;
    if (!mesh.colors || mesh.normals.dims != 2 || mesh.normals.size != v.size || mesh.normals.type() != CV_64F ||
        mesh.colors->dims != 2 || mesh.colors->type() != CV_64F || mesh.colors->rows != triangles ||
        mesh.colors->cols != 3)
        throw UserError("模型法线或颜色不完整");
    const cv::Mat& ids = mesh.part_ids;
    if (ids.dims != 2 || ids.type() != CV_32S || ids.rows != triangles || ids.cols != 1 ||
        !ids_within(ids, static_cast<double>(mesh.parts.size())))
        throw UserError("无效的零件归属");
    if (!mesh.edges || mesh.edges->dims != 2 || mesh.edges->cols != 2 || mesh.edges->type() != CV_32FC3)
        throw UserError("无效的模型边线");
    // Edge part ids index the parts in the part tree and the renderers, so their range is checked too.
    if (!mesh.edge_part_ids || mesh.edge_part_ids->dims != 2 || mesh.edge_part_ids->type() != CV_32S ||
        mesh.edge_part_ids->rows != mesh.edges->rows || mesh.edge_part_ids->cols != 1 ||
        !ids_within(*mesh.edge_part_ids, static_cast<double>(mesh.parts.size())))
        throw UserError("模型边线归属不完整");
    if (mesh.part_keys.size() != mesh.parts.size())
        throw UserError("无效的零件归属");
    if (!mesh.contours)
        throw UserError("模型轮廓不完整");
    const Contours& c = *mesh.contours;
    if (c.points.dims != 2 || c.points.cols != 2 || c.points.type() != CV_32FC3 ||
        c.points.rows != c.first_normals.rows || c.first_normals.dims != 2 || c.second_normals.dims != 2 ||
        c.first_normals.size != c.second_normals.size || c.first_normals.type() != CV_32F ||
        c.second_normals.type() != CV_32F || c.first_normals.cols != 3)
        throw UserError("模型轮廓不完整");
    for (const cv::Mat* array : {&v, &mesh.normals, &*mesh.colors, &*mesh.edges, &c.points, &c.first_normals,
                                 &c.second_normals})
        if (!all_finite(*array))
            throw UserError("模型包含无效数值");
}

}  // namespace korvex::three_d
