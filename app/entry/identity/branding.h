// app/entry/identity/branding.h
// The product's public names, its data folder, and the two interface helpers that carry its identity.
#pragma once

#include "app/entry/identity/version.h"

#include <filesystem>
#include <string>

class QApplication;
class QLabel;
class QWidget;

namespace korvex::entry {

inline constexpr const char* APP_NAME = "澜绘通";
inline constexpr const char* BRAND = KORVEX_BRAND;
inline constexpr const char* SUBTITLE = "dovorerorodez";
// The website and its host name are product settings, chosen when building (KORVEX_WEBSITE, KORVEX_DOMAIN).
extern const char* const WEBSITE;
extern const char* const DOMAIN;
inline constexpr const char* APP_ID = "Korvex.Desktop";  // also the desktop file name the windows belong to

// BRAND, " V", display_version(): "澜绘通-外观专利申请助手 V2.1 正式版". Built once.
const std::string& window_title();

// The folder "assets" beside the running program, links resolved; found from the program, never from the
// working folder. Built once.
const std::filesystem::path& assets_folder();

// Gives the Qt application its identity: desktop file name, display name, version and window icon ("app.ico").
// Called once, after the application is named and before any window exists. A missing icon leaves no icon.
void apply_app_icon(QApplication& app);

// A new size x size label showing "korvex-logo.png" scaled to fit, centred; a missing logo leaves it empty.
QLabel* logo_label(int size = 64, QWidget* parent = nullptr);

}  // namespace korvex::entry
