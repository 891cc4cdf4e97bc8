// app/model/import_groups.h
// A product group of its own for each import batch, so that different products do not pile up in "产品1".
#pragma once

#include <optional>
#include <span>
#include <string>

namespace korvex::model {

struct Project;
struct View;

// Names the batch after its one source file ("D:\样品\水杯.step" -> "水杯", then "水杯 (2)" while taken) or,
// for several files, "产品N" one above the highest numbered 产品 group in use. Only batch views still in
// "产品1" and not in an existing member take the name. Nothing (and no change) for an empty batch.
std::optional<std::string> assign_import_batch(const Project& project, std::span<View> views,
                                               std::span<const std::string> source_paths);

}  // namespace korvex::model
