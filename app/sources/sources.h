// app/sources/sources.h
// Drawing sources: PDF pages, DXF drawings, DWG conversion and restoring views from their sources.
#pragma once
