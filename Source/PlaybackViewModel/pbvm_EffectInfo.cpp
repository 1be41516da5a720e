/*
 * Turns a "MixerEffect" XML element into data. readRootAttributes takes the root attributes and
 * keeps the defaults where optional ones are absent. FromXml builds a ProcessorChain::ChainData
 * from the Processor and Param children. Numbers go through the locale-independent parsers of
 * pbvm_NumberText, and a Param's Value is split on '|' by splitString into one fixed value or a
 * pair that bounds a range. The two readers share no state and may be called in any order.
 */
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

#include <limits>

#include "assert/QvkAssert.h"

namespace orvane::playback_view_model
{

// Rounds to float; a value beyond the float range becomes an infinity of its sign (a plain conversion of such a
// double is undefined).
static float toFloat(double value)
{
    // Example: 1e39 is above the float maximum (about 3.4e38) and gives +infinity; a NaN fails
    // both comparisons and goes to the plain cast.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest || value < -largest)
        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    // An empty delimiter is found at every position and the loop below would never end, so the
    // whole text comes back as one piece.
    if (delimiter.empty())
    {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;)
    {
        // Example: "1|2|" split on "|" gives "1", "2" and an empty last piece; a text without the
        // delimiter comes back whole.
        const size_t found = text.find(delimiter, start);
        if (found == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        // Resuming after the whole delimiter keeps matches from overlapping: "aaa" split on "aa"
        // gives "" and "a".
        start = found + delimiter.size();
    }
}

EffectRootAttributes readRootAttributes(pugi::xml_node node)
{
    EffectRootAttributes attributes;
    const pugi::xml_attribute id = node.attribute("Id");
    const pugi::xml_attribute name = node.attribute("Name");
    // pugixml answers an empty attribute from a null node, so this one test covers a null node and
    // each missing attribute, and the defaults come back with valid false.
    if (!node || !id || !name)
        return attributes;

    attributes.valid = true;
    attributes.name = name.value();
    attributes.effectsGroup = node.attribute("EffectsGroup").value();

    if (const pugi::xml_attribute useAmount = node.attribute("UseAmount"))
        attributes.useAmount = useAmount.as_bool(); // true when the text begins with 1, t, T, y or Y

    // Parsed as a double first, so a value beyond float reaches toFloat and becomes an infinity
    // rather than an undefined conversion.
    if (const pugi::xml_attribute amountDefault = node.attribute("AmountDefault"))
        attributes.amountDefault = toFloat(parseDecimal(amountDefault.value()));

    if (const pugi::xml_attribute color = node.attribute("Color"))
    {
        unsigned long long value = 0;
        // A value wider than 32 bits, or text without hex digits, keeps the 0xFF000000 default.
        if (parseUnsignedHex(color.value(), value) && value <= 0xFFFFFFFFull)
            attributes.color = static_cast<unsigned int>(value);
    }
    return attributes;
}

std::unique_ptr<EffectInfo> EffectInfo::FromXml(pugi::xml_node node)
{
    std::unique_ptr<EffectInfo> info(new EffectInfo());

    for (pugi::xml_node processorNode = node.child("Processor"); processorNode;
         processorNode = processorNode.next_sibling("Processor"))
    {
        const pugi::xml_attribute processorName = processorNode.attribute("Name");
        // A Processor without a Name is dropped together with its Params; one whose Params are all
        // skipped is still added, with no params.
        if (!processorName)
            continue;

        orvane::dspprocessors::ProcessorChain::ProcessorData processorData;
        processorData.processorName = processorName.value();

        for (pugi::xml_node paramNode = processorNode.child("Param"); paramNode;
             paramNode = paramNode.next_sibling("Param"))
        {
            const pugi::xml_attribute name = paramNode.attribute("Name");
            const pugi::xml_attribute value = paramNode.attribute("Value");
            if (!name || !value)
                continue;

            const std::vector<std::string> pieces = splitString(value.value(), "|");
            orvane::dspprocessors::ProcessorChain::ParamData param;
            param.name = name.value();
            // One piece is a fixed value, so both ends get the same number. Example: "0.5" gives
            // 0.5 and 0.5, while "0|1" gives 0 and 1.
            if (pieces.size() == 1)
            {
                param.value0 = param.value1 = toFloat(parseDecimal(value.value()));
            }
            else if (pieces.size() == 2)
            {
                // Range ends are read straight as float, so a magnitude beyond float also becomes
                // an infinity here.
                param.value0 = parseDecimalFloat(pieces[0].c_str());
                param.value1 = parseDecimalFloat(pieces[1].c_str());
            }
            else
            {
                // Three or more pieces, such as "0|1|2", are reported, and only that Param is
                // skipped; the rest of the Processor still loads.
                QVK_CHECK_MSG(false, "MixerEffect parameter value/range bad format");
                continue;
            }
            processorData.params.push_back(std::move(param));
        }

        info->chainData.processors.push_back(std::move(processorData));
    }

    return info;
}

} // namespace orvane::playback_view_model
