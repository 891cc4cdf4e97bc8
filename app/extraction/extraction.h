// app/extraction/extraction.h
// Finding views on pages: page analysis, frames and grouping, extraction plans and their review.
#pragma once
