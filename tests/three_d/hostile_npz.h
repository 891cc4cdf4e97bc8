// tests/three_d/hostile_npz.h
// A mesh.npz whose one member declares far more than it holds: written by hand, since no ZIP writer lies.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::three_d::testing {

// A ZIP64 archive of one deflated member `name` whose directory and local header both declare `declared`
// unpacked bytes; its data is `content` in one stored deflate block (up to 65,535 bytes).
inline std::string zip_declaring(const std::string& name, const std::string& content, std::uint64_t declared)
{
    const auto le = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string data;
    data += '\x01';  // the last block, stored
    le(data, content.size(), 2);
    le(data, ~content.size() & 0xFFFF, 2);
    data += content;
    std::string extra;  // ZIP64 sizes: unpacked, then packed
    le(extra, 0x0001, 2);
    le(extra, 16, 2);
    le(extra, declared, 8);
    le(extra, data.size(), 8);
    const auto sizes_and_name = [&](std::string& out) {
        le(out, 45, 2);          // version needed: ZIP64
        le(out, 0, 2);           // flags
        le(out, 8, 2);           // deflate
        le(out, 0, 2);           // time
        le(out, 0x21, 2);        // date: 1 January 1980
        le(out, 0, 4);           // CRC, never reached
        le(out, 0xFFFFFFFF, 4);  // sizes in the ZIP64 field
        le(out, 0xFFFFFFFF, 4);
        le(out, name.size(), 2);
        le(out, extra.size(), 2);
    };
    std::string zip;
    le(zip, 0x04034b50, 4);
    sizes_and_name(zip);
    zip += name + extra + data;
    const std::size_t directory = zip.size();
    le(zip, 0x02014b50, 4);
    le(zip, 45, 2);  // made by
    sizes_and_name(zip);
    le(zip, 0, 2);  // comment
    le(zip, 0, 2);  // disk
    le(zip, 0, 2);  // internal attributes
    le(zip, 0, 4);  // external attributes
    le(zip, 0, 4);  // local header at 0
    zip += name + extra;
    const std::size_t directory_size = zip.size() - directory;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 1, 2);
    le(zip, 1, 2);
    le(zip, directory_size, 4);
    le(zip, directory, 4);
    le(zip, 0, 2);
    return zip;
}

// An NPY header (version 1) of float64 `rows` × `cols`, padded as writers pad it; no data follows.
inline std::string npy_header(std::uint64_t rows, std::uint64_t cols)
{
    std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
    dict.append((64 - (10 + dict.size() + 1) % 64) % 64, ' ');
    dict += '\n';
    std::string out("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(dict.size() & 0xFF);
    out += static_cast<char>(dict.size() >> 8);
    return out + dict;
}

// vertices.npy declaring 2,147,483,647 × 64 reals, about 1.1 TB, with its header the only bytes there are.
inline std::string terabyte_vertices_npz()
{
    const std::uint64_t rows = 2'147'483'647, cols = 64;
    const std::string header = npy_header(rows, cols);
    return zip_declaring("vertices.npy", header, header.size() + rows * cols * 8);
}

}  // namespace korvex::three_d::testing
