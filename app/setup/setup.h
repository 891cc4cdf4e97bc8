// app/setup/setup.h
// Cache administration, installation and uninstallation.
#pragma once
