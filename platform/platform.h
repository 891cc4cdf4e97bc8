// platform/platform.h
// The operating system as the application sees it: paths, files, locks, processes, boxes, errors, job callbacks.
#pragma once

#include "platform/close_requests.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/job.h"
#include "platform/locks.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/processes.h"
