#include "RenderInputs.h"

#include <algorithm>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace mutebrook::render
{
namespace
{
juce::String seconds (juce::int64 samples, double rate) { return juce::String ((double) samples / rate, 2) + " s"; }

/** The names a recorder gave its channels in the file's iXML (TRACK_LIST:
    each TRACK's NAME, at its INTERLEAVE_INDEX, else its CHANNEL_INDEX), or
    "channel N" where it gave none. */
juce::StringArray channelNames (const AudioFileLayout& layout)
{
    juce::StringArray names;
    for (int ch = 0; ch < layout.channels; ++ch)
        names.add ("channel " + juce::String (ch + 1));

    const auto* ixml = layout.chunk ("iXML");
    if (ixml == nullptr)
        return names;
    const auto document = juce::XmlDocument::parse (juce::String::fromUTF8 (static_cast<const char*> (ixml->getData()), (int) ixml->getSize()));
    const auto* list = document != nullptr ? document->getChildByName ("TRACK_LIST") : nullptr;
    if (list == nullptr)
        return names;

    for (const auto* track : list->getChildWithTagNameIterator ("TRACK"))
    {
        auto index = track->getChildElementAllSubText ("INTERLEAVE_INDEX", {}).trim();
        if (index.isEmpty())
            index = track->getChildElementAllSubText ("CHANNEL_INDEX", {}).trim();
        const auto name = track->getChildElementAllSubText ("NAME", {}).trim();
        const int channel = index.containsOnly ("0123456789") && index.isNotEmpty() ? index.getIntValue() : 0;
        if (channel >= 1 && channel <= layout.channels && name.isNotEmpty())
            names.set (channel - 1, name);
    }
    return names;
}

/** A regular file, not a pipe or a device: those are never opened, so that
    nothing waits on a pipe nobody writes into. */
bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    struct stat info {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#endif
}
}

void RenderInputs::File::read (float* const* into, int numFrames)
{
    // Silence before the file starts, then the file.
    const int silent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numFrames, offset - position);
    for (int ch = 0; ch < channels; ++ch)
        std::fill (into[ch], into[ch] + silent, 0.0f);
    if (silent < numFrames)
    {
        std::vector<float*> rest;
        for (int ch = 0; ch < channels; ++ch)
            rest.push_back (into[ch] + silent);
        input->read (rest.data(), numFrames - silent);
    }
    position += numFrames;
}

void RenderInputs::File::rewind()
{
    input->rewind();
    position = 0;
}

void RenderInputs::alignByTimeReference()
{
    // Separate recorders' files start where their Broadcast Wave chunks say,
    // when every file says; otherwise all start together, as before.
    std::vector<juce::int64> starts;
    for (const auto& f : files)
        if (const auto t = f.layout().timeReference())
            starts.push_back (*t);
    if (files.size() < 2 || starts.size() != files.size() || std::all_of (starts.begin(), starts.end(), [&] (auto t) { return t == starts[0]; }))
        return;

    const auto first = *std::min_element (starts.begin(), starts.end());
    juce::StringArray later;
    length = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        files[i].offset = starts[i] - first;
        length = juce::jmax (length, files[i].offset + (juce::int64) files[i].layout().frames);
        if (files[i].offset > 0)
            later.add (files[i].file.getFileName() + " by " + seconds (files[i].offset, sampleRate));
    }

    // Files that share no moment are not one recording.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = 0; j < files.size(); ++j)
            if (files[i].offset + (juce::int64) files[i].layout().frames <= files[j].offset)
                throw RenderError (files[i].file.getFullPathName() + ": ends before " + files[j].file.getFileName()
                                   + " starts, by their Broadcast Wave time references (" + seconds (files[j].offset - files[i].offset - files[i].layout().frames, sampleRate)
                                   + " apart): they are not one recording");

    timelineStart = first;
    notes.push_back ({ NoticeCode::inputAligned, "aligned by their Broadcast Wave time references: " + later.joinIntoString (", ")
                                                     + " later than the first; every output starts where the first file does" });
}

void RenderInputs::add (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (file.isDirectory())
        throw RenderError (path + ": is a folder; give the audio files in it");
    if (! file.exists())
        throw RenderError (path + ": no such file");
    if (! isRegularFile (file))
        throw RenderError (path + ": is not a regular file (a pipe or a device); save the recording to a file first");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        throw RenderError (path + ": cannot be opened (" + stream->getStatus().getErrorMessage() + ")");

    File source;
    source.file = file;
    try
    {
        source.input = AudioInput::open (std::move (stream));
    }
    catch (const UnreadableFile& e)
    {
        throw RenderError (path + ": " + e.what());
    }

    const auto& layout = source.layout();
    source.channels = layout.channels;

    if (sampleRate == 0.0)
        sampleRate = layout.sampleRate;
    else if (layout.sampleRate != sampleRate)
        throw RenderError (path + ": sample rate " + juce::String (layout.sampleRate) + " Hz differs from the first file's "
                           + juce::String (sampleRate) + " Hz");

    for (const auto& note : layout.notes)
        notes.push_back ({ NoticeCode::inputLength, file.getFileName() + ": " + note });
    for (const auto& damage : source.input->takeDamage())
        warnings.push_back ({ NoticeCode::inputDamaged, file.getFileName() + ": " + damage });

    length = juce::jmax (length, (juce::int64) layout.frames);
    files.push_back (std::move (source));
}

void RenderInputs::open (const RenderOptions& options, const StopCheck& stopIfAsked, const RenderProgress& progress)
{
    for (int i = 0; i < options.inputs.size(); ++i)
    {
        stopIfAsked();
        add (options.inputs[i]);
        if (progress)
            progress (RenderPhase::opening, (double) (i + 1) / options.inputs.size());
    }

    if (options.channelsAsTracks)
    {
        // A recorder's file: every channel is a microphone, or those picked.
        const auto& source = files.front();
        auto picked = options.pickedChannels;
        if (picked.empty())
            for (int ch = 0; ch < source.channels; ++ch)
                picked.push_back (ch);
        if (picked.back() >= source.channels)
            throw RenderError ("--channels: there is no channel " + juce::String (picked.back() + 1) + " (" + source.file.getFileName()
                                   + " has " + juce::String (source.channels) + ")",
                               RenderOptions::exitBadOptions);
        if ((int) picked.size() > RenderOptions::maxTracks)
            throw RenderError (source.file.getFullPathName() + ": has " + juce::String ((int) picked.size()) + " channels; the plug-in shares at most "
                               + juce::String (RenderOptions::maxTracks) + " instances in one process (--channels picks the microphones among them)");

        const auto names = channelNames (source.layout());
        for (const int ch : picked)
            tracks.push_back ({ 0, ch, 1, names[ch] });

        for (const auto& s : options.settings)
            if (s.track >= (int) tracks.size())
                throw RenderError ("--set " + s.option + ": there is no track " + s.trackNumber
                                       + (options.pickedChannels.empty() ? " (the file has " + juce::String (source.channels) + " channels)"
                                                                         : " (--channels picks " + juce::String ((int) tracks.size()) + ")"),
                                   RenderOptions::exitBadOptions);
        return;
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& source = files[i];
        if (source.channels < 1 || source.channels > 2)
            throw RenderError (source.file.getFullPathName() + ": has " + juce::String (source.channels)
                               + " channels; only mono and stereo are supported (give --channels-as-tracks"
                                 " if each channel is a microphone)");

        tracks.push_back ({ i, 0, source.channels, source.file.getFileNameWithoutExtension() });
    }

    alignByTimeReference();

    juce::StringArray padded;
    for (const auto& source : files)
        if (source.offset > 0 || source.layout().frames < length)
            padded.add (source.file.getFileName());

    if (! padded.isEmpty())
        notes.push_back ({ NoticeCode::inputPadded, "padded with silence to the longest file (" + seconds (length, sampleRate) + "): "
                                                         + padded.joinIntoString (", ") });
}
}
