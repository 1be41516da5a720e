// The plug-ins' mended VST 3 client as a host meets it: a built plug-in library loaded through its VST 3 entry
// points, its instances and editors driven through the VST 3 interfaces, and its threads read back from /proc.

#include "Vst3TestHost.h"
#include "X11ParentWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sched.h>
#include <thread>

namespace velmora_test
{

namespace
{

const char* const pluginLibrary = VELMORA_TEST_PLUGIN_LIBRARY;

/** The library's own message thread, found as the threads started since hostThreads were listed but JUCE's timer
    thread ("JUCE Timer"): the test starts none of its own. JUCE's name for the message thread, "JUCE Plugin Message
    Thread", is longer than the 15 characters Linux keeps, so it carries the process's name. JUCE names a thread
    from the thread itself once it runs, so a timer thread just started may carry the process's name for a moment:
    while more than one thread is found, this looks again, for up to two seconds. */
std::vector<pid_t> libraryMessageThreads(const std::set<pid_t>& hostThreads)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;)
    {
        std::vector<pid_t> result;
        for (const auto thread : threadIds())
        {
            if (hostThreads.count(thread) == 0 && threadName(thread) != "JUCE Timer")
                result.push_back(thread);
        }
        if (result.size() <= 1 || std::chrono::steady_clock::now() > giveUp)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// Until an editor attaches it to the host's run loop, the library serves its event loop (a preset the audio
// thread chose, a latency to tell, a chain to destroy) on a thread of its own, woken from the host's audio thread.
// That thread must never pre-empt the host's audio threads on waking: SCHED_BATCH, priority 0. The host's thread
// that created the instance keeps its own class.
TEST(PluginMessageThread, RunsInTheBatchClassWhileTheHostsThreadKeepsItsOwn)
{
    const auto hostThreads = threadIds();
    const auto hostThread = currentThreadId();
    const auto hostBefore = schedulingOf(hostThread);

    LoadedLibrary library(pluginLibrary);
    ASSERT_TRUE(library.ok()) << library.error();
    PluginInstance instance(library);
    ASSERT_TRUE(instance.ok());

    const auto threads = libraryMessageThreads(hostThreads);
    ASSERT_EQ(threads.size(), 1u) << "one message thread per library";
    const auto scheduling = schedulingOf(threads.front());
    EXPECT_EQ(scheduling.policy, SCHED_BATCH);
    EXPECT_EQ(scheduling.realtimePriority, 0);

    const auto hostAfter = schedulingOf(hostThread);
    EXPECT_EQ(hostAfter.policy, hostBefore.policy);
    EXPECT_EQ(hostAfter.realtimePriority, hostBefore.realtimePriority);
}

// Two editors of one library share the host's run loop. Closing either must leave the library's descriptors with
// the host's run loop for the one still open (its timers, repaints and the processors' wake-ups are served there);
// closing the last hands the event loop back to the library's own thread, again in the batch class. The host's
// thread, which serves the run loop meanwhile, keeps its own scheduling class throughout. Needs an X display (Xvfb).
struct EditorCloseOrder
{
    const char* name;
    bool firstOpenedClosesFirst;

    friend std::ostream& operator<<(std::ostream& out, const EditorCloseOrder& order) { return out << order.name; }
};

class HostRunLoop : public testing::TestWithParam<EditorCloseOrder>
{
};

TEST_P(HostRunLoop, KeepsServingTheLibraryUntilItsLastEditorCloses)
{
    const auto hostThreads = threadIds();
    const auto hostThread = currentThreadId();
    const auto hostBefore = schedulingOf(hostThread);

    X11ParentWindow firstWindow(400, 300), secondWindow(400, 300);
    ASSERT_TRUE(firstWindow.ok() && secondWindow.ok()) << "needs an X display";

    LoadedLibrary library(pluginLibrary);
    ASSERT_TRUE(library.ok()) << library.error();
    PluginInstance first(library), second(library);
    ASSERT_TRUE(first.ok() && second.ok());

    RecordingRunLoop runLoop;
    TestFrame firstFrame(runLoop), secondFrame(runLoop);
    ASSERT_TRUE(first.openEditor(firstFrame, firstWindow.id()));
    ASSERT_TRUE(second.openEditor(secondFrame, secondWindow.id()));

    const auto bothOpen = runLoop.descriptors();
    ASSERT_FALSE(bothOpen.empty()) << "the library registers its descriptors with the host's run loop";
    EXPECT_TRUE(libraryMessageThreads(hostThreads).empty()) << "the host's run loop serves the library meanwhile";

    auto& closedFirst = GetParam().firstOpenedClosesFirst ? first : second;
    auto& closedLast = GetParam().firstOpenedClosesFirst ? second : first;
    closedFirst.closeEditor();
    EXPECT_EQ(runLoop.descriptors(), bothOpen) << "one editor is still open: the host's run loop still serves it";
    EXPECT_TRUE(libraryMessageThreads(hostThreads).empty());

    closedLast.closeEditor();
    EXPECT_TRUE(runLoop.descriptors().empty());
    const auto threads = libraryMessageThreads(hostThreads);
    ASSERT_EQ(threads.size(), 1u) << "the library's own thread serves it again";
    EXPECT_EQ(schedulingOf(threads.front()).policy, SCHED_BATCH);

    const auto hostAfter = schedulingOf(hostThread);
    EXPECT_EQ(hostAfter.policy, hostBefore.policy);
    EXPECT_EQ(hostAfter.realtimePriority, hostBefore.realtimePriority);
}

INSTANTIATE_TEST_SUITE_P(EitherEditor, HostRunLoop,
                         testing::Values(EditorCloseOrder { "FirstOpenedClosesFirst", true },
                                         EditorCloseOrder { "LastOpenedClosesFirst", false }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace velmora_test
