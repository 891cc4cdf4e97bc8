// tests/sources/pdf_maker.h
// Small PDFs written with MuPDF for the reader tests: pages with content streams, images, forms, annotations.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

struct MakerImage {
    std::string name;  // resource name, used as /name in the content
    cv::Mat pixels;    // grey, RGB or RGBA (alpha becomes a soft mask)
    // Extra dictionary entries: "/Name", a number, or several numbers (an array).
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::pair<std::string, std::string>> smask_keys;
};

struct MakerPage {
    double width = 600;
    double height = 800;
    int rotate = 0;
    std::string content;
    std::vector<MakerImage> images;
    std::vector<std::pair<std::string, std::string>> forms;  // resource name -> form content
    std::vector<cv::Rect2d> annotations;                      // square annotations, PDF user space
    // When set: a Type 3 font /T3 whose one glyph, "a", runs this procedure with the page's resources.
    std::string type3_glyph;
};

// Writes the pages as one PDF; with a user password the file is encrypted (AES-256).
void write_pdf(const std::filesystem::path& path, const std::vector<MakerPage>& pages,
               const std::string& user_password = {});

// A page of a few hundred bytes that paints for minutes: forms that each draw the form below them ten times, nine
// levels deep, 10^9 small squares in all.
MakerPage nested_forms_page();

// The same fan of forms drawn by the procedure of a Type 3 glyph, which the page shows once.
MakerPage type3_forms_page();

// A picture with structure, so that a wrong turn or crop shows: a colour gradient with a dark corner mark.
cv::Mat test_photo(int width, int height);

}  // namespace korvex::testing
