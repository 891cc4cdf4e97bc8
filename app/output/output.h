// app/output/output.h
// The drawing set: export naming and sizes, export dialogs, the Word writer, design and brief dialogs.
#pragma once
