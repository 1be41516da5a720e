/*
 * Keeps the ordered table of host checks, each with a name, a group and a function, and runs them
 * in table order against one shared Checker that counts passes and failures. A selection in
 * options.only matches either a check's name or its group, so one word picks a single check or a
 * whole group. The exit code is 2 for an unknown selection, 1 when any check failed or one stopped
 * the run, and 0 otherwise.
 */
#include "tools/host/HostChecks.h"

#include <chrono>
#include <iostream>

#include "tools/host/AutomationChecks.h"
#include "tools/host/EditorChecks.h"
#include "tools/host/IdentityChecks.h"
#include "tools/host/IdleChecks.h"
#include "tools/host/LatencyChecks.h"
#include "tools/host/SoundChecks.h"
#include "tools/host/StateChecks.h"
#include "tools/host/TransitionChecks.h"

namespace velmora_host
{

const std::vector<HostCheck>& hostChecks()
{
    // Built once on first call; the vector's order is the order runChecks runs them in.
    static const std::vector<HostCheck> checks = {
        // First: the bundle's threads are those that appear once it is loaded.
        { "idle-threads", "idle", checkIdleThreads },
        { "bundle-identity", "identity", checkIdentity },
        { "parameters", "identity", checkParameters },
        { "audio-formats", "sound", checkAudio },
        { "preset-measures", "sound", checkMeasures },
        { "echoes", "sound", checkEchoes },
        { "preset-values", "states", checkPresetValues },
        { "pitches", "sound", checkPitches },
        { "state-round-trip", "states", checkStates },
        { "damaged-trailers", "states", checkDamagedTrailers },
        { "latency-and-tail", "latency", checkLatencyAndTail },
        { "tail-covers-the-ring", "latency", checkTailCoversTheRing },
        { "bypass-keeps-the-latency", "transitions", checkBypassKeepsTheLatency },
        { "bypass-across-preset-changes", "transitions", checkBypassAcrossPresetChanges },
        { "transition-steps", "transitions", checkTransitions },
        { "read-back", "states", checkReadBackThroughTheHost },
        { "host-view-offline", "states", checkHostViewOffline },
        { "host-view-in-real-time", "states", checkHostViewInRealTime },
        { "editor", "editors", checkEditor },
        { "real-time-automation", "automation", checkRealTimeAutomation },
        // On screen (left out without one).
        { "two-editors-first-closed", "editors", checkTwoEditorsFirstClosed },
        { "two-editors-second-closed", "editors", checkTwoEditorsSecondClosed },
    };
    return checks;
}

int runChecks(const CheckOptions& options)
{
    const auto& checks = hostChecks();
    // The selection is validated before any check runs, so a mistyped name prints the list and
    // returns 2 without touching the bundle.
    if (options.only.isNotEmpty())
    {
        bool known = false;
        for (const auto& c : checks)
            known = known || options.only == c.name || options.only == c.group;
        if (!known)
        {
            std::cerr << "no check or group \"" << options.only << "\"; the checks (and their groups) are:\n";
            for (const auto& c : checks)
                std::cerr << "  " << c.name << " (" << c.group << ")\n";
            return 2;
        }
    }

    // One Checker for the whole run, so passes and failures add up across checks.
    Checker check(options.verbose);
    for (const auto& c : checks)
    {
        // Uses the same name-or-group match as the validation above.
        if (options.only.isNotEmpty() && options.only != c.name && options.only != c.group)
            continue;
        // Timing is taken around every check but printed only when verbose, to two decimals.
        const auto started = std::chrono::steady_clock::now();
        c.run(check, options);
        if (options.verbose)
            std::cout << "check " << c.name << " (" << c.group << ") took "
                      << juce::String(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                                      2)
                      << " s\n";
        // A stop ends the run at once with 1, skipping the remaining checks and the summary line.
        if (check.stopped)
            return 1;
    }

    std::cout << options.bundle.getFileName() << ": " << check.passes << " checks passed, " << check.failures
              << " failed\n";
    // Zero failures give 0; any failure gives 1.
    return check.failures == 0 ? 0 : 1;
}

} // namespace velmora_host
