#pragma once

// Measuring a reverberator as an acoustician would: render its impulse response, split it into octave bands and
// read the 60 dB decay time off the backward-integrated energy (Schroeder) curve.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace velmora_test::reverb
{

using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::VfdnReverbProcessor;
using Settings = std::vector<std::pair<int, float>>;

/** Only the late reverberation, unfiltered and unmodulated: dry and early paths at their minimum. */
inline Settings lateOnly()
{
    using P = VfdnReverbProcessor;
    return { { P::DryLevel, -60.0f }, { P::ERDirect, -60.0f },  { P::ERtoLate, -60.0f }, { P::LateLevel, 0.0f },
             { P::LowCut, 10.0f },    { P::HighCut, 25000.0f }, { P::PeakGain, 0.0f },   { P::ModAmp, 0.0f } };
}

/** Only the early reflections, straight (no decorrelator), no pre-delay. */
inline Settings earlyOnly()
{
    using P = VfdnReverbProcessor;
    return { { P::DryLevel, -60.0f }, { P::LateLevel, -60.0f }, { P::ERtoLate, -60.0f },  { P::ERDirect, 0.0f },
             { P::VelvetIn, 0.0f },   { P::LowCut, 10.0f },     { P::HighCut, 25000.0f }, { P::PeakGain, 0.0f } };
}

inline Settings operator+(Settings a, const Settings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/** The Reverb plug-in's factory preset documents, in file-name order. */
inline std::vector<std::filesystem::path> reverbPresetFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VELMORA_SOURCE_DIR) /
                                                                 "plugins/one-knob/resources/Reverb"))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

/** A preset document's settings as the plug-in applies them: each parameter it names at its Amount value. Empty
    when the document cannot be read. */
inline Settings documentSettings(const std::filesystem::path& document, float amount)
{
    pugi::xml_document xml;
    if (!xml.load_file(document.c_str()))
        return {};
    const auto info = orvane::playback_view_model::EffectInfo::FromXml(xml.child("MixerEffect"));
    if (info == nullptr || info->chainData.processors.size() != 1)
        return {};
    VfdnReverbProcessor names;
    Settings settings;
    for (const auto& param : info->chainData.processors[0].params)
        for (int j = 0; j < names.getNumParameters(); ++j)
        {
            orvane::dspprocessors::ParameterInfo parameterInfo;
            names.getParameterInfo(j, &parameterInfo);
            if (param.name == parameterInfo.name)
                settings.emplace_back(j, orvane::dspprocessors::valueForAmount(param, parameterInfo.flags, amount));
        }
    return settings;
}

/** A preset document's "AmountDefault", or 50 when it cannot be read. */
inline float amountDefault(const std::filesystem::path& document)
{
    pugi::xml_document xml;
    if (!xml.load_file(document.c_str()))
        return 50.0f;
    return xml.child("MixerEffect").attribute("AmountDefault").as_float(50.0f);
}

/** The factory preset of that name (its file name without ".xml"). */
inline Settings presetSettings(const std::string& name, float amount)
{
    return documentSettings(
        std::filesystem::path(VELMORA_SOURCE_DIR) / "plugins/one-knob/resources/Reverb" / (name + ".xml"), amount);
}

/** A prepared reverb with settings applied and every ramp run out (reset), under flush-to-zero. */
struct Rig
{
    Rig(double rate, int numChannels, const Settings& settings, int maxBlock = 1024)
        : sampleRate(rate), channels(numChannels)
    {
        prepared = reverb.prepare(numChannels, numChannels, rate, maxBlock);
        apply(settings);
        reverb.reset();
    }

    void apply(const Settings& settings)
    {
        for (const auto& [index, value] : settings)
            reverb.setParameter(PropertyKind::Parameter, index, value);
    }

    /** Processes the buffers in place in blocks taken in turn from sizes. */
    void run(std::vector<float>& left, std::vector<float>& right, const std::vector<int>& sizes = { 512 })
    {
        orvane::audio::DenormalGuard denormals;
        size_t position = 0;
        for (size_t b = 0; position < left.size(); ++b)
        {
            const int n = std::min(sizes[b % sizes.size()], static_cast<int>(left.size() - position));
            float* ptrs[2] = { left.data() + position, channels == 2 ? right.data() + position : nullptr };
            reverb.process(ptrs, n);
            position += static_cast<size_t>(n);
        }
    }

    /** The response of both channels to a unit impulse in each input channel of the given side(s). */
    std::pair<std::vector<float>, std::vector<float>> impulseResponse(size_t length, bool left = true,
                                                                      bool right = true)
    {
        std::vector<float> l(length, 0.0f), r(length, 0.0f);
        l[0] = left ? 1.0f : 0.0f;
        r[0] = right ? 1.0f : 0.0f;
        run(l, r);
        return { l, r };
    }

    VfdnReverbProcessor reverb;
    double sampleRate;
    int channels;
    bool prepared = false;
};

/** An octave band around centreHz: two second-order high-passes an half octave below and two low-passes an half
    octave above. */
inline std::vector<float> octaveBand(const std::vector<float>& x, double centreHz, double sampleRate)
{
    namespace B = orvane::audio::IirBiquadFilter;
    std::vector<float> y = x;
    float* ch[1] = { y.data() };
    for (int k = 0; k < 2; ++k)
    {
        B::DF1Processor<double> highpass, lowpass;
        highpass.setTargetCoefficients(B::makeHighpass(centreHz / std::sqrt(2.0), 0.7071, sampleRate));
        lowpass.setTargetCoefficients(
            B::makeLowpass(std::min(centreHz * std::sqrt(2.0), 0.45 * sampleRate), 0.7071, sampleRate));
        highpass.reset();
        lowpass.reset();
        highpass.process(ch, 1, static_cast<int>(y.size()));
        lowpass.process(ch, 1, static_cast<int>(y.size()));
    }
    return y;
}

/** The 60 dB decay time in seconds from the Schroeder curve of the summed energy of the responses, fitted by
    least squares between -5 and -35 dB (T30). */
inline double decayTimeSeconds(const std::vector<std::vector<float>>& responses, double sampleRate)
{
    const size_t n = responses.front().size();
    std::vector<double> curve(n);
    double sum = 0.0;
    for (size_t i = n; i-- > 0;)
    {
        for (const auto& r : responses)
            sum += static_cast<double>(r[i]) * r[i];
        curve[i] = sum;
    }
    double st = 0, sd = 0, stt = 0, std_ = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10(curve[i] / curve[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = static_cast<double>(i) / sampleRate;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
        ++count;
    }
    const double slope = (count * std_ - st * sd) / (count * stt - st * st);
    return -60.0 / slope;
}

inline std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.25f)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, amplitude);
    std::vector<float> x(n);
    for (auto& v : x)
        v = gauss(random);
    return x;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(to - from, 1)));
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

} // namespace velmora_test::reverb
