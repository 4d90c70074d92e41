#include "MultitrackRender.h"

#include "GainPlot.h"
#include "HostedMutebrook.h"

namespace mutebrook::render
{
struct MultitrackRender::Track
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int channels = 0;
};

namespace
{
double energyOf (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    double energy = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int k = 0; k < numSamples; ++k)
            energy += (double) buffer.getSample (ch, k) * buffer.getSample (ch, k);
    return energy;
}
}

juce::File partialFileFor (const juce::File& output)
{
    return output.getSiblingFile ("." + output.getFileName() + ".partial");
}

MultitrackRender::MultitrackRender (RenderOptions o) : options (std::move (o))
{
    formats.registerBasicFormats();
}

MultitrackRender::~MultitrackRender()
{
    discardOutputs();
}

RenderResult MultitrackRender::run (const std::function<void (double)>& progress)
{
    openInputs();
    checkOutputs();
    loadPlugin();

    RenderResult result;
    process (result, progress);
    commitOutputs();
    result.notes = notes;

    if (options.plotFile != juce::File())
        writeGainPlot (result, options.plotFile);

    return result;
}

void MultitrackRender::openInputs()
{
    for (const auto& file : options.inputs)
    {
        if (! file.existsAsFile())
            throw RenderError (file.getFullPathName() + ": no such file");

        auto track = std::make_unique<Track>();
        track->file = file;
        track->reader.reset (formats.createReaderFor (file));

        if (track->reader == nullptr)
            throw RenderError (file.getFullPathName() + ": not a readable WAV, AIFF or FLAC file");

        track->channels = (int) track->reader->numChannels;
        if (track->channels < 1 || track->channels > 2)
            throw RenderError (file.getFullPathName() + ": has " + juce::String (track->channels)
                               + " channels; only mono and stereo are supported");

        if (sampleRate == 0.0)
            sampleRate = track->reader->sampleRate;
        else if (track->reader->sampleRate != sampleRate)
            throw RenderError (file.getFullPathName() + ": sample rate " + juce::String (track->reader->sampleRate)
                               + " Hz differs from the first file's " + juce::String (sampleRate) + " Hz");

        length = juce::jmax (length, track->reader->lengthInSamples);
        tracks.push_back (std::move (track));
    }

    juce::StringArray padded;
    for (const auto& t : tracks)
        if (t->reader->lengthInSamples < length)
            padded.add (t->file.getFileName());

    if (! padded.isEmpty())
        notes.add ("padded with silence to the longest file (" + juce::String ((double) length / sampleRate, 2)
                   + " s): " + padded.joinIntoString (", "));
}

void MultitrackRender::checkOutputs()
{
    auto& folder = options.outputFolder;
    if (folder.existsAsFile())
        throw RenderError (folder.getFullPathName() + ": the output folder is a file");
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw RenderError (folder.getFullPathName() + ": cannot create the output folder");
    if (! folder.hasWriteAccess())
        throw RenderError (folder.getFullPathName() + ": the output folder cannot be written");

    juce::Array<juce::File> outputs;
    for (const auto& t : tracks)
        outputs.add (folder.getChildFile (t->file.getFileName()));
    if (options.mixFile != juce::File())
        outputs.add (options.mixFile);
    if (options.plotFile != juce::File())
        outputs.add (options.plotFile);

    for (int i = 0; i < outputs.size(); ++i)
    {
        for (const auto& input : options.inputs)
            if (outputs[i] == input)
                throw RenderError (outputs[i].getFullPathName() + ": the output would overwrite an input");

        for (int j = 0; j < i; ++j)
            if (outputs[i] == outputs[j])
                throw RenderError (outputs[i].getFullPathName() + ": two outputs would have this name");
    }
}

void MultitrackRender::loadPlugin()
{
    const auto bundle = options.plugin != juce::File() ? options.plugin : host::HostedMutebrook::findDefaultBundle();
    auto hosted = std::make_unique<host::HostedMutebrook> (bundle);
    if (! hosted->isLoaded())
        throw RenderError (hosted->getError());

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& t = *tracks[i];
        t.instance = hosted->createInstance (sampleRate, options.blockSize);
        if (t.instance == nullptr)
            throw RenderError (hosted->getError());

        const auto set = t.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! t.instance->setBusesLayout (layout))
            throw RenderError (t.file.getFullPathName() + ": the plug-in refused a " + set.getDescription() + " layout");

        for (const auto& s : options.settings)
            if (s.track < 0 || s.track == (int) i)
                if (! host::HostedMutebrook::setParameter (*t.instance, s.id, s.value))
                    throw RenderError ("--set " + s.option + ": the plug-in has no parameter " + s.id);

        t.instance->prepareToPlay (sampleRate, options.blockSize);
    }

    // The description and format must outlive the instances: keep the loader.
    loader = std::move (hosted);
}

std::unique_ptr<juce::AudioFormatWriter> MultitrackRender::createWriter (const juce::File& temp, const juce::File& target,
                                                                          double rate, int channels, int bits)
{
    auto* format = formats.findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        throw RenderError (target.getFullPathName() + ": cannot write this kind of file (use .wav, .aiff or .flac)");

    // Keep the input's bit depth where the format can write it, else the nearest it can.
    const auto depths = format->getPossibleBitDepths();
    int depth = depths.isEmpty() ? bits : depths.getLast();
    for (int d : depths)
        if (d >= bits)
        {
            depth = d;
            break;
        }

    temp.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (temp);
    if (! stream->openedOk())
        throw RenderError (target.getFullPathName() + ": cannot be written");

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, depth, {}, 0));
    if (writer == nullptr)
        throw RenderError (target.getFullPathName() + ": cannot write " + juce::String (channels) + " channels of "
                           + juce::String (depth) + "-bit audio in this format");

    stream.release(); // the writer owns it now
    temporaries.add (temp);
    targets.add (target);
    return writer;
}

void MultitrackRender::process (RenderResult& result, const std::function<void (double)>& progress)
{
    // Outputs go to hidden temporary names first; commitOutputs renames them.
    int mixChannels = 1, mixBits = 16;
    for (auto& t : tracks)
    {
        const auto target = options.outputFolder.getChildFile (t->file.getFileName());
        t->writer = createWriter (partialFileFor (target), target, sampleRate, t->channels, (int) t->reader->bitsPerSample);
        mixChannels = juce::jmax (mixChannels, t->channels);
        mixBits = juce::jmax (mixBits, (int) t->reader->bitsPerSample);
    }
    if (options.mixFile != juce::File())
        mixWriter = createWriter (partialFileFor (options.mixFile), options.mixFile, sampleRate, mixChannels, mixBits);

    const int block = options.blockSize;
    result.sampleRate = sampleRate;
    result.blockSize = block;
    result.lengthInSamples = length;
    for (auto& t : tracks)
        result.tracks.push_back ({ t->file.getFileNameWithoutExtension(), {}, {} });

    juce::AudioBuffer<float> buffer (2, block), mix (mixChannels, block);
    juce::MidiBuffer midi;
    std::vector<float> lastGain (tracks.size(), 1.0f);

    // Every instance gets block k before any gets block k + 1, as a DAW's
    // single audio thread does, so a run is deterministic.
    for (juce::int64 start = 0; start < length; start += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        mix.clear();

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            auto& t = *tracks[i];
            buffer.setSize (t.channels, n, false, false, true);
            buffer.clear();
            t.reader->read (&buffer, 0, n, start, true, t.channels > 1);

            const double inEnergy = energyOf (buffer, n);
            t.instance->processBlock (buffer, midi);
            const double outEnergy = energyOf (buffer, n);

            const double meanSquare = inEnergy / (double) (n * t.channels);
            auto& history = result.tracks[i];
            history.inputDb.push_back (meanSquare > 1.0e-10 ? (float) (10.0 * std::log10 (meanSquare)) : -100.0f);
            if (inEnergy > 1.0e-9)
                lastGain[i] = (float) std::sqrt (outEnergy / inEnergy);
            history.gain.push_back (lastGain[i]);

            if (! t.writer->writeFromAudioSampleBuffer (buffer, 0, n))
                throw RenderError (options.outputFolder.getChildFile (t.file.getFileName()).getFullPathName() + ": write failed");

            for (int ch = 0; ch < mixChannels; ++ch)
                mix.addFrom (ch, 0, buffer, juce::jmin (ch, t.channels - 1), 0, n);
        }

        if (mixWriter != nullptr && ! mixWriter->writeFromAudioSampleBuffer (mix, 0, n))
            throw RenderError (options.mixFile.getFullPathName() + ": write failed");

        if (progress)
            progress ((double) (start + n) / (double) length);
    }
}

void MultitrackRender::closeWriters()
{
    // Closing a writer finishes its file's header.
    for (auto& t : tracks)
        t->writer.reset();
    mixWriter.reset();
}

void MultitrackRender::commitOutputs()
{
    closeWriters();

    for (int i = 0; i < temporaries.size(); ++i)
        if (! temporaries[i].moveFileTo (targets[i]))
            throw RenderError (targets[i].getFullPathName() + ": cannot be written");

    temporaries.clear();
}

void MultitrackRender::discardOutputs()
{
    closeWriters();

    for (const auto& temp : temporaries)
        temp.deleteFile();
    temporaries.clear();
}
}
