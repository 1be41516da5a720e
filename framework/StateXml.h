#pragma once

#include <cstddef>
#include <memory>

#include <juce_core/juce_core.h>

namespace Velmora
{

/** The deepest element nesting a saved state may have: the root, its "PARAM" children and a shell's own element
    need two levels; anything much deeper was not written by a plug-in of ours. */
constexpr int maxStateDepth = 8;

/** The longest saved-state text in bytes: a plug-in of ours writes under 2 KB. A longer text is refused before
    any of it is read. */
constexpr int maxStateBytes = 256 * 1024;

/** The most attributes one element of a saved state may carry: a plug-in of ours writes at most three. */
constexpr int maxStateAttributes = 64;

/** The most child elements one element of a saved state may hold: a plug-in of ours writes at most ten. */
constexpr int maxStateChildren = 256;

/** Reads the text of a saved state, which comes from a project file and may have been made by anyone, into an
    element tree without handing it to JUCE's XML parser (which expands entities without limit and recurses
    once per nesting level). Refused whole, answering null: text that is not UTF-8 or holds a character XML does
    not allow, text that is not a well-formed XML 1.0 document (an attribute given twice, a '<' in an attribute
    value, anything but comments, processing instructions and white space around the root element, an XML
    declaration of another encoding than UTF-8...), a document type declaration (and so any entity of its own), a
    reference to an entity other than XML's five predefined ones, a character reference to a character XML does
    not allow (U+0000, a surrogate, beyond U+10FFFF...), elements nested deeper than maxStateDepth, a text of
    more than maxStateBytes bytes, an element with more than maxStateAttributes attributes or more than
    maxStateChildren child elements. These are all found before any element, attribute or juce::Identifier is
    made, so a refused text leaves nothing in JUCE's string pool; an accepted one is read in time proportional to
    its size. A UTF-8 byte order mark in front is allowed. Only elements and their attributes are kept.
    Allocates; any thread. */
std::unique_ptr<juce::XmlElement> parseStateXml(const char* text, std::size_t size);

/** The same for a block in JUCE's binary form (a magic number, the text's length, the text), as
    juce::AudioProcessor::copyXmlToBinary writes it: the text is the announced number of bytes after the
    eight-byte header, cut to the block and at its first zero byte. A block of 8 bytes or fewer, another magic
    number, a length of 0 or below or a text longer than maxStateBytes gives null. */
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes);

} // namespace Velmora
