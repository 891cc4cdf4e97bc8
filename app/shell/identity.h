// app/shell/identity.h
// The product's names, website and data-folder name as the support services read them.
//
// Stand-in until the build identity of the program entry is built below the shell (the entry library links
// korvex_shell, so the shell cannot read it there). The settings organisation, the display version and the
// assets folder come from program_identity.h.
#pragma once

#include "app/shell/program_identity.h"

class QLabel;
class QWidget;

namespace korvex::shell {

inline constexpr const char* APP_NAME = "澜绘通";
inline constexpr const char* BRAND = "澜绘通-外观专利申请助手";
inline constexpr const char* SUBTITLE = "dovorerorodez";
// A reserved name (RFC 2606): until the maker's real site is configured nothing here reaches a real host.
inline constexpr const char* DOMAIN = "korvex.example";
inline constexpr const char* WEBSITE = "https://korvex.example/";
// The running version as a dotted number, for the update check ("2.1 正式版" is no version number).
inline constexpr const char* VERSION_NUMBER = "2.1.0.0";
inline constexpr const char* USER_DATA_DIRECTORY = "Korvex";

// A new label, `size` x `size`, showing assets/korvex-logo.png scaled to fit and centred, named BRAND + " LOGO".
QLabel* logo_label(int size = 64, QWidget* parent = nullptr);

}  // namespace korvex::shell
