// fontconfig and D-Bus (the X11 platform's accessibility bridge) keep
// allocations for the life of the process; they are not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
