// app/entry/identity/identity.h
// The product's identity in one place: names, displayed version, icon and logo, and the fixed storage names.
#pragma once

#include "app/entry/identity/branding.h"
#include "app/entry/identity/build_config.h"
#include "app/entry/identity/storage_names.h"
