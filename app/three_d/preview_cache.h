// app/three_d/preview_cache.h
// The bounded caches behind the background previews: processed images, content records, list thumbnails, output
// sizes and remembered captions, keyed by what the pixels and the export geometry depend on.
#pragma once

#include "app/model/settings.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::output {
struct OutputEntry;
}

namespace korvex::three_d {

// A view's visible content: its box in the processed image, its size before reduction, and an RGB picture of it
// within 700 × 700 on white.
struct ContentInfo {
    cv::Rect box;
    cv::Size size;
    cv::Mat thumbnail;
};

// Keys the pixel-derived stores: uid, every file read (path, size, nanosecond mtime), crop, angle, line colour,
// the edit steps and the perspective record. Reads no pixels. A file that cannot be inspected stamps as
// (path, null, null). Fails as json_ready does for a value JSON cannot hold.
std::string pixel_key(const model::View& view);

// Equal keys mean an equal predicted output size: the pixel and scale state of the view's group, the exported
// peers, the view, the whole settings record and the group's output-size record.
std::string caption_key(const model::Project& project, const model::View& view, const model::Settings& settings);

// The views measured together with `view` for its output size, in project order: its group, leaving out source
// pages other than the view itself.
std::vector<const model::View*> size_group(const model::Project& project, const model::View& view);

// Five least-recently-used stores shared by the GUI thread and the preview threads. The lock covers bookkeeping
// only: processing, measuring, reducing and rendering run outside it, so a GUI look-up never waits for them.
// Cached images are shared and read-only: callers must not write into them.
class PreviewCache {
public:
    static constexpr std::size_t IMAGE_LIMIT = std::size_t(128) << 20;     // bytes of processed pixels
    static constexpr std::size_t THUMBNAIL_LIMIT = std::size_t(32) << 20;  // bytes of content thumbnails (RGB)
    static constexpr std::size_t INFO_LIMIT = 80;                          // content records
    static constexpr std::size_t ENTRY_LIMIT = 320;                        // list thumbnails, sizes, captions each
    static constexpr int INFO_BOX = 700;
    static constexpr int LIST_WIDTH = 82;
    static constexpr int LIST_HEIGHT = 58;

    explicit PreviewCache(std::size_t image_limit = IMAGE_LIMIT, std::size_t thumbnail_limit = THUMBNAIL_LIMIT);

    // The cached processed image of the view's present pixel state, or none; never processes.
    std::optional<cv::Mat> peek_image(const model::View& view);
    // The processed image; one larger than the image limit is returned but not kept.
    cv::Mat image(const model::View& view);
    // Fails with content_bbox's sentence for an image without visible content.
    ContentInfo info(const model::View& view);
    // The thumbnail within 82 × 58 on `background` (RGB, RGBA for "transparent"); without `create`, none on a miss.
    std::optional<cv::Mat> thumbnail(const model::View& view, const std::string& background, bool create = true);
    // The export image's size for the prepared `entry`, margins included; the canvas size with the unified canvas.
    cv::Size output_size(const model::View& view, const model::Settings& settings, const output::OutputEntry& entry);
    std::optional<cv::Size> caption(const std::string& key);
    void remember_caption(const std::string& key, cv::Size size);

private:
    template <class V>
    class Store {
    public:
        V* get(const std::string& key);  // moves a hit to the most recent end
        void put(const std::string& key, V value);
        void drop_oldest();
        std::size_t count() const { return m_order.size(); }
        const std::list<std::pair<std::string, V>>& entries() const { return m_order; }

    private:
        using Entries = std::list<std::pair<std::string, V>>;  // least recently used first
        Entries m_order;
        std::unordered_map<std::string, typename Entries::iterator> m_index;
    };

    template <class V>
    std::optional<V> get(Store<V>& store, const std::string& key);
    template <class V>
    void put(Store<V>& store, const std::string& key, V value, std::size_t limit);

    std::recursive_mutex m_lock;
    Store<cv::Mat> m_images;
    Store<ContentInfo> m_stats;
    Store<cv::Size> m_sizes;
    Store<cv::Mat> m_thumbnails;
    Store<cv::Size> m_captions;
    std::size_t m_image_limit;
    std::size_t m_thumbnail_limit;
};

}  // namespace korvex::three_d
