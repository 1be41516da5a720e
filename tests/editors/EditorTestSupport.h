#pragma once

// Helpers for editor tests that run without a display.

#include <gtest/gtest.h>

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux). Plug-in builds leave modal loops out, so
// runDispatchLoopUntil is not compiled into the shared code the tests link; this step is.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora_test
{

/** Delivers every pending message (asynchronous updates, attachment callbacks). */
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

/** A left-button mouse event on c at pos (local coordinates), pressed at downPos. */
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now,
                            1, dragged);
}

/** A press and release at one point, as a click. */
inline void click(juce::Component& c, juce::Point<float> pos)
{
    c.mouseDown(mouseAt(c, pos, pos));
    c.mouseUp(mouseAt(c, pos, pos));
}

/** Records what a host would see of one parameter: value changes and gesture begins and ends. */
class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterRecorder(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~ParameterRecorder() override { parameter.removeListener(this); }

    /** 'B' gesture begin, 'V' value change, 'E' gesture end, in order. */
    std::string events;
    std::vector<float> values; ///< normalised, one per 'V'

    void clear()
    {
        events.clear();
        values.clear();
    }

private:
    void parameterValueChanged(int, float newValue) override
    {
        events += 'V';
        values.push_back(newValue);
    }
    void parameterGestureChanged(int, bool starting) override { events += starting ? 'B' : 'E'; }

    juce::AudioProcessorParameter& parameter;
};

/** One complete gesture: a begin, at least one value change, an end, and nothing else. */
inline bool isOneCompleteGesture(const std::string& events)
{
    return events.size() >= 3 && events.front() == 'B' && events.back() == 'E' &&
           events.find_first_not_of('V', 1) == events.size() - 1;
}

inline juce::Image render(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

/** Keeps an image beside the build's other outputs so a person can look at it. */
inline void keepAsArtefact(const juce::Image& image, const juce::String& name)
{
    const juce::File dir(VELMORA_TEST_ARTEFACT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

/** Each channel within tolerance (0 to 255 units). */
inline ::testing::AssertionResult colourNear(juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d =
        juce::jmax(std::abs(actual.getRed() - expected.getRed()), std::abs(actual.getGreen() - expected.getGreen()),
                   std::abs(actual.getBlue() - expected.getBlue()));
    if (d <= tolerance && std::abs(actual.getAlpha() - expected.getAlpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString(true) << " is not within " << tolerance
                                         << " of " << expected.toDisplayString(true);
}

/** Each channel lies between those of a and b (a gradient between the two), within tolerance. */
inline ::testing::AssertionResult colourBetween(juce::Colour actual, juce::Colour a, juce::Colour b, int tolerance)
{
    auto within = [tolerance](int v, int x, int y)
    { return v >= juce::jmin(x, y) - tolerance && v <= juce::jmax(x, y) + tolerance; };
    if (within(actual.getRed(), a.getRed(), b.getRed()) && within(actual.getGreen(), a.getGreen(), b.getGreen()) &&
        within(actual.getBlue(), a.getBlue(), b.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString(true) << " is not between "
                                         << a.toDisplayString(true) << " and " << b.toDisplayString(true);
}

template <typename T> T* findChild(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* t = dynamic_cast<T*>(child))
            return t;
    return nullptr;
}

} // namespace velmora_test
