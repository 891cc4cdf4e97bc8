// app/sources/pdf_restore.h
// Recovering the one embedded image behind a region of a PDF page at its own pixels, with a provenance record,
// and restoring an unedited region view from it. Whatever cannot be proven stays the page rendering.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "app/sources/pdf_document.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::sources {

// The operation name of the edit steps restore_view writes.
inline constexpr std::string_view OP = "PDF原图比例恢复";

// Content larger than this is not scanned.
inline constexpr std::size_t CONTENT_SCAN_LIMIT = 8 * 1024 * 1024;

// An embedded image larger than this (declared or decoded) is not recovered.
inline constexpr std::int64_t RECOVERY_PIXEL_LIMIT = 40'000'000;

// Splits a content stream into tokens one at a time: "(string)" and "<string>" stand for whole strings, the
// brackets [ ] < > come alone, anything else runs to the next delimiter. An unterminated string fails with
// "PDF文本结构无法核对" when the scan reaches it.
class ContentTokens {
public:
    explicit ContentTokens(std::string_view data) : m_data(data) {}
    // The next token, none at the end.
    std::optional<std::string_view> next();

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
    bool m_second_angle = false;
};

// One image drawing of the page content.
struct ImageOccurrence {
    int xref = 0;
    bool clipped = false;  // a W or W* came earlier in the graphics-state scope in force
    bool effects = false;  // a gs, BDC or BMC came earlier in that scope
    bool operator==(const ImageOccurrence&) const = default;
};

// Every image drawing of the page in content order, flags scoped by q and Q. Refuses (UserError) form objects,
// content over CONTENT_SCAN_LIMIT, broken strings, an unbalanced graphics state, inline images and a Do whose
// name is no image of the page.
std::vector<ImageOccurrence> occurrence_flags(const PdfPage& page);

// The area two rectangles share, 0 when they only touch or do not meet.
double overlap(const PdfRect& a, const PdfRect& b);

// True when the image holds two sizeable ink blobs with a clear gap between them along either axis.
bool collage(const cv::Mat& image);

struct Recovery {
    std::optional<cv::Mat> image;  // RGBA at the bitmap's own pixels, turned as the page shows it
    model::Json record;            // {schema, status, reason, ...}
};

// The recovery of remote pages that run their recovery where they run (a page worker's document).
class RemoteRecovery {
public:
    virtual ~RemoteRecovery() = default;
    virtual Recovery recover(int page, const PdfRect& rect, const PageStop& stop) = 0;
};

// The single embedded image that `rect` (displayed space, points) shows, when the page content proves it safe;
// otherwise no image and status "unavailable" with the reason. Never throws for a refusal or a MuPDF failure;
// the page's run answers `stop` (its cancel passes as Interrupted).
Recovery recover_region(const PdfPage& page, const PdfRect& rect, const PageStop& stop = {});

// Gives an unedited PDF region view the pixels of its embedded image as one edit step OP:
// {"changed": bool, "message": text}. Refusals and ordinary failures come back as records; a true `cancel`
// ends the page's runs with Interrupted("已取消恢复原图").
model::Json restore_view(const model::Project& project, model::View& view, const Cancel& cancel = NEVER_CANCEL);

}  // namespace korvex::sources
