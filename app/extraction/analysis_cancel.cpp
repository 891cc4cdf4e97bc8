/*
 * Turns a true answer from the caller's check into an exception that ends the extraction.
 */
#include "app/extraction/analysis_cancel.h"

#include "platform/errors.h"

namespace korvex::extraction {

void cancelled(const Cancel& check)
{
    if (check())
        throw Interrupted(ANALYSIS_CANCELLED);
}

}  // namespace korvex::extraction
