// app/sources/dxf/dxf.h
// DXF drawings: reading into a document, the audit, precise extents and drawing layouts into vector PDF pages.
//
//   Document doc = read_file(path);                        // a damaged file fails with a sentence
//   AuditReport report = audit(doc);                        // repairs in memory, never writes
//   RenderContext context(doc, path.parent_path());
//   Box box = extents(context, entity_pointers);            // what the front end will draw, solved exactly
//   PdfBackend pdf;
//   Frontend(context, pdf, config).draw_layout(doc.layout("Model"));
//   QByteArray bytes = pdf.page(300, 200, box);
#pragma once

#include "app/sources/dxf/audit.h"
#include "app/sources/dxf/document.h"
#include "app/sources/dxf/frontend.h"
#include "app/sources/dxf/geometry.h"
#include "app/sources/dxf/pdf_backend.h"
#include "app/sources/dxf/polyline.h"
#include "app/sources/dxf/reader.h"
