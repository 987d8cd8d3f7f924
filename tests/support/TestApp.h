// The one QApplication of a test program, made on first use and never
// destroyed (the offscreen platform leaks its screen; see
// tests/platform/ui/lsan_qt.cpp).
#pragma once

#include <QApplication>

#include <cstdio>

namespace tf_test {

inline QApplication& TestApp(const char* name)
{
    static int argc = 1;
    static char arg0[64] = {};
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) {
        std::snprintf(arg0, sizeof arg0, "%s", name);
        new QApplication(argc, argv);
    }
    return *qApp;
}

} // namespace tf_test
