/*
 * Computes one enlargement factor per view by sorting the views into buckets that must share an
 * output density. A bucket starts from its tightest member limit, is tightened further by stored
 * scale reviews, and is then adjusted by the group's output size mode. Dividing the bucket's
 * density by a view's own density gives that view's factor. The same evidence tests also serve a
 * separate check that lists groups whose standard views lack one confirmed scale.
 */
#include "app/model/export_factors.h"

#include "app/model/output_size.h"
#include "app/model/scale_records.h"
#include "app/model/scale_types.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex::model {

namespace {

// The density is processed-image pixels per shared unit, so density times a factor is output
// pixels per unit, the quantity the members of a bucket have in common. The view pointer refers
// into the caller's vector.
struct Member {
    const View* view;
    double density;
    double limit;
    cv::Rect box;
};

// A px_per_unit without a scale_key proves nothing here, because the key is what ties views to
// each other.
bool has_evidence(const View& view)
{
    return view.px_per_unit && *view.px_per_unit != 0 && !view.scale_key.empty();
}

// Searching backwards from position 0 matches only at the start, so a key that contains the prefix
// further on does not count.
bool is_page_key(const std::string& key)
{
    return key.rfind("pdfpage:", 0) == 0;
}

// Views of different groups never share a key; the unit separator cannot occur in a group name typed by users.
std::string bucket_key(const View& view)
{
    const std::string group = view.group + '\x1f';
    const bool standard = has_axes(view.name);
    // A page key on a standard view is not enough: that view falls through to the paper or source
    // pixel bucket. On a view without standard axes the same key does count.
    if (has_evidence(view) && !(standard && is_page_key(view.scale_key)))
        return group + "confirmed\x1f" + view.scale_key;
    if (standard)
        return group + (view.kind == "pdf" || view.kind == "dxf" ? "paper" : "source_pixels");
    // The uid keeps this view in a bucket of its own, so its limits affect no other view.
    return group + "independent\x1f" + view.uid;
}

const char* const BAD_SCALE = "视图比例参数无效，请重新核对同组比例";

bool source_only(const View& view)
{
    const auto it = view.meta.find("source_only");
    return it != view.meta.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::map<std::string, double> export_factors(const std::vector<View>& views, const std::vector<ExportBound>& bounds,
                                             const Settings& settings, const Json& output_sizes)
{
    if (bounds.size() != views.size())
        throw ProgrammingError("export_factors: " + std::to_string(bounds.size()) + " bounds for " +
                               std::to_string(views.size()) + " views");
    std::map<std::string, std::vector<Member>> buckets;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const double density = source_density(views[i]);
        // Checked before the view enters a bucket, because the density is a divisor at the end.
        if (!std::isfinite(density) || density <= 0)
            throw UserError(BAD_SCALE);
        buckets[bucket_key(views[i])].push_back({&views[i], density, bounds[i].limit, bounds[i].box});
    }

    const double usable_width = settings.width - 2.0 * settings.margin();
    const double usable_height = settings.height - 2.0 * settings.margin();
    std::map<std::string, double> factors;
    for (const auto& [key, members] : buckets) {
        double common = std::numeric_limits<double>::infinity();
        // With densities 2 and 4 and limits 3 and 1 the products are 6 and 4, so the bucket takes
        // 4 and the factors become 2 and 1, neither above its limit.
        for (const Member& m : members)
            common = std::min(common, m.density * m.limit);
        for (const Member& m : members) {
            const auto review = m.view->meta.find("scale_review");
            if (review == m.view->meta.end() || !review->is_object())
                continue;
            const auto extent = review->find("group_extent");
            if (extent == review->end() || !extent->is_array() || extent->size() < 2)
                continue;
            if (!(*extent)[0].is_number() || !(*extent)[1].is_number())  // a hand-edited project
                throw UserError(BAD_SCALE);
            // The extent is in shared units, so 1000 usable pixels over an extent of 250 allow a
            // density of 4.
            common = std::min({common, usable_width / (*extent)[0].get<double>(),
                               usable_height / (*extent)[1].get<double>()});
            // Reached only by members whose group_extent passed the tests above.
            const auto ceiling = review->find("unit_ceiling");
            if (ceiling != review->end() && ceiling->is_number())
                common = std::min(common, ceiling->get<double>());
        }
        const Json& stored = output_sizes.is_object() ? output_sizes.value(members.front().view->group, Json())
                                                      : Json();
        const Json policy = clean_size(stored);
        const std::string mode = policy["mode"].get<std::string>();
        if (mode != "original") {
            double capacity = std::numeric_limits<double>::infinity();
            // The density at which the tightest content box just fills the usable area: density 2,
            // a box 500 wide and 1000 usable pixels give 4, hence a factor of 2.
            for (const Member& m : members)
                capacity = std::min({capacity, m.density * usable_width / m.box.width,
                                     m.density * usable_height / m.box.height});
            // Fitting replaces the limits and review ceilings gathered above; the other modes
            // scale them and stop at the capacity.
            common = mode == "fit" ? capacity : std::min(capacity, common * policy["factor"].get<double>());
        }
        for (const Member& m : members)
            factors[m.view->uid] = common / m.density;
    }
    return factors;
}

std::vector<std::string> unverified_groups(const std::vector<View>& views)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<const View*>> groups;
    for (const View& view : views) {
        if (!view.selected || !has_axes(view.name) || source_only(view))
            continue;
        // Must run before the map access below, which creates the entry.
        if (!groups.contains(view.group))
            order.push_back(view.group);
        groups[view.group].push_back(&view);
    }
    std::vector<std::string> listed;
    for (const std::string& group : order) {
        const auto& members = groups[group];
        if (members.size() < 2)
            continue;
        // Comparing with the first member's key is enough to prove that all keys are equal.
        const bool unverified = std::any_of(members.begin(), members.end(), [&](const View* v) {
            return !has_evidence(*v) || v->scale_key != members.front()->scale_key || is_page_key(v->scale_key);
        });
        if (unverified)
            listed.push_back(group);
    }
    return listed;
}

}  // namespace korvex::model
