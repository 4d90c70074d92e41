#pragma once

#include "MultitrackRender.h"

namespace mutebrook::render
{
/** What a run did, as JSON for scripts (--report): the tool's version, the
    inputs, each track's settings (and what --auto chose, with its expected
    figures), each track's gains and the mix's loudness, every note and
    warning with its code, timings, and the outputs with their SHA-256. Also
    written when the run fails or is stopped, saying why. Its schema is
    docs/report.schema.json. */
class RunReport
{
public:
    explicit RunReport (const juce::StringArray& args);

    /** What was known once the run was prepared (inputs, plug-in, fit). */
    void setPrepared (const MultitrackRender&);
    void setResult (const RenderResult&, const RenderOptions&);
    void setExit (int exitCode, const juce::String& error = {});

    /** The report as text. */
    juce::String toJson() const;

    /** Written whole under its name (or to standard output for "-"); throws RenderError. */
    void writeTo (const juce::String& path, const juce::File& workingDirectory) const;

    static constexpr int schemaVersion = 1;

private:
    juce::DynamicObject::Ptr root;
    const double started;
    bool hasWarnings = false;
};
}
