#include "tools/host/CheckOptions.h"

namespace velmora_host
{

namespace
{

enum class Use
{
    required,
    optional,
    repeatable ///< once per case
};

/** One option of the host test: its flag, the form of its value (null: it takes none), how often it is given and
    how it sets the options. The plug-ins' rows (HOST_CHECKS in plugins/CMakeLists.txt) pass these flags as they
    stand; a flag not here fails the test that gives it. */
struct CheckOption
{
    const char* flag;
    const char* value;
    Use use;
    void (*set)(CheckOptions&, const juce::String&);
};

const CheckOption checkOptionTable[] = {
    // What the build knows of every plug-in (tools/host/CMakeLists.txt gives these).
    { "--name", "N", Use::required, [](CheckOptions& o, const juce::String& v) { o.name = v; } },
    { "--vendor", "V", Use::required, [](CheckOptions& o, const juce::String& v) { o.vendor = v; } },
    { "--version", "X", Use::required, [](CheckOptions& o, const juce::String& v) { o.version = v; } },
    { "--presets", "COUNT", Use::required,
      [](CheckOptions& o, const juce::String& v) { o.numPresets = v.getIntValue(); } },
    { "--default-preset", "NAME", Use::optional, [](CheckOptions& o, const juce::String& v) { o.defaultPreset = v; } },
    { "--default-index", "I", Use::required,
      [](CheckOptions& o, const juce::String& v) { o.defaultIndex = v.getIntValue(); } },
    // What a plug-in's row adds (repeatable where its value is one case).
    { "--measure", "\"preset,amount|name=value&...,hz,expected dB,tolerance dB[,side]\"", Use::repeatable,
      [](CheckOptions& o, const juce::String& v) { o.measures.add(v); } },
    { "--echo", "\"preset,amount,left delay,right delay,left gain,right gain,tol\"", Use::repeatable,
      [](CheckOptions& o, const juce::String& v) { o.echoes.add(v); } },
    { "--amount", "no", Use::optional, [](CheckOptions& o, const juce::String& v) { o.hasAmount = v != "no"; } },
    { "--editor-size", "WxH", Use::optional,
      [](CheckOptions& o, const juce::String& v)
      {
          o.editorWidth = v.upToFirstOccurrenceOf("x", false, false).getIntValue();
          o.editorHeight = v.fromFirstOccurrenceOf("x", false, false).getIntValue();
      } },
    { "--preset-values", "\"preset:ID=value&...\"", Use::repeatable,
      [](CheckOptions& o, const juce::String& v) { o.presetValues.add(v); } },
    { "--latency", "\"preset,sample rate,samples\"", Use::repeatable,
      [](CheckOptions& o, const juce::String& v) { o.latencies.add(v); } },
    { "--pitch", "\"preset,amount,scale,quality,hz,expected hz,tolerance cents\"", Use::repeatable,
      [](CheckOptions& o, const juce::String& v) { o.pitches.add(v); } },
    { "--transition-presets", "\"preset|preset|preset\"", Use::optional,
      [](CheckOptions& o, const juce::String& v) { o.transitionPresets = juce::StringArray::fromTokens(v, "|", ""); } },
    { "--reads-back", "yes", Use::optional, [](CheckOptions& o, const juce::String& v) { o.readsBack = v == "yes"; } },
    // How the checks run.
    { "--only", "CHECK|GROUP", Use::optional, [](CheckOptions& o, const juce::String& v) { o.only = v; } },
    { "--verbose", nullptr, Use::optional, [](CheckOptions& o, const juce::String&) { o.verbose = true; } },
};

const CheckOption* findCheckOption(const juce::String& flag)
{
    for (const auto& option : checkOptionTable)
        if (flag == option.flag)
            return &option;
    return nullptr;
}

} // namespace

bool setCheckOption(CheckOptions& options, const juce::String& flag, const juce::String& value)
{
    const auto* option = findCheckOption(flag);
    if (option == nullptr)
        return false;
    option->set(options, value);
    return true;
}

bool checkOptionTakesValue(const juce::String& flag)
{
    const auto* option = findCheckOption(flag);
    return option != nullptr && option->value != nullptr;
}

juce::String checkOptionsUsage(const juce::String& indent)
{
    juce::String usage;
    juce::String line = indent;
    for (const auto& option : checkOptionTable)
    {
        juce::String item = option.flag;
        if (option.value != nullptr)
            item << " " << option.value;
        if (option.use != Use::required)
            item = "[" + item + "]" + (option.use == Use::repeatable ? "..." : "");
        if (line.length() > indent.length() && line.length() + 1 + item.length() > 118)
        {
            usage << line << "\n";
            line = indent;
        }
        line << (line.length() > indent.length() ? " " : "") << item;
    }
    return usage + line + "\n";
}

} // namespace velmora_host
