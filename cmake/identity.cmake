# The product's name, version identity, website and installed layout: the one place to change them. The programs
# read them from the generated app/entry/identity/version.h, the package's manifest step from package-names.json.
set(KORVEX_BRAND "澜绘通-外观专利申请助手")
set(KORVEX_DISPLAY_VERSION "2.1 正式版")
set(KORVEX_FILE_VERSION "2.1.0.0")
set(KORVEX_COMPANY "korvex")
set(KORVEX_WEBSITE "https://korvex.example.com" CACHE STRING "The product website (https)")
set(KORVEX_DOMAIN "korvex.example.com" CACHE STRING "The product website's host name, as shown")

# What a package's manifest says it is, and where an installation keeps its programs (relative to its root).
set(KORVEX_PRODUCT "Korvex.Desktop")
set(KORVEX_EXECUTION_FORMAT "native-v1")
set(KORVEX_LAUNCHER_FILE "Korvex")
set(KORVEX_UNINSTALL_LAUNCHER_FILE "Uninstall")
set(KORVEX_WORKER_FILE "uninstaller/KorvexUninstallWorker")
set(KORVEX_RUNTIME_FILE "app/KorvexRuntime")
