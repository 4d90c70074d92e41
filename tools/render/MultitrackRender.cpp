#include "MultitrackRender.h"

#include "AudioInput.h"
#include "FileIdentity.h"
#include "FolderLock.h"
#include "GainPlot.h"
#include "HostedMutebrook.h"

#include <cmath>
#include <csignal>
#include <thread>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace mutebrook::render
{
/** An input file, and the output file its tracks are written back into. */
struct MultitrackRender::Source
{
    juce::File file;
    std::unique_ptr<AudioInput> input;
    std::unique_ptr<AudioOutput> writer;
    Output* output = nullptr;
    int channels = 0;
    juce::AudioBuffer<float> block; // the current block, processed in place
    juce::int64 nonFinite = 0, firstNonFinite = -1;

    const AudioFileLayout& layout() const { return input->getLayout(); }
};

/** One microphone: an instance of the plug-in on some channels of a source. */
struct MultitrackRender::Track
{
    Source* source = nullptr;
    int firstChannel = 0, channels = 0;
    juce::String name;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

struct MultitrackRender::Output
{
    juce::File target, temp, backup; // backup: where a file it replaces waits until all outputs are in place
    std::shared_ptr<CheckedFileStream::Status> status = std::make_shared<CheckedFileStream::Status>();
};

const char* phaseName (RenderPhase phase)
{
    switch (phase)
    {
        case RenderPhase::opening:     return "opening";
        case RenderPhase::reading:     return "reading";
        case RenderPhase::searching:   return "searching";
        case RenderPhase::automixing:  return "automixing";
        case RenderPhase::normalising: return "normalising";
        case RenderPhase::saving:      return "saving";
    }
    return "";
}

namespace
{
constexpr int longestFileName = 255; // bytes, on the file systems a Linux machine meets

juce::String seconds (juce::int64 samples, double rate) { return juce::String ((double) samples / rate, 2) + " s"; }

juce::String dbText (double db, const char* unit)
{
    return std::isfinite (db) ? juce::String::formatted ("%+.1f ", db) + unit : juce::String ("-inf ") + unit;
}

/** The energy of one frame over all of the buffer's channels. */
double frameEnergy (const juce::AudioBuffer<float>& buffer, int frame)
{
    double e = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        e += (double) buffer.getSample (ch, frame) * buffer.getSample (ch, frame);
    return e;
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

/** A new Broadcast Wave chunk for the mix: the first input's description,
    date and time reference, so that the mix lands where its tracks do; not
    its identity (UMID) or loudness, which belong to that track alone. */
juce::MemoryBlock broadcastExtensionForMix (const juce::MemoryBlock& input)
{
    constexpr size_t description = 256, dateAndTimeReference = 320, versionField = 346, length = 602;
    if (input.getSize() < versionField)
        return {};

    juce::MemoryBlock bext (length, true);
    auto* b = static_cast<char*> (bext.getData());
    std::memcpy (b, input.getData(), description);
    std::memcpy (b + description, "Mutebrook", 9); // the originator
    std::memcpy (b + dateAndTimeReference, static_cast<const char*> (input.getData()) + dateAndTimeReference, versionField - dateAndTimeReference);
    b[versionField] = 1;
    return bext;
}
}

juce::String signalName (int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM"
#ifdef SIGHUP
         : signal == SIGHUP ? "SIGHUP"
#endif
                                       : "signal " + juce::String (signal);
}

juce::File MultitrackRender::temporaryFileFor (const juce::File& output, const juce::String& runId, int index, const char* kind)
{
    const auto name = "." + output.getFileName() + "." + runId + "." + kind;
    if ((int) name.getNumBytesAsUTF8() <= longestFileName)
        return output.getSiblingFile (name);
    return output.getSiblingFile (".mutebrook-" + runId + "-" + juce::String (index) + "." + kind);
}

MultitrackRender::MultitrackRender (RenderOptions o, std::function<int()> stop)
    : options (std::move (o)),
      stopRequest (std::move (stop)),
      runId (juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16).substring (0, 8))
{
}

MultitrackRender::~MultitrackRender()
{
    discardOutputs();
}

void MultitrackRender::stopIfAsked()
{
    if (const int signal = stopRequest ? stopRequest() : 0)
        throw RenderError ("interrupted by " + signalName (signal) + "; nothing was written", 128 + signal);
}

juce::String MultitrackRender::prepare (const RenderProgress& progress)
{
    openInputs (progress);
    if (! options.suggestOnly)
        planOutputs();

    collectSettings();
    if (options.fitSettings)
        fitSettings (progress);

    if (options.suggestOnly)
        return {};

    loadPlugin();

    const auto& d = loader->getDescription();
    // The bundle as given: an LV2 description names the plug-in's URI and no version.
    return "mutebrook-render " + toolVersion() + ": automixing with " + d.name + (d.version.isNotEmpty() ? " " + d.version : "")
         + " from " + loader->getBundle().getFullPathName();
}

RenderResult MultitrackRender::run (const RenderProgress& progress)
{
    if (loader == nullptr)
        prepare (progress);

    RenderResult result;
    openWriters();
    process (result, progress);
    if (mixScratch != nullptr)
        normaliseMix (result, progress);
    finishWriters (result, progress);
    writePlot (result);

    // Everything is written whole: only now do the outputs take their names.
    // A stop asked for from here on waits for them all, and is told.
    stopIfAsked();
    commitOutputs();
    result.signalDuringCommit = stopRequest ? stopRequest() : 0;
    result.notes = notes;
    result.warnings.addArray (warnings);
    return result;
}

//==============================================================================
void MultitrackRender::addSource (const juce::File& file)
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

    auto source = std::make_unique<Source>();
    source->file = file;
    try
    {
        source->input = AudioInput::open (std::move (stream));
    }
    catch (const UnreadableFile& e)
    {
        throw RenderError (path + ": " + e.what());
    }

    const auto& layout = source->layout();
    source->channels = layout.channels;

    if (sampleRate == 0.0)
        sampleRate = layout.sampleRate;
    else if (layout.sampleRate != sampleRate)
        throw RenderError (path + ": sample rate " + juce::String (layout.sampleRate) + " Hz differs from the first file's "
                           + juce::String (sampleRate) + " Hz");

    for (const auto& note : layout.notes)
        notes.add (file.getFileName() + ": " + note);
    for (const auto& damage : source->input->takeDamage())
        warnings.add (file.getFileName() + ": " + damage);

    length = juce::jmax (length, (juce::int64) layout.frames);
    sources.push_back (std::move (source));
}

void MultitrackRender::openInputs (const RenderProgress& progress)
{
    for (int i = 0; i < options.inputs.size(); ++i)
    {
        stopIfAsked();
        addSource (options.inputs[i]);
        if (progress)
            progress (RenderPhase::opening, (double) (i + 1) / options.inputs.size());
    }

    if (options.channelsAsTracks)
    {
        // A recorder's file: every channel is a microphone.
        auto& source = *sources.front();
        if (source.channels > RenderOptions::maxTracks)
            throw RenderError (source.file.getFullPathName() + ": has " + juce::String (source.channels) + " channels; the plug-in shares at most "
                               + juce::String (RenderOptions::maxTracks) + " instances in one process", 2);

        for (int ch = 0; ch < source.channels; ++ch)
            tracks.push_back (std::make_unique<Track> (Track { &source, ch, 1, "channel " + juce::String (ch + 1), {} }));

        for (const auto& s : options.settings)
            if (s.track >= source.channels)
                throw RenderError ("--set " + s.option + ": there is no track " + s.trackNumber + " (the file has "
                                   + juce::String (source.channels) + " channels)", 2);
        return;
    }

    for (auto& source : sources)
    {
        if (source->channels < 1 || source->channels > 2)
            throw RenderError (source->file.getFullPathName() + ": has " + juce::String (source->channels)
                               + " channels; only mono and stereo are supported (give --channels-as-tracks"
                                 " if each channel is a microphone)");

        tracks.push_back (std::make_unique<Track> (Track { source.get(), 0, source->channels,
                                                           source->file.getFileNameWithoutExtension(), {} }));
    }

    juce::StringArray padded;
    for (const auto& source : sources)
        if (source->layout().frames < length)
            padded.add (source->file.getFileName());

    if (! padded.isEmpty())
        notes.add ("padded with silence to the longest file (" + seconds (length, sampleRate) + "): " + padded.joinIntoString (", "));
}

MultitrackRender::Output& MultitrackRender::addOutput (const juce::File& target)
{
    const int index = (int) outputs.size();
    outputs.push_back (std::make_unique<Output>());
    outputs.back()->target = target;
    outputs.back()->temp = temporaryFileFor (target, runId, index, "partial");
    outputs.back()->backup = temporaryFileFor (target, runId, index, "replaced");
    return *outputs.back();
}

void MultitrackRender::planOutputs()
{
    const auto& folder = options.outputFolder;
    if (folder.existsAsFile())
        throw RenderError (folder.getFullPathName() + ": the output folder is a file");

    for (auto& source : sources)
        source->output = &addOutput (folder.getChildFile (source->file.getFileName()));

    if (options.mixFile != juce::File())
    {
        if (! options.mixFile.hasFileExtension ("wav;aif;aiff;aifc;flac"))
            throw RenderError (options.mixFile.getFullPathName() + ": cannot write this kind of file (use .wav, .aiff or .flac)");
        mixOutput = &addOutput (options.mixFile);
    }

    if (options.plotFile != juce::File())
    {
        if (! options.plotFile.hasFileExtension ("png;jpg;jpeg"))
            throw RenderError (options.plotFile.getFullPathName() + ": cannot draw this kind of file (use .png or .jpg)");
        plotOutput = &addOutput (options.plotFile);
    }

    // Inputs are never touched, however the paths are written: an output or its
    // temporary file that exists is compared with every input on disk.
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& o = *outputs[i];

#if ! JUCE_WINDOWS
        if ((int) o.target.getFileName().getNumBytesAsUTF8() > longestFileName)
            throw RenderError (o.target.getFullPathName() + ": the file name is too long (" + juce::String ((int) o.target.getFileName().getNumBytesAsUTF8())
                               + " bytes; " + juce::String (longestFileName) + " at most)");
#endif

        for (const auto& input : options.inputs)
            if (isSameFile (o.target, input) || isSameFile (o.temp, input))
                throw RenderError (o.target.getFullPathName() + ": the output would overwrite an input");

        for (size_t j = 0; j < i; ++j)
            if (resolvedPath (o.target) == resolvedPath (outputs[j]->target))
                throw RenderError (o.target.getFullPathName() + ": two outputs would have this name");

        if (o.target.isDirectory())
            throw RenderError (o.target.getFullPathName() + ": is a folder");
    }

    // Every folder the outputs go to exists before the long work starts.
    for (const auto& o : outputs)
    {
        const auto parent = o->target.getParentDirectory();
        if (! parent.isDirectory() && ! parent.createDirectory())
            throw RenderError (parent.getFullPathName() + (parent == folder ? ": cannot create the output folder"
                                                                            : ": cannot create the folder"));
        if (! parent.hasWriteAccess())
            throw RenderError (parent.getFullPathName() + ": the folder cannot be written");
    }

    // Held from here to the end, so that what exists now is what the end finds.
    lockFolders();
    for (const auto& o : outputs)
        if (o->target.exists() && ! options.overwrite)
            throw RenderError (o->target.getFullPathName() + ": exists already (give --overwrite to replace it)");
}

void MultitrackRender::lockFolders()
{
    juce::StringArray folders;
    for (const auto& o : outputs)
        folders.addIfNotAlreadyThere (resolvedPath (o->target.getParentDirectory()));
    folders.sort (false);

    for (const auto& f : folders)
        locks.push_back (std::make_unique<FolderLock> (juce::File (f)));
}

void MultitrackRender::loadPlugin()
{
    const auto bundle = options.plugin != juce::File() ? options.plugin : host::HostedMutebrook::findDefaultBundle();
    auto hosted = std::make_unique<host::HostedMutebrook> (bundle);
    if (! hosted->isLoaded())
        throw RenderError (hosted->getError());

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        stopIfAsked();
        auto& t = *tracks[i];
        t.instance = hosted->createInstance (sampleRate, options.blockSize);
        if (t.instance == nullptr)
            throw RenderError (hosted->getError());

        const auto set = t.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! t.instance->setBusesLayout (layout))
            throw RenderError (t.source->file.getFullPathName() + ": the plug-in refused a " + set.getDescription() + " layout");

        for (size_t p = 0; p < ParameterIDs::count; ++p)
        {
            const auto& spec = ParameterIDs::specs[p];
            if (explicitValues[i][p] && ! host::HostedMutebrook::setParameter (*t.instance, spec.id, trackSettings[i].*spec.setting))
                throw RenderError (juce::String ("the plug-in has no parameter ") + spec.id);
        }

        t.instance->prepareToPlay (sampleRate, options.blockSize);
    }

    // The description and format must outlive the instances: keep the loader.
    loader = std::move (hosted);
}

void MultitrackRender::collectSettings()
{
    trackSettings.assign (tracks.size(), AutomixSettings {});
    explicitValues.assign (tracks.size(), {});
    fixedValues.assign (tracks.size(), {});

    for (const auto& s : options.settings)
    {
        const auto* spec = ParameterIDs::find (s.id.toRawUTF8());
        const auto index = (size_t) (spec - ParameterIDs::specs);

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            if (s.track >= 0 && s.track != (int) t)
                continue;

            trackSettings[t].*spec->setting = s.value;
            explicitValues[t][index] = true;
            auto& fixed = fixedValues[t];
            fixed.rmsWindow = fixed.rmsWindow || spec->setting == &AutomixSettings::rmsWindowMs;
            fixed.bleedReject = fixed.bleedReject || spec->setting == &AutomixSettings::bleedRejectDb;
            fixed.threshold = fixed.threshold || spec->setting == &AutomixSettings::thresholdDb;
        }
    }
}

void MultitrackRender::fitSettings (const RenderProgress& progress)
{
    fitted = std::make_unique<FittedSettings>();
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // One pass over the recording, condensed to what the engine's detectors see.
    fit::RecordingEnvelope envelope ((int) tracks.size(), sampleRate, length);
    constexpr int chunk = 1 << 16;
    juce::AudioBuffer<float> buffer;
    for (juce::int64 start = 0; start < length; start += chunk)
    {
        stopIfAsked();
        const int n = (int) juce::jmin ((juce::int64) chunk, length - start);
        for (auto& source : sources)
        {
            buffer.setSize (source->channels, n, false, false, true);
            source->input->read (buffer.getArrayOfWritePointers(), n);

            for (size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i]->source == source.get())
                    envelope.add ((int) i, buffer.getArrayOfReadPointers() + tracks[i]->firstChannel, tracks[i]->channels, n);
        }
        if (progress)
            progress (RenderPhase::reading, (double) (start + n) / (double) length);
    }
    for (auto& source : sources)
        source->input->rewind();

    const auto read = juce::Time::getMillisecondCounterHiRes();
    fit::SettingsSearch search (envelope, trackSettings, fixedValues, options.blockSize);
    search.setStopCheck ([this] { return stopRequest && stopRequest() != 0; });
    if (progress)
        search.setProgress ([&progress] (int tried, int expected) { progress (RenderPhase::searching, (double) tried / expected); });
    try
    {
        fitted->search = search.run ((int) juce::jlimit (1u, 8u, std::thread::hardware_concurrency()));
    }
    catch (const fit::SettingsSearch::Stopped&)
    {
        stopIfAsked();
    }
    fitted->readSeconds = (read - started) / 1000.0;
    fitted->searchSeconds = (juce::Time::getMillisecondCounterHiRes() - read) / 1000.0;

    for (const auto& t : tracks)
        fitted->trackNames.add (t->name);

    // The searched values the user left open go to the instances.
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        const auto& found = fitted->search.settings[t];
        for (size_t p = 0; p < ParameterIDs::count; ++p)
        {
            const auto member = ParameterIDs::specs[p].setting;
            if (found.*member != trackSettings[t].*member)
            {
                trackSettings[t].*member = found.*member;
                explicitValues[t][p] = true;
            }
        }
    }
}

//==============================================================================
std::unique_ptr<AudioOutput> MultitrackRender::createWriter (Output& o, const AudioFileLayout& layout)
{
    o.temp.deleteFile();
    auto stream = std::make_unique<CheckedFileStream> (o.temp, o.status);
    throwIfFailed (o);

    try
    {
        auto writer = AudioOutput::create (std::move (stream), layout, length);
        throwIfFailed (o);
        return writer;
    }
    catch (const UnwritableFile& e)
    {
        throw RenderError (o.target.getFullPathName() + ": " + e.what());
    }
}

AudioFileLayout MultitrackRender::mixLayout() const
{
    // The mix takes the finest encoding of the inputs that its format can hold.
    int bits = 16;
    bool anyFloat = false;
    for (const auto& source : sources)
    {
        bits = juce::jmax (bits, source->layout().bits);
        anyFloat = anyFloat || source->layout().isFloat;
    }

    using Container = AudioFileLayout::Container;
    const auto& name = mixOutput->target;
    if (name.hasFileExtension ("flac"))
        return AudioFileLayout::forNewFile (Container::flac, mixChannels, sampleRate, bits > 16 ? 24 : 16, false);

    const auto container = name.hasFileExtension ("aifc") ? Container::aifc : name.hasFileExtension ("aif;aiff") ? Container::aiff : Container::wav;
    auto layout = AudioFileLayout::forNewFile (container, mixChannels, sampleRate, anyFloat ? 32 : bits, anyFloat);

    if (container == Container::wav)
        if (const auto* bext = sources.front()->layout().chunk ("bext"))
            if (auto forMix = broadcastExtensionForMix (*bext); ! forMix.isEmpty())
                layout.chunks.push_back ({ "bext", forMix, false });
    return layout;
}

void MultitrackRender::openWriters()
{
    // Each output keeps its input's container, layout, encoding and metadata.
    for (auto& source : sources)
    {
        stopIfAsked();
        source->writer = createWriter (*source->output, source->layout().withLevelChanged());
    }

    for (auto& t : tracks)
        mixChannels = juce::jmax (mixChannels, t->channels);

    if (mixOutput == nullptr)
        return;

    mixWriter = createWriter (*mixOutput, mixLayout());

    // With a loudness to reach, the mix waits as floats until its loudness is known.
    if (options.loudness)
    {
        mixScratchFile = temporaryFileFor (mixOutput->target, runId, (int) outputs.size(), "mix");
        mixScratch = std::make_unique<CheckedFileStream> (mixScratchFile, mixOutput->status);
        throwIfFailed (*mixOutput);
    }
}

void MultitrackRender::throwIfFailed (const Output& o)
{
    if (o.status->failed())
        throw RenderError (o.target.getFullPathName() + ": " + o.status->error);
}

void MultitrackRender::process (RenderResult& result, const RenderProgress& progress)
{
    const int block = options.blockSize;
    const int window = juce::jmax (1, juce::roundToInt (sampleRate * windowMs / 1000.0));
    result.sampleRate = sampleRate;
    result.windowLength = window;
    result.lengthInSamples = length;
    for (auto& t : tracks)
        result.tracks.push_back ({ t->name, {}, {} });

    juce::AudioBuffer<float> mix (mixChannels, block);
    std::vector<float> interleavedMix;
    LoudnessMeter mixMeter (mixChannels, sampleRate);
    juce::MidiBuffer midi;
    std::vector<double> inEnergy ((size_t) block);
    for (auto& source : sources)
        source->block.setSize (source->channels, block);

    // Each track's current history window: input and output energy, samples so far.
    struct Window
    {
        double in = 0.0, out = 0.0;
        int count = 0;
        float lastGain = 1.0f;
    };
    std::vector<Window> windows (tracks.size());
    auto closeWindow = [&] (size_t i)
    {
        auto& w = windows[i];
        auto& history = result.tracks[i];
        const double meanSquare = w.in / (double) (w.count * tracks[i]->channels);
        history.inputDb.push_back (meanSquare > 1.0e-10 ? (float) (10.0 * std::log10 (meanSquare)) : -100.0f);
        if (w.in > 1.0e-9)
            w.lastGain = (float) std::sqrt (w.out / w.in);
        history.gain.push_back (w.lastGain);
        w = { 0.0, 0.0, 0, w.lastGain };
    };

    // Every instance gets block k before any gets block k + 1, as a DAW's
    // single audio thread does, so a run is deterministic.
    for (juce::int64 start = 0; start < length; start += block)
    {
        stopIfAsked();

        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        mix.setSize (mixChannels, n, false, false, true);
        mix.clear();

        for (auto& source : sources)
        {
            auto& buffer = source->block;
            buffer.setSize (source->channels, n, false, false, true);
            source->input->read (buffer.getArrayOfWritePointers(), n);

            // A sample that is not a number would reach the output and the mix
            // as it is: it becomes silence, and the user is told.
            for (int ch = 0; ch < source->channels; ++ch)
            {
                auto* samples = buffer.getWritePointer (ch);
                for (int k = 0; k < n; ++k)
                {
                    if (! std::isfinite (samples[k]))
                    {
                        samples[k] = 0.0f;
                        if (source->nonFinite++ == 0)
                            source->firstNonFinite = start + k;
                    }
                }
            }
        }

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            auto& t = *tracks[i];
            juce::AudioBuffer<float> buffer (t.source->block.getArrayOfWritePointers() + t.firstChannel, t.channels, n);

            for (int k = 0; k < n; ++k)
                inEnergy[(size_t) k] = frameEnergy (buffer, k);

            t.instance->processBlock (buffer, midi);

            auto& w = windows[i];
            for (int k = 0; k < n; ++k)
            {
                w.in += inEnergy[(size_t) k];
                w.out += frameEnergy (buffer, k);
                if (++w.count == window)
                    closeWindow (i);
            }

            for (int ch = 0; ch < mixChannels; ++ch)
                mix.addFrom (ch, 0, buffer, juce::jmin (ch, t.channels - 1), 0, n);
        }

        for (auto& source : sources)
        {
            source->writer->write (source->block.getArrayOfReadPointers(), n);
            throwIfFailed (*source->output);
        }

        mixMeter.add (mix.getArrayOfReadPointers(), n);
        if (mixScratch != nullptr)
        {
            interleavedMix.resize ((size_t) (n * mixChannels));
            for (int ch = 0; ch < mixChannels; ++ch)
                for (int k = 0; k < n; ++k)
                    interleavedMix[(size_t) (k * mixChannels + ch)] = mix.getSample (ch, k);
            mixScratch->write (interleavedMix.data(), interleavedMix.size() * sizeof (float));
            throwIfFailed (*mixOutput);
        }
        else if (mixWriter != nullptr)
        {
            mixWriter->write (mix.getArrayOfReadPointers(), n);
            throwIfFailed (*mixOutput);
        }

        if (progress)
            progress (RenderPhase::automixing, (double) (start + n) / (double) length);
    }

    for (size_t i = 0; i < tracks.size(); ++i)
        if (windows[i].count > 0)
            closeWindow (i);

    result.mixLoudnessLufs = mixMeter.integratedLufs();
    result.mixTruePeakDb = mixMeter.truePeakDb();

    for (const auto& source : sources)
        if (source->nonFinite > 0)
            result.warnings.add (source->file.getFileName() + ": " + juce::String (source->nonFinite) + " sample"
                                 + (source->nonFinite == 1 ? " is" : "s are") + " not a number (NaN or infinite), the first at "
                                 + juce::String ((double) source->firstNonFinite / sampleRate, 3) + " s; written as silence");
}

void MultitrackRender::normaliseMix (RenderResult& result, const RenderProgress& progress)
{
    const auto normalisation = LoudnessMeter::normalise (result.mixLoudnessLufs, result.mixTruePeakDb, *options.loudness,
                                                         RenderOptions::truePeakCeiling);
    result.normalised = normalisation;
    const auto gain = (float) juce::Decibels::decibelsToGain (normalisation.gainDb, -1000.0);

    mixScratch.reset(); // closed, and so written whole
    throwIfFailed (*mixOutput);

    // The mix from the floats, with its gain; measured again as it is written.
    juce::FileInputStream in (mixScratchFile);
    if (in.failedToOpen())
        throw RenderError (mixOutput->target.getFullPathName() + ": its first pass cannot be read back ("
                           + in.getStatus().getErrorMessage() + ")");

    const int block = 1 << 14;
    std::vector<float> interleaved ((size_t) (block * mixChannels));
    juce::AudioBuffer<float> mix (mixChannels, block);
    LoudnessMeter meter (mixChannels, sampleRate);
    for (juce::int64 start = 0; start < length; start += block)
    {
        stopIfAsked();
        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        const auto bytes = (int) (n * mixChannels * (int) sizeof (float));
        if (in.read (interleaved.data(), bytes) != bytes)
            throw RenderError (mixOutput->target.getFullPathName() + ": its first pass cannot be read back");

        mix.setSize (mixChannels, n, false, false, true);
        for (int ch = 0; ch < mixChannels; ++ch)
            for (int k = 0; k < n; ++k)
                mix.setSample (ch, k, interleaved[(size_t) (k * mixChannels + ch)] * gain);

        meter.add (mix.getArrayOfReadPointers(), n);
        mixWriter->write (mix.getArrayOfReadPointers(), n);
        throwIfFailed (*mixOutput);

        if (progress)
            progress (RenderPhase::normalising, (double) (start + n) / (double) length);
    }

    result.mixLoudnessLufs = meter.integratedLufs();
    result.mixTruePeakDb = meter.truePeakDb();
    mixScratchFile.deleteFile();
}

void MultitrackRender::finishWriters (RenderResult& result, const RenderProgress& progress)
{
    // Finishing a file writes the rest of its header; closing it syncs it to
    // the disk, which can take a while: a phase of its own.
    std::vector<std::pair<std::unique_ptr<AudioOutput>*, Output*>> writers;
    for (auto& source : sources)
        writers.emplace_back (&source->writer, source->output);
    if (mixWriter != nullptr)
        writers.emplace_back (&mixWriter, mixOutput);

    for (size_t i = 0; i < writers.size(); ++i)
    {
        stopIfAsked();
        auto& [writer, output] = writers[i];
        (*writer)->finish();

        // A peak over full scale is clipped in an integer file, and kept in a
        // float one, to clip wherever it is turned into integers later.
        const auto peak = juce::Decibels::gainToDecibels ((double) (*writer)->getPeak(), -1000.0);
        const auto clipped = (*writer)->getClippedSamples();
        const auto hint = output == mixOutput && ! options.loudness ? juce::String ("; --loudness sets the mix's level with room for its peaks")
                                                                    : juce::String();
        if (clipped > 0)
            result.warnings.add (output->target.getFileName() + ": " + juce::String (clipped) + " sample" + (clipped == 1 ? "" : "s")
                                 + " clipped at full scale (the peak is " + dbText (peak, "dBFS") + ")" + hint);
        else if (peak > 0.0)
            result.warnings.add (output->target.getFileName() + ": the peak is " + dbText (peak, "dBFS")
                                 + ", over full scale (kept in the float file; it clips wherever it becomes integer samples)" + hint);

        writer->reset();
        throwIfFailed (*output);
        if (progress)
            progress (RenderPhase::saving, (double) (i + 1) / (double) writers.size());
    }
}

void MultitrackRender::writePlot (const RenderResult& result)
{
    if (plotOutput == nullptr)
        return;

    stopIfAsked();
    {
        CheckedFileStream stream (plotOutput->temp, plotOutput->status);
        const auto image = drawGainPlot (result);
        juce::PNGImageFormat png;
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.92f);
        auto& format = plotOutput->target.hasFileExtension ("png") ? static_cast<juce::ImageFileFormat&> (png) : jpeg;
        if (! format.writeImageToStream (image, stream) && ! plotOutput->status->failed())
            plotOutput->status->error = "cannot draw the plot";
    }
    throwIfFailed (*plotOutput);
}

void MultitrackRender::commitOutputs()
{
    // Files that are replaced move aside first, and are put back if any later
    // step fails: the outputs take their names all together or not at all.
    std::vector<Output*> movedAside, placed;

    auto rollBackAndThrow = [&] (const juce::String& message)
    {
        juce::String lost;
        for (auto* o : placed)
            replaceFile (o->target, o->temp); // discarded with the other temporary files
        for (auto* o : movedAside)
            if (! replaceFile (o->backup, o->target))
                lost << "; " << o->target.getFullPathName() << " is kept as " << o->backup.getFileName();
        throw RenderError (message + "; nothing was replaced" + lost);
    };

    for (const auto& o : outputs)
    {
        if (o->target.isDirectory()) // made while the run went on
            rollBackAndThrow (o->target.getFullPathName() + ": is a folder");
        if (! o->target.exists())
            continue;
        if (! options.overwrite) // made while the run went on, by something other than a run of this tool
            rollBackAndThrow (o->target.getFullPathName() + ": exists already (give --overwrite to replace it)");
        if (! replaceFile (o->target, o->backup))
            rollBackAndThrow (o->target.getFullPathName() + ": cannot be replaced");
        movedAside.push_back (o.get());
    }

    for (const auto& o : outputs)
    {
        if (! replaceFile (o->temp, o->target))
            rollBackAndThrow (o->target.getFullPathName() + ": cannot be written");
        placed.push_back (o.get());
    }

    for (auto* o : movedAside)
        o->backup.deleteFile();
    outputs.clear();
}

void MultitrackRender::discardOutputs()
{
    // Closing the writers first: on Windows an open file cannot be deleted.
    for (auto& source : sources)
        source->writer.reset();
    mixWriter.reset();
    mixScratch.reset();

    for (const auto& o : outputs)
        o->temp.deleteFile();
    if (mixScratchFile != juce::File())
        mixScratchFile.deleteFile();
    outputs.clear();
    locks.clear();
}
}
