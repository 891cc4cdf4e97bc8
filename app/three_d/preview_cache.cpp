/*
 * Remembers processed images, content measurements, thumbnails and output sizes under text keys
 * built from everything the result depends on. An edit or a rewritten file yields a new key, so
 * nothing is invalidated by hand; stale entries age out as the least recently used. A lookup holds
 * the lock briefly, a miss computes without it, and the result is stored under the lock again. Two
 * threads may therefore compute the same entry, and the later one replaces the earlier. The larger
 * results build on image(), so a miss there fills the image store as well.
 */
#include "app/three_d/preview_cache.h"

#include "app/model/backgrounds.h"
#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "app/model/unified_canvas.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/output/output_render.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;
using model::Json;

// Keys compare as text, so object keys are sorted and no value JSON cannot hold slips through as "null".
std::string key_text(const Json& value)
{
    return nlohmann::json(model::json_ready(value)).dump();
}

// A missing entry and a stored null both come back as null and so give the same key.
Json meta_entry(const model::View& view, const char* name)
{
    const auto it = view.meta.find(name);
    return it == view.meta.end() ? Json() : *it;
}

// (path, size, mtime in ns), or (path, null, null) when the file cannot be inspected.
Json stamp(const std::string& path)
{
    // The error_code overloads report a missing file without throwing. Its stamp holds nulls, so
    // the key changes once the file appears.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        return Json::array({path, nullptr, nullptr});
    const fs::file_time_type modified = fs::last_write_time(path, error);
    if (error)
        return Json::array({path, nullptr, nullptr});
    // The epoch of the file clock depends on the platform, so this number serves only for
    // comparison with other stamps.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return Json::array({path, size, std::int64_t(ns)});
}

// A missing field and one that is not a string both give an empty string, which pixel_key() then
// skips.
std::string text_field(const Json& record, const char* name)
{
    const auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool canvas_on(const model::Settings& settings)
{
    const auto it = settings.canvas.find("enabled");
    return it != settings.canvas.end() && it->is_boolean() && it->get<bool>();
}

// `image` reduced to fit within `box`, keeping its aspect ratio, never enlarged. Area coverage, so the thin
// lines of a drawing darken their pixels instead of falling between samples.
cv::Mat fit_within(const cv::Mat& image, cv::Size box)
{
    // A 4000 x 1000 image in an 800 x 600 box gives min(1, 0.2, 0.6) = 0.2 and becomes 800 x 200.
    const double scale = std::min({1.0, double(box.width) / image.cols, double(box.height) / image.rows});
    if (scale >= 1.0)
        return image;
    // The lower bound of 1 matters for long strips: 5000 x 2 in a 100 x 100 box scales by 0.02,
    // and the height of 0.04 would round to 0.
    const cv::Size size(int(std::max<std::int64_t>(1, model::round_half_even(image.cols * scale))),
                        int(std::max<std::int64_t>(1, model::round_half_even(image.rows * scale))));
    return model::resample(image, size, model::Filter::box);
}

std::size_t bytes_of(const cv::Mat& image)
{
    return image.total() * image.elemSize();
}

// Written as left, top, right, bottom and factor: a 100 x 50 rectangle at (10, 20) gives 10, 20,
// 110, 70.
std::string entry_text(const output::OutputEntry& entry)
{
    return key_text(Json::array({entry.bounds.x, entry.bounds.y, entry.bounds.x + entry.bounds.width,
                                 entry.bounds.y + entry.bounds.height, entry.factor}));
}

}  // namespace

// The key covers the files a view names and the edit values kept in the project. It inspects those
// files on every call, so even a cache hit costs a few file system queries.
std::string pixel_key(const model::View& view)
{
    const Json& records = model::steps(view);
    std::vector<std::string> paths{view.image, view.repair.value_or(""), view.mask.value_or("")};
    if (records.is_array() && !records.empty()) {
        // Only the last step's files are stamped; the full list of steps enters the key below as
        // data.
        paths.push_back(text_field(records.back(), "image"));
        paths.push_back(text_field(records.back(), "restore"));
    }
    Json stamps = Json::array();
    for (const std::string& path : paths)
        if (!path.empty())
            stamps.push_back(stamp(path));
    const Json crop = view.crop ? Json(*view.crop) : Json();
    return key_text(Json::array({view.uid, stamps, crop, view.angle, model::line_color_enabled(&view),
                                 meta_entry(view, "edit_steps"), meta_entry(view, "perspective")}));
}

// The view itself belongs to its group even when it is marked source_only; other views so marked
// are left out. The pointers refer into project.views and are valid only as long as its elements
// stay in place.
std::vector<const model::View*> size_group(const model::Project& project, const model::View& view)
{
    std::vector<const model::View*> members;
    for (const model::View& peer : project.views)
        if (peer.group == view.group &&
            (peer.uid == view.uid || !model::is_true(model::record_entry(peer.meta, "source_only"))))
            members.push_back(&peer);
    return members;
}

// Covers the whole size group, not just this view, so editing or rescaling one peer changes the
// key for all of them. Settings enter in full, which means any changed setting also gives a new
// key.
std::string caption_key(const model::Project& project, const model::View& view, const model::Settings& settings)
{
    Json records = Json::array();
    for (const model::View* peer : size_group(project, view))
        records.push_back(Json::array({pixel_key(*peer), peer->name, peer->group,
                                       peer->px_per_unit ? Json(*peer->px_per_unit) : Json(), peer->scale_key,
                                       meta_entry(*peer, "scale_review"), meta_entry(*peer, "raster_scale_limit"),
                                       meta_entry(*peer, "image_background")}));
    Json peers = Json::array();
    for (const model::View* peer : output::preview_views(project, view))
        peers.push_back(peer->uid);
    const auto size_rule = project.output_sizes.find(view.group);
    return key_text(Json::array({records, peers, view.uid, model::settings_to_json(settings),
                                 size_rule == project.output_sizes.end() ? Json() : *size_rule}));
}

// ---- stores ------------------------------------------------------------------------------------------------

template <class V>
V* PreviewCache::Store<V>::get(const std::string& key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    // Moves the entry to the recently used end. splice() keeps list iterators valid, so the index
    // needs no update.
    m_order.splice(m_order.end(), m_order, it->second);
    return &it->second->second;
}

template <class V>
void PreviewCache::Store<V>::put(const std::string& key, V value)
{
    // get() has already moved a present entry to the end, so replacing its value also renews its
    // age.
    if (V* present = get(key)) {
        *present = std::move(value);
        return;
    }
    m_order.emplace_back(key, std::move(value));
    m_index[key] = std::prev(m_order.end());
}

template <class V>
void PreviewCache::Store<V>::drop_oldest()
{
    // The index entry goes first because its key is read from the list node about to be removed.
    // The store must not be empty.
    m_index.erase(m_order.front().first);
    m_order.pop_front();
}

template <class V>
std::optional<V> PreviewCache::get(Store<V>& store, const std::string& key)
{
    const std::lock_guard guard(m_lock);
    if (V* hit = store.get(key))
        return *hit;
    return std::nullopt;
}

template <class V>
void PreviewCache::put(Store<V>& store, const std::string& key, V value, std::size_t limit)
{
    const std::lock_guard guard(m_lock);
    store.put(key, std::move(value));
    while (store.count() > limit)
        store.drop_oldest();
}

// ---- operations --------------------------------------------------------------------------------------------

PreviewCache::PreviewCache(std::size_t image_limit, std::size_t thumbnail_limit)
    : m_image_limit(image_limit), m_thumbnail_limit(thumbnail_limit)
{
}

std::optional<cv::Mat> PreviewCache::peek_image(const model::View& view)
{
    // Never computes; a miss gives nullopt, while a hit counts as a use.
    return get(m_images, pixel_key(view));
}

cv::Mat PreviewCache::image(const model::View& view)
{
    const std::string key = pixel_key(view);
    if (std::optional<cv::Mat> found = get(m_images, key))
        return *found;
    const cv::Mat computed = model::processed(view);
    // An image larger than the whole budget is returned without being stored, as keeping it would
    // push out all the others.
    if (bytes_of(computed) > m_image_limit)
        return computed;
    // The shared put() limits the number of entries; this store is limited by bytes and so evicts
    // here.
    const std::lock_guard guard(m_lock);
    m_images.put(key, computed);
    const auto total = [this] {
        std::size_t sum = 0;
        for (const auto& entry : m_images.entries())
            sum += bytes_of(entry.second);
        return sum;
    };
    // The new image sits at the end and fits the budget alone, so it survives. With a limit of
    // 100, sizes 60 and 30 plus a new 40 make 130; dropping the 60 leaves 70.
    while (total() > m_image_limit)
        m_images.drop_oldest();
    return computed;
}

ContentInfo PreviewCache::info(const model::View& view)
{
    const std::string key = pixel_key(view);
    if (std::optional<ContentInfo> found = get(m_stats, key))
        return *found;
    // image() takes the lock itself, so it is called before the guard below.
    const cv::Mat im = image(view);
    const cv::Rect box = model::content_bbox(im);
    const cv::Mat crop = im(box);
    ContentInfo record{box, box.size(), model::flatten(fit_within(crop, cv::Size(INFO_BOX, INFO_BOX)))};
    const std::lock_guard guard(m_lock);
    m_stats.put(key, record);
    const auto thumbnail_bytes = [this] {
        std::size_t sum = 0;
        for (const auto& entry : m_stats.entries())
            sum += std::size_t(entry.second.thumbnail.cols) * entry.second.thumbnail.rows * 3;
        return sum;
    };
    // Either limit evicts. If one thumbnail alone exceeds the byte limit, the loop empties the
    // store and stops at a sum of 0; the caller still gets its own copy of the record.
    while (m_stats.count() > INFO_LIMIT || thumbnail_bytes() > m_thumbnail_limit)
        m_stats.drop_oldest();
    return record;
}

std::optional<cv::Mat> PreviewCache::thumbnail(const model::View& view, const std::string& background, bool create)
{
    // The background is part of the key, so one view can have a thumbnail for each background.
    const std::string key = key_text(Json::array({pixel_key(view), background}));
    std::optional<cv::Mat> found = get(m_thumbnails, key);
    // With create false this is a pure lookup, which spares the caller the cost of processing.
    if (found || !create)
        return found;
    cv::Mat small = fit_within(model::composite_background(image(view), background), {LIST_WIDTH, LIST_HEIGHT});
    put(m_thumbnails, key, small, ENTRY_LIMIT);
    return small;
}

cv::Size PreviewCache::output_size(const model::View& view, const model::Settings& settings,
                                   const output::OutputEntry& entry)
{
    // With the canvas on, the size follows from the settings alone, so neither the view's files
    // nor the store are consulted.
    if (canvas_on(settings)) {
        const model::CanvasPixels canvas = model::canvas_pixels(settings);
        return {canvas.width, canvas.height};
    }
    const std::string key =
        key_text(Json::array({pixel_key(view), key_text(model::settings_to_json(settings)), entry_text(entry)}));
    if (std::optional<cv::Size> found = get(m_sizes, key))
        return *found;
    cv::Size value;
    const cv::Mat im = image(view);
    if (entry.factor == 1.0) {
        // Rendering at factor 1 only trims the cut and adds the margin; measuring gives the same size.
        const cv::Rect cut = entry.bounds & cv::Rect(0, 0, im.cols, im.rows);
        const cv::Rect content = model::content_bbox(im(cut));
        // The margin counts on both sides: content of 300 x 200 with a margin of 10 gives 320 x
        // 220.
        value = {content.width + 2 * settings.margin(), content.height + 2 * settings.margin()};
    } else {
        // Any other factor is rendered in full just to read the size, which is the costly path the
        // store saves on repeat calls.
        const cv::Mat rendered = output::render_output(view, settings, entry, im);
        value = {rendered.cols, rendered.rows};
    }
    put(m_sizes, key, value, ENTRY_LIMIT);
    return value;
}

std::optional<cv::Size> PreviewCache::caption(const std::string& key)
{
    return get(m_captions, key);
}

// The size is worked out by the caller; storing under an existing key replaces it and renews its
// age.
void PreviewCache::remember_caption(const std::string& key, cv::Size size)
{
    put(m_captions, key, size, ENTRY_LIMIT);
}

}  // namespace korvex::three_d
