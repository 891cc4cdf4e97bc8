// app/model/photo_import.h
// One photograph or other image file becomes a new view, ready for review. Runs inside the import job.
#pragma once

#include "app/model/view.h"

#include <filesystem>

namespace korvex::model {

struct Project;

// Reads the file upright in sRGB, writes its pixels and a copy of the file into the work folder and returns the
// new view with the file's information, fingerprint, suggested type, a name guessed from the file name and the
// review warnings. The project's records are read (duplicates, background), never changed.
View import_photo(const Project& project, const std::filesystem::path& path);

}  // namespace korvex::model
