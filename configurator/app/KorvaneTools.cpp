/*
 * Holds the program's single tool table, created on first use.
 */
#include "KorvaneTools.h"

namespace korvane {

KorvaneTools& Tools()
{
    static KorvaneTools tools;
    return tools;
}

} // namespace korvane
