#include "ParameterIDs.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

using namespace mutebrook;
using namespace mutebrook::test;
namespace ID = mutebrook::ParameterIDs;

namespace
{
using Values = std::array<float, ID::count>;

// One non-default value per parameter, in host order.
const Values changedValues { 120.0f, -20.0f, -45.5f, 12.5f, 150.0f, -30.0f };

const Values defaultValues = []
{
    Values values {};
    for (size_t i = 0; i < ID::count; ++i)
        values[i] = ID::specs[i].defaultValue();
    return values;
}();

juce::uint32 readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

/** magic, length field, text, terminator: as the plug-in writes its state. */
juce::MemoryBlock blobWithBytes (const std::string& text, juce::int64 lengthField = -1)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) (juce::uint32) (lengthField >= 0 ? lengthField : (juce::int64) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

juce::MemoryBlock blobWithText (const juce::String& text, juce::int64 lengthField = -1)
{
    return blobWithBytes (text.toStdString(), lengthField);
}

juce::String stateText (const char* rootTag, std::initializer_list<std::pair<const char*, float>> children)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + juce::String (rootTag) + ">";
    for (const auto& [id, value] : children)
        text << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    return text + "</" + rootTag + ">";
}

class State : public testing::Test
{
protected:
    void setAll (const Values& values)
    {
        for (size_t i = 0; i < ID::count; ++i)
            setParameter (processor, ID::specs[i].id, values[i]);
    }

    void expectAll (const Values& values)
    {
        for (size_t i = 0; i < ID::count; ++i)
            EXPECT_FLOAT_EQ (getParameter (processor, ID::specs[i].id), values[i]) << ID::specs[i].id;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (const juce::MemoryBlock& block) { processor.setStateInformation (block.getData(), (int) block.getSize()); }

    SharedMixTable table;
    NXBleedAutomixerProcessor processor { table };
};

TEST_F (State, FreshInstanceWritesTheFrameworkXmlWrapper)
{
    const auto blob = save();
    ASSERT_GT (blob.getSize(), 9u);

    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (readLittleEndian32 (blob, 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getNumChildElements(), 6);

    for (size_t i = 0; i < ID::count; ++i)
    {
        const auto* child = xml->getChildByAttribute ("id", ID::specs[i].id);
        ASSERT_NE (child, nullptr) << ID::specs[i].id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), defaultValues[i]);
    }
}

TEST_F (State, RoundTripBringsAllSixBack)
{
    setAll (changedValues);
    const auto saved = save();

    setAll (defaultValues);
    restore (saved);
    expectAll (changedValues);
}

TEST_F (State, SavingTwiceIntoOneBlockGivesTheSameBytes)
{
    setAll (changedValues);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const juce::MemoryBlock first (block);
    processor.getStateInformation (block);
    EXPECT_EQ (block, first);

    // A larger block that held something else is overwritten and trimmed, not appended to.
    juce::MemoryBlock used (4096, true);
    processor.getStateInformation (used);
    EXPECT_EQ (used, first);
}

//==============================================================================
struct BadBlob
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
};

juce::MemoryBlock validBlob() { return blobWithText (stateText ("Parameters", { { ID::weight, 10.0f } })); }

juce::MemoryBlock withWord (juce::MemoryBlock block, size_t offset, juce::uint32 word)
{
    auto* bytes = static_cast<juce::uint8*> (block.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        bytes[i] = (juce::uint8) (word >> (8 * i));
    return block;
}

/** A state whose weight child holds the given value text. */
juce::MemoryBlock blobWithValue (const std::string& value)
{
    return blobWithBytes ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"rmsWindow\" value=\"500\"/>"
                          "<PARAM id=\"weight\" value=\"" + value + "\"/></Parameters>");
}

const BadBlob badBlobs[] = {
    { "Empty", [] { return juce::MemoryBlock(); } },
    { "EightBytes", [] { auto b = validBlob(); b.setSize (8); return b; } },
    { "WrongMagic", [] { return withWord (validBlob(), 0, 0x21324357); } },
    { "LengthZero", [] { return withWord (validBlob(), 4, 0); } },
    { "LengthTopBitSet", [] { return withWord (validBlob(), 4, 0x80000010u); } },
    { "XmlCutShort", [] { auto b = validBlob(); b.setSize (b.getSize() / 2); return withWord (b, 4, (juce::uint32) b.getSize() - 8); } },
    { "OtherRootTag", [] { return blobWithText (stateText ("PARAMETERSX", { { ID::weight, 10.0f } })); } },
    { "NotXmlAtAll", [] { return blobWithText ("weight=10"); } },
    // Lead bytes that promise more bytes than follow once made the decoder read
    // past the end of the host's buffer (found by the fuzzer).
    { "InvalidUtf8", []
      {
          auto b = validBlob();
          std::memset (static_cast<char*> (b.getData()) + 17, 0xff, 40);
          return b;
      } },
    // The framework's parser never returns from a processing instruction inside
    // an element followed by text (found by the fuzzer).
    { "ProcessingInstructionInsideTheRoot",
      [] { return blobWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><?" "?>x</Parameters>"); } },
    // An overlong form decodes to a character that saves as a lone, invalid byte.
    { "OverlongUtf8", [] { return blobWithBytes ("<Parameters><PARAM id=\"weight\" value=\"3\"/><PAR\xc1\xb2/></Parameters>"); } },
    { "Utf8CutAtTheEnd", []
      {
          juce::MemoryBlock b;
          juce::MemoryOutputStream out (b, false);
          out.writeInt (0x21324356);
          out.writeInt (1000);
          out << "<Parameters/>";
          out.writeByte ((char) 0xf0);
          out.flush();
          return b;
      } },
    // A long exponent made the framework's number reader overflow an int
    // (undefined behaviour; found by the fuzzer). The blob as it was found:
    { "LongExponentAsFound", []
      {
          juce::MemoryBlock b;
          b.loadFromHexString ("564332211a0100003c3f786d6c2076657273696f6e3d22312e302220656e636f64696e673d225554462d38223f3e203c"
                               "506172616d65746572733e3c504152414d2069643d22726d7357696e646f77222076616c75653d223165303232323232"
                               "323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232"
                               "3232323232323232323635367536362e30222f3e3c2f506172616d657461006572733e00");
          return b;
      } },
    { "HugeExponent", [] { return blobWithValue ("1e2222222222"); } },
    { "FourDigitExponent", [] { return blobWithValue ("1e0300"); } },
    { "BeyondTheFloatRange", [] { return blobWithValue ("1e39"); } },
    { "ManyDigits", [] { return blobWithValue ("1." + std::string (60, '5')); } },
    { "ThousandsOfDigits", [] { return blobWithValue (std::string (5000, '9')); } },
    { "Infinity", [] { return blobWithValue ("inf"); } },
    { "NotANumber", [] { return blobWithValue ("nan"); } },
    { "HexFloat", [] { return blobWithValue ("0x1p3"); } },
    { "TrailingText", [] { return blobWithValue ("-5-5"); } },
    { "NoDigits", [] { return blobWithValue ("-.e5"); } },
    { "LeadingBlank", [] { return blobWithValue (" 10"); } },
    // The framework finds a parameter's child by its id, whatever the tag.
    { "BadValueUnderAnotherTag", []
      {
          return blobWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>"
                               "<OTHER id=\"weight\" value=\"1e99999\"/></Parameters>");
      } },
    { "RandomBytes", []
      {
          std::mt19937 random (1234);
          juce::MemoryBlock b (300);
          for (size_t i = 0; i < b.getSize(); ++i)
              b[i] = (char) (random() & 0xff);
          return b;
      } },
};

void PrintTo (const BadBlob& blob, std::ostream* out) { *out << blob.name; }

class BadState : public State, public testing::WithParamInterface<BadBlob>
{
};

TEST_P (BadState, ChangesNothing)
{
    setAll (changedValues);
    const auto before = save();

    restore (GetParam().make());

    expectAll (changedValues);
    EXPECT_EQ (save(), before);
}

INSTANTIATE_TEST_SUITE_P (State, BadState, testing::ValuesIn (badBlobs),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (State, RootTagIsMatchedWithoutRegardToCase)
{
    setAll (changedValues);
    restore (blobWithText (stateText ("parameters", { { ID::weight, 10.0f }, { ID::rmsWindow, 500.0f } })));

    EXPECT_FLOAT_EQ (getParameter (processor, ID::weight), 10.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, ID::rmsWindow), 500.0f);

    // What is saved next carries the plug-in's own root tag again.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (save().getData(), (int) save().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
}

TEST_F (State, LengthFieldBeyondTheDataIsCutToWhatIsThere)
{
    const auto text = stateText ("Parameters", { { ID::weight, 25.0f } });
    auto blob = blobWithText (text, (juce::int64) text.getNumBytesAsUTF8() + 1000);
    restore (blob);
    EXPECT_FLOAT_EQ (getParameter (processor, ID::weight), 25.0f);
}

TEST_F (State, WellFormedMultiByteTextIsAccepted)
{
    restore (blobWithText (juce::String::fromUTF8 ("<Parameters><PARAM id=\"weight\" value=\"42\"/>"
                                                   "<note text=\"Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9d\x84\x9e\"/></Parameters>")));
    EXPECT_FLOAT_EQ (getParameter (processor, ID::weight), 42.0f);
}

// The loader refuses numbers the framework cannot read safely; whatever a save
// writes must still load, down to the last step of every range.
TEST_F (State, EveryValueASaveCanWriteLoadsAgain)
{
    for (const auto& spec : ID::specs)
    {
        const auto* id = spec.id;
        auto* parameter = processor.parameters.getParameter (id);
        const auto& range = parameter->getNormalisableRange();
        const int steps = juce::roundToInt ((range.end - range.start) / range.interval);

        for (int step = 0; step <= steps; ++step)
        {
            const float value = range.snapToLegalValue (range.start + (float) step * range.interval);
            setParameter (processor, id, value);
            const float saved = getParameter (processor, id);
            const auto blob = save();

            setParameter (processor, id, step == 0 ? range.end : range.start);
            restore (blob);
            ASSERT_EQ (getParameter (processor, id), saved) << id << " at " << value;
        }
    }
}

TEST_F (State, PlainNumberFormsAreAccepted)
{
    for (const char* text : { "42", "+42", "-0.0", "42.", ".5e2", "4.2e1", "420E-1", "4.2e+001" })
    {
        setParameter (processor, ID::weight, 0.0f);
        restore (blobWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"weight\" value=\""
                               + juce::String (text) + "\"/></Parameters>"));
        EXPECT_FLOAT_EQ (getParameter (processor, ID::weight), juce::jlimit (0.0f, 200.0f, juce::String (text).getFloatValue())) << text;
    }
}

TEST_F (State, PartialStateChangesOnlyWhatItNames)
{
    setAll (changedValues);
    restore (blobWithText (stateText ("Parameters", { { ID::weight, 42.0f } })));

    auto expected = changedValues;
    expected[4] = 42.0f;
    expectAll (expected);

    // The completed tree saves all six again.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (save().getData(), (int) save().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 6);
}

TEST_F (State, ChildWithoutValueResetsThatParameterToItsDefault)
{
    setAll (changedValues);
    restore (blobWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"smoothing\"/>"
                           "<PARAM id=\"noSuchParameter\" value=\"3\"/></Parameters>"));

    auto expected = changedValues;
    expected[3] = 5.0f;
    expectAll (expected);
}
}
