/*
 * Runs the program's start and end in a fixed order over the host: language, single-instance lock,
 * a possible restart, then the main window. The lock is released on each path that acquired it.
 */
#include "KorvaneStartup.h"

#include "LanguageChoice.h"

namespace korvane {

void StopConfiguredProgram(const UiSettings& s, StartupHost& host, StartupState& state)
{
    const std::string name = s.ReadSetting(9800);
    // A name shorter than two characters counts as no program set.
    if (CharCount(name) < 2)
        return;
    std::string path;
    if (host.TerminateProgram(name, path)) {
        state.stoppedProgramPath = path;
        state.stoppedProgramClosed = !path.empty();
    }
}

StartupResult RunStartup(UiSettings& s, StartupHost& host, StartupState& state)
{
    s.LoadLanguageFile();
    SpeakChosenLanguage(s, host.SystemLangId());
    if (!host.AcquireInstance())
        return StartupResult::SecondInstance;
    if (ChooseUiLanguage(s, host.SystemLangId())) {
        // Released first, so the restarted program can take the lock itself.
        host.ReleaseInstance();
        host.RestartSelf();
        return StartupResult::Restarted;
    }
    StopConfiguredProgram(s, host, state);
    host.RunMainWindow();
    // Only a program ended with a known path is started again.
    if (state.stoppedProgramClosed)
        host.StartProgram(state.stoppedProgramPath);
    host.ReleaseInstance();
    return StartupResult::Ran;
}

} // namespace korvane
