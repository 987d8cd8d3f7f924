// Qt's own command-line options, each a command line, for the programs'
// argument tables. Made with them, the application object takes them out
// of the arguments before the program looks, acts on them and aborts on
// some: on X "-display :98" ended with SIGABRT and "-title x" opened the
// window; "-platform" without a value, or with one where no display
// answers, aborted; offscreen each was taken out and the window opened.
#pragma once

#include <QStringList>

#include <vector>

namespace tf_test {

inline const std::vector<QStringList>& QtOwnOptions()
{
    static const std::vector<QStringList> options = {
        {"-platform"},
        {"-platform", "xcb"},
        {"--platform", "xcb"},
        {"-platform", "offscreen"},
        {"-display", ":98"},
        {"-geometry", "10x10"},
        {"-title", "x"},
        {"-style", "fusion"},
        {"-stylesheet", "x.qss"},
        {"-reverse"},
        {"-qwindowgeometry", "10x10"},
        {"-qwindowtitle", "x"},
        {"-session", "x"},
        {"-platformtheme", "x"},
        {"-name", "x"},
        {"-qmljsdebugger=port:9"},
    };
    return options;
}

} // namespace tf_test
