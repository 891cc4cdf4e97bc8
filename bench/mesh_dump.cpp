// Writes every field of the mesh records of model reads to one binary file, for comparing two builds byte for
// byte (run by hand): mesh_dump <out file> <tolerance> <model>...
#include "app/three_d/step_reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

using namespace korvex;

// Each record is its byte count as eight bytes in the machine's own byte order, then the bytes.
// The count keeps neighbouring fields apart: "ab", "c" and "a", "bc" give different files.
void put_bytes(std::ofstream& out, const void* data, std::size_t size)
{
    const std::uint64_t n = size;
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Dumps the object's own memory, so T must hold its data inline: a pointer inside it would differ
// between runs of equal meshes.
template <typename T>
void put_value(std::ofstream& out, const T& value)
{
    put_bytes(out, &value, sizeof value);
}

void put(std::ofstream& out, const cv::Mat& mat)
{
    // Rows of a matrix that views part of a larger one may have gaps between them; the clone packs
    // them so that one write covers all the elements.
    const cv::Mat dense = mat.isContinuous() ? mat : mat.clone();
    // Shape and element type go first, so a 2 x 3 and a 3 x 2 matrix with equal bytes still differ
    // in the file.
    const int shape[3] = {dense.rows, dense.cols, dense.type()};
    put_bytes(out, shape, sizeof shape);
    put_bytes(out, dense.data, dense.total() * dense.elemSize());
}

// The number of texts precedes them, so an empty list still leaves a record.
void put(std::ofstream& out, const std::vector<std::string>& texts)
{
    put_value(out, static_cast<std::uint64_t>(texts.size()));
    for (const std::string& text : texts)
        put_bytes(out, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: mesh_dump <out file> <tolerance> <model>...\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    const double tolerance = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const three_d::ModelMesh mesh = three_d::read_step(argv[i], tolerance);
        // The fields carry no names in the file; their order here is the format, and two dumps
        // compare only when both were written in the same order.
        put(out, mesh.vertices);
        put(out, mesh.normals);
        put(out, mesh.triangles);
        put(out, mesh.part_ids);
        put(out, mesh.part_keys);
        put(out, mesh.edge_part_ids.value());
        put_value(out, mesh.tolerance.value());
        put_value(out, mesh.aligned_edges);
        put_value(out, mesh.suppressed_patch_seams);
        put(out, mesh.edges.value());
        put(out, mesh.contours->points);
        put(out, mesh.contours->first_normals);
        put(out, mesh.contours->second_normals);
        put(out, mesh.colors.value());
        put(out, mesh.parts);
        put(out, mesh.warnings);
        // Wrapped in a list to reach the overload for texts, which writes the characters;
        // put_value would write the string object itself.
        put(out, std::vector<std::string>{mesh.model_format.value()});
        put_value(out, mesh.missing_color);
        put_value(out, mesh.bounds);
        put_value(out, mesh.roots);
        std::cout << argv[i] << ": " << mesh.vertex_count() << " vertices, " << mesh.triangle_count()
                  << " triangles, " << mesh.edges->rows << " edge segments, " << mesh.parts.size() << " parts\n";
    }
    // The stream stays failed once an operation fails, so an output file that could not be opened
    // also ends in 1, after the models have been read.
    return out ? 0 : 1;
}
