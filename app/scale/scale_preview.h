// app/scale/scale_preview.h
// The scale dialog's background preview: content thumbnails of the group's views, then the output size of each
// requested view before and after the trial factors, through the shared preview cache.
#pragma once

#include "app/model/scale_types.h"
#include "app/model/settings.h"
#include "app/three_d/preview_registry.h"

#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::three_d {
class PreviewCache;
}

namespace korvex::scale {

// Serves one request. Sends the `thumbnail` of each requested view as soon as it is measured (project order),
// then `dimensions` of each requested view (request order), at most one `failure`, and nothing more once
// cancelled. The requester is remembered, not the Qt parent: while it lives it deletes the worker itself.
class ScalePreviewWorker : public three_d::RegisteredWorker {
    Q_OBJECT
public:
    // `project` is the requester's private copy: the trial factors are applied to it in place.
    ScalePreviewWorker(int revision, std::shared_ptr<model::Project> project, std::vector<std::string> uids,
                       model::Factors factors, std::string note, model::Settings settings,
                       std::shared_ptr<three_d::PreviewCache> cache, QObject* parent = nullptr);

    const int revision;
    const std::shared_ptr<model::Project> project;
    const std::vector<std::string> uids;  // the first names the product group
    const model::Factors factors;
    const std::string note;
    const model::Settings settings;
    const std::shared_ptr<three_d::PreviewCache> cache;

signals:
    // `image`: the content within 700 × 700 on white; `size`: the content size in the view's pixels.
    void thumbnail(int revision, const QString& uid, const cv::Mat& image, QSize size);
    // Output sizes in pixels without the group's own size rule, and with it; both with the trial factors.
    void dimensions(int revision, const QString& uid, QSize before, QSize after);
    void failure(int revision, const QString& error);

protected:
    void run() override;
    bool keep_after_release() const override { return requester() != nullptr; }

private:
    void serve();
};

}  // namespace korvex::scale

Q_DECLARE_METATYPE(cv::Mat)
