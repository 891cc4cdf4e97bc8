// app/sources/sources.h
// Drawing sources: PDF pages, DXF drawings, DWG conversion and restoring views from their sources.
#pragma once

#include "app/sources/cad_lines.h"
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"
#include "app/sources/pdf_source.h"
#include "app/sources/readers.h"
