/*
 * Renders a multitrack recording through the plug-in, one instance per track, into one processed
 * file per input and, where asked for, a mix and a gain plot. prepare() opens the inputs, plans
 * the outputs, gathers the settings, fits the open ones to the recording if asked, and loads the
 * plug-in. run() opens the writers, passes the audio through, normalises or measures the mix,
 * finishes each file and only then commits. Until that commit the outputs belong to the
 * transaction, so an error or a stop request can leave by exception and the destructor discards
 * the work. Tracks, settings and instances share one index; files, writers and outputs share
 * another.
 */
#include "MultitrackRender.h"

#include "AutomixPass.h"
#include "GainPlot.h"
#include "HostedMutebrook.h"

#include <cmath>
#include <csignal>
#include <thread>

namespace mutebrook::render
{
namespace
{
// An infinite or NaN level prints as "-inf", so that a silent signal never reaches the number
// format. Finite levels carry a sign and one decimal: 2.04 with "dBFS" gives "+2.0 dBFS".
juce::String dbText (double db, const char* unit)
{
    return std::isfinite (db) ? juce::String::formatted ("%+.1f ", db) + unit : juce::String ("-inf ") + unit;
}
}

juce::String signalName (int signal)
{
    // SIGHUP is tested for under its own guard because Windows does not define it. Any other
    // number falls through to a text such as "signal 10".
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM"
#ifdef SIGHUP
         : signal == SIGHUP ? "SIGHUP"
#endif
                                       : "signal " + juce::String (signal);
}

// The overwrite flag is read from the member, as o has been moved from by then; options must
// therefore be initialised before transaction.
MultitrackRender::MultitrackRender (RenderOptions o, std::function<int()> stop)
    : options (std::move (o)),
      stopRequest (std::move (stop)),
      transaction (options.overwrite)
{
}

MultitrackRender::~MultitrackRender()
{
    // Closed first: on Windows an open file cannot be deleted.
    closeWriters();
    // Reached after a successful run too, so discard() is also called on a transaction that has
    // committed.
    transaction.discard();
}

// Throws on a stop request, with the shell's exit code for a signal: SIGINT is 2, which gives 130.
// The message promises that nothing was written, so this may only be called before the commit.
// Without a stopRequest it does nothing.
void MultitrackRender::stopIfAsked()
{
    if (const int signal = stopRequest ? stopRequest() : 0)
        throw RenderError ("interrupted by " + signalName (signal) + "; nothing was written", 128 + signal);
}

juce::String MultitrackRender::prepare (const RenderProgress& progress)
{
    // Comes first because the planned outputs, the settings and the instances are all sized or
    // named after the opened files and tracks.
    inputs.open (options, [this] { stopIfAsked(); }, progress);
    if (! options.suggestOnly)
        planOutputs();

    // Must run before the fit, which starts from trackSettings and needs fixedValues. The plug-in
    // is loaded after both, since its instances are given their parameters as they are created.
    collectSettings();
    if (options.fitSettings)
        fitSettings (progress);

    // No outputs are planned in this mode, so run() must not follow it: openWriters() takes an
    // entry of fileOutputs for each input file.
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
    // A loader that is set marks prepare() as done. Preparing twice would add the outputs and
    // instances a second time.
    if (loader == nullptr)
        prepare (progress);

    const StopCheck stopCheck = [this] { stopIfAsked(); };
    RenderResult result;
    openWriters();

    // Borrowed pointers, in track order; the instances stay owned by this object and must live
    // until the pass is over.
    std::vector<juce::AudioPluginInstance*> trackInstances;
    for (auto& instance : instances)
        trackInstances.push_back (instance.get());
    std::vector<AutomixPass::FileOutput> files;
    for (size_t f = 0; f < fileWriters.size(); ++f)
        files.push_back ({ fileWriters[f].get(), fileOutputs[f] });
    AutomixPass (inputs, trackInstances, std::move (files), mix.get(), mixChannels, options.blockSize).run (result, stopCheck, progress);

    // A normalised mix has so far only been kept as floats, so its real file is written here. This
    // has to happen before its loudness is stamped and its writer finished.
    if (mix != nullptr && mix->isNormalised())
    {
        mix->normalise (result, stopCheck, progress);
    }
    else if (mix != nullptr)
    {
        // The mix as written, clipped where an integer file clips it.
        result.mixLoudnessLufs = mix->writtenLoudnessLufs();
        result.mixTruePeakDb = mix->writtenTruePeakDb();
    }
    // Before finishWriters(), which resets the mix's writer: stampLoudness() does nothing once
    // that is null.
    if (mix != nullptr)
        mix->stampLoudness();
    finishWriters (result, progress);
    // The plot is drawn from the result as it stands here, with the final mix loudness but without
    // the settings and outputs, which are filled in below.
    writePlot (result);

    // Everything is written whole: only now do the outputs take their names.
    // A stop asked for from here on waits for them all, and is told.
    stopIfAsked();
    closeWriters();
    for (auto* o : fileOutputs)
        result.outputs.push_back ({ "track", o->target });
    if (mixOutput != nullptr)
        result.outputs.push_back ({ "mix", mixOutput->target });
    if (plotOutput != nullptr)
        result.outputs.push_back ({ "plot", plotOutput->target });
    result.settings = trackSettings;
    transaction.commit();
    result.signalDuringCommit = stopRequest ? stopRequest() : 0;
    // The notes are replaced, but the warnings further down are appended, as normalise() and
    // finishWriters() may already have put theirs in.
    result.notes = inputs.notes;
    result.notes.insert (result.notes.end(), transaction.getNotes().begin(), transaction.getNotes().end());
    result.warnings.insert (result.warnings.end(), inputs.warnings.begin(), inputs.warnings.end());
    return result;
}

//==============================================================================
void MultitrackRender::planOutputs()
{
    // Only a plain file in the folder's place is refused here; a folder that does not exist yet
    // passes.
    const auto& folder = options.outputFolder;
    if (folder.existsAsFile())
        throw RenderError (folder.getFullPathName() + ": the output folder is a file");

    // One output per input file, in the same order, so that fileOutputs[f] belongs to
    // inputs.files[f]. The addresses are kept, so the transaction must not move its outputs as
    // more are added.
    for (const auto& file : inputs.files)
        fileOutputs.push_back (&transaction.add (folder.getChildFile (file.file.getFileName())));

    if (options.mixFile != juce::File())
    {
        // MixOutput::layoutFor() takes any extension it does not know for WAV, so without this
        // check a mix named .mp3 would hold WAV data.
        if (! options.mixFile.hasFileExtension ("wav;aif;aiff;aifc;flac"))
            throw RenderError (options.mixFile.getFullPathName() + ": cannot write this kind of file (use .wav, .aiff or .flac)");
        mixOutput = &transaction.add (options.mixFile);
    }

    if (options.plotFile != juce::File())
    {
        // writePlot() draws a JPEG for whatever is not .png, so other extensions have to be
        // stopped here.
        if (! options.plotFile.hasFileExtension ("png;jpg;jpeg"))
            throw RenderError (options.plotFile.getFullPathName() + ": cannot draw this kind of file (use .png or .jpg)");
        plotOutput = &transaction.add (options.plotFile);
    }

    if (options.waitForFolders)
        transaction.waitForFolders ([this] { stopIfAsked(); }, tellWaiting);
    transaction.prepare (options.inputs, folder);
}

void MultitrackRender::loadPlugin()
{
    const auto bundle = options.plugin != juce::File() ? options.plugin : host::HostedMutebrook::findDefaultBundle();
    auto hosted = std::make_unique<host::HostedMutebrook> (bundle);
    if (! hosted->isLoaded())
        throw RenderError (hosted->getError());

    // Instances go by track, not by file: two tracks in one file get an instance each, with their
    // own layout and settings.
    for (size_t i = 0; i < inputs.tracks.size(); ++i)
    {
        stopIfAsked();
        const auto& t = inputs.tracks[i];
        auto instance = hosted->createInstance (inputs.sampleRate, options.blockSize);
        if (instance == nullptr)
            throw RenderError (hosted->getError());

        const auto set = t.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! instance->setBusesLayout (layout))
            throw RenderError (inputs.files[t.file].file.getFullPathName() + ": the plug-in refused a " + set.getDescription() + " layout");

        // Only explicit values are sent; the rest stay at the plug-in's own defaults. A parameter
        // the plug-in lacks is thus an error only if a value was given or fitted for it.
        for (size_t p = 0; p < ParameterIDs::count; ++p)
        {
            const auto& spec = ParameterIDs::specs[p];
            if (explicitValues[i][p] && ! host::HostedMutebrook::setParameter (*instance, spec.id, trackSettings[i].*spec.setting))
                throw RenderError (juce::String ("the plug-in has no parameter ") + spec.id);
        }

        // After the bus layout and the parameters, as an instance's layout may not change once it
        // is prepared.
        instance->prepareToPlay (inputs.sampleRate, options.blockSize);
        instances.push_back (std::move (instance));
    }

    // The description and format must outlive the instances: keep the loader.
    loader = std::move (hosted);
}

void MultitrackRender::collectSettings()
{
    trackSettings.assign (inputs.tracks.size(), AutomixSettings {});
    explicitValues.assign (inputs.tracks.size(), {});
    fixedValues.assign (inputs.tracks.size(), {});

    // Settings apply in the order given and a later one wins. A negative track means all tracks:
    // -40 for all and then -50 for track 1 leaves track 1 at -50, while the reverse order leaves
    // it at -40.
    for (const auto& s : options.settings)
    {
        const auto* spec = ParameterIDs::find (s.id.toRawUTF8());
        // The index is the offset into specs, so s.id must be one that find() knows.
        const auto index = (size_t) (spec - ParameterIDs::specs);

        for (size_t t = 0; t < inputs.tracks.size(); ++t)
        {
            if (s.track >= 0 && s.track != (int) t)
                continue;

            trackSettings[t].*spec->setting = s.value;
            explicitValues[t][index] = true;
            auto& fixed = fixedValues[t];
            // Each flag stays set once a setting has touched it, whichever settings follow. They
            // tell the search which values were given for the track.
            fixed.rmsWindow = fixed.rmsWindow || spec->setting == &AutomixSettings::rmsWindowMs;
            fixed.bleedReject = fixed.bleedReject || spec->setting == &AutomixSettings::bleedRejectDb;
            fixed.threshold = fixed.threshold || spec->setting == &AutomixSettings::thresholdDb;
        }
    }
}

// Reads the recording once into an envelope, searches for settings on that, and merges what it
// finds into trackSettings and explicitValues for loadPlugin() to apply.
void MultitrackRender::fitSettings (const RenderProgress& progress)
{
    fitted = std::make_unique<FittedSettings>();
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // One pass over the recording, condensed to what the engine's detectors see.
    const auto length = inputs.length;
    fit::RecordingEnvelope envelope ((int) inputs.tracks.size(), inputs.sampleRate, length);
    constexpr int chunk = 1 << 16;
    juce::AudioBuffer<float> buffer;
    for (juce::int64 start = 0; start < length; start += chunk)
    {
        stopIfAsked();
        const int n = (int) juce::jmin ((juce::int64) chunk, length - start);
        // Each file advances by the same n frames in every round, which keeps the tracks aligned
        // in time.
        for (size_t f = 0; f < inputs.files.size(); ++f)
        {
            buffer.setSize (inputs.files[f].channels, n, false, false, true);
            inputs.files[f].read (buffer.getArrayOfWritePointers(), n);

            // A track is a run of channels in its file: with firstChannel 2 and two channels it is
            // given the buffer's third and fourth channel pointers.
            for (size_t i = 0; i < inputs.tracks.size(); ++i)
                if (const auto& t = inputs.tracks[i]; t.file == f)
                    envelope.add ((int) i, buffer.getArrayOfReadPointers() + t.firstChannel, t.channels, n);
        }
        if (progress)
            progress (RenderPhase::reading, (double) (start + n) / (double) length);
    }
    // The render reads the same files again and has to start from their first frame.
    for (auto& file : inputs.files)
        file.rewind();

    const auto read = juce::Time::getMillisecondCounterHiRes();
    fit::SettingsSearch search (envelope, trackSettings, fixedValues, options.blockSize);
    // This check answers instead of throwing; the search then ends with Stopped, which is turned
    // into the usual error below.
    search.setStopCheck ([this] { return stopRequest && stopRequest() != 0; });
    if (progress)
        search.setProgress ([&progress] (int tried, int expected) { progress (RenderPhase::searching, (double) tried / expected); });
    try
    {
        // hardware_concurrency() may return 0 when the count is unknown, which becomes 1; a
        // machine with 32 threads uses 8.
        fitted->search = search.run ((int) juce::jlimit (1u, 8u, std::thread::hardware_concurrency()));
    }
    catch (const fit::SettingsSearch::Stopped&)
    {
        // This call is what throws, so stopRequest must go on returning the signal once it has
        // done so. The code below needs a finished search.
        stopIfAsked();
    }
    fitted->readSeconds = (read - started) / 1000.0;
    fitted->searchSeconds = (juce::Time::getMillisecondCounterHiRes() - read) / 1000.0;

    // The names must be in place before describeFit(), which looks tracks up by index.
    for (const auto& t : inputs.tracks)
        fitted->trackNames.add (t.name);
    describeFit();

    // The searched values the user left open go to the instances.
    for (size_t t = 0; t < inputs.tracks.size(); ++t)
    {
        const auto& found = fitted->search.settings[t];
        for (size_t p = 0; p < ParameterIDs::count; ++p)
        {
            const auto member = ParameterIDs::specs[p].setting;
            // A value that differs is marked explicit, or loadPlugin() would not send it. One the
            // search left alone keeps its flag, so an open value still at its default is not sent.
            if (found.*member != trackSettings[t].*member)
            {
                trackSettings[t].*member = found.*member;
                explicitValues[t][p] = true;
            }
        }
    }
}

// Turns the search's result into notes for the user. At most one note tells the outcome; the notes
// on single tracks are independent of it and of each other, so several can follow.
void MultitrackRender::describeFit()
{
    const auto& r = fitted->search;
    auto namesOf = [this] (const std::vector<int>& tracks)
    {
        juce::StringArray names;
        for (int t : tracks)
            names.add (fitted->trackNames[t]);
        return names.joinIntoString (", ");
    };

    using Outcome = fit::SettingsSearch::Outcome;
    auto& notes = fitted->notes;
    if (! r.enoughTalk)
    {
        // Returns at once, so that no outcome or track is reported from a recording with too
        // little talk to judge.
        notes.push_back ({ NoticeCode::fitTooLittleTalk, "too little clear talk in the recording to fit settings to; the settings stay as given" });
        return;
    }
    if (r.outcome == Outcome::keptGiven)
        notes.push_back ({ NoticeCode::fitKeptGiven, "no setting tried keeps every talker, the first words and the bleed at least where the"
                                                     " settings as given keep them, so they stay as given" });
    else if (r.outcome == Outcome::preset)
        notes.push_back ({ NoticeCode::fitPreset, juce::String ("the factory preset \"") + r.presetName
                                                      + "\" does better here than any setting the search found, so it is taken" });
    else if (r.bleedNotSurelyDeeper)
        notes.push_back ({ NoticeCode::fitBleedNotSurelyDeeper, "no setting tried surely cuts the bleed deeper than the settings as given;"
                                                                " the one taken does by the recording's figures, by less than they may be off,"
                                                                " and keeps the talkers and the first words at least as high" });
    if (! r.quietTalkers.empty())
        notes.push_back ({ NoticeCode::fitQuietTalker, namesOf (r.quietTalkers) + ": the talker there is heard but never clearly the loudest,"
                                                                                 " so no figure measures them; the Noise Floor there stays below their talk" });
    if (! r.inseparableTracks.empty())
        notes.push_back ({ NoticeCode::fitInseparable, namesOf (r.inseparableTracks) + ": the bleed there comes as loud as the talk, so no"
                                                                                       " Noise Floor tells them apart, and none is tried between them" });
    if (! r.unheardTracks.empty())
        notes.push_back ({ NoticeCode::fitNoTalkerFound, namesOf (r.unheardTracks) + ": no talker of its own is found there; a Noise Floor"
                                                                                     " fitted to it alone stays within its background, so that"
                                                                                     " a talker too quiet to find is not shut out" });
}

void MultitrackRender::openWriters()
{
    // Each output keeps its input's container, layout, encoding and metadata.
    for (size_t f = 0; f < inputs.files.size(); ++f)
    {
        stopIfAsked();
        // The input's layout itself is left as it is; the output gets a changed copy, with the
        // shared timeline start where there is one.
        auto layout = inputs.files[f].layout().withLevelChanged();
        if (inputs.timelineStart)
            layout = layout.withTimeReference (*inputs.timelineStart);
        fileWriters.push_back (fileOutputs[f]->openWriter (layout, inputs.length));
    }

    // The mix is as wide as its widest track: one stereo track among mono ones makes it stereo.
    // AutomixPass is given the same width, so this must be settled before the pass.
    for (const auto& t : inputs.tracks)
        mixChannels = juce::jmax (mixChannels, t.channels);

    if (mixOutput != nullptr)
        mix = std::make_unique<MixOutput> (transaction, *mixOutput, inputs, mixChannels, options.loudness);
}

void MultitrackRender::finishWriters (RenderResult& result, const RenderProgress& progress)
{
    // Finishing a file writes the rest of its header; closing it syncs it to
    // the disk, which can take a while: a phase of its own.
    std::vector<std::pair<std::unique_ptr<AudioOutput>*, OutputTransaction::Output*>> writers;
    // Pointers to the owning pointers, so that the reset in the loop below closes the real writers
    // and leaves null in fileWriters and in the mix.
    for (size_t f = 0; f < fileWriters.size(); ++f)
        writers.emplace_back (&fileWriters[f], fileOutputs[f]);
    if (mix != nullptr)
        writers.emplace_back (&mix->getWriter(), mixOutput);

    for (size_t i = 0; i < writers.size(); ++i)
    {
        stopIfAsked();
        auto& [writer, output] = writers[i];
        (*writer)->finish();

        // A peak over full scale is clipped in an integer file, and kept in a
        // float one, to clip wherever it is turned into integers later.
        const auto peak = juce::Decibels::gainToDecibels ((double) (*writer)->getPeak(), -1000.0);
        // The peak and the clipped count must be read before the writer is reset.
        const auto clipped = (*writer)->getClippedSamples();
        // Only a mix rendered without a loudness target gets the hint, as the option does nothing
        // for the track files.
        const auto hint = output == mixOutput && ! options.loudness ? juce::String ("; --loudness sets the mix's level with room for its peaks")
                                                                    : juce::String();
        // One warning per file at most, clipping first. A peak of exactly 1.0 is 0 dBFS and
        // passes; 1.26 in a float file is reported as "+2.0 dBFS".
        if (clipped > 0)
            result.warnings.push_back ({ NoticeCode::outputClipped, output->target.getFileName() + ": " + juce::String (clipped) + " sample"
                                                                        + (clipped == 1 ? "" : "s") + " clipped at full scale (the peak is "
                                                                        + dbText (peak, "dBFS") + ")" + hint });
        else if (peak > 0.0)
            result.warnings.push_back ({ NoticeCode::outputOverFullScale,
                                         output->target.getFileName() + ": the peak is " + dbText (peak, "dBFS")
                                             + ", over full scale (kept in the float file; it clips wherever it becomes integer samples)" + hint });

        // Closed before the status is checked, so that an error in the last writes or the sync
        // still stops the run ahead of the commit.
        writer->reset();
        output->throwIfFailed();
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
        // The stream lives in a block of its own, so that it is closed before throwIfFailed()
        // looks at the status.
        CheckedFileStream stream (plotOutput->temp, plotOutput->status);
        const auto image = drawGainPlot (result);
        juce::PNGImageFormat png;
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.92f);
        // The cast gives both branches the common base type; without it the two format classes
        // would not fit one conditional expression.
        auto& format = plotOutput->target.hasFileExtension ("png") ? static_cast<juce::ImageFileFormat&> (png) : jpeg;
        // A failed write has already left its own error in the status, which says more than this
        // general one and must not be overwritten.
        if (! format.writeImageToStream (image, stream) && ! plotOutput->status->failed())
            plotOutput->status->error = "cannot draw the plot";
    }
    plotOutput->throwIfFailed();
}

// May be called repeatedly: run() calls it before the commit and the destructor again. The mix
// object itself is kept, with its files closed.
void MultitrackRender::closeWriters()
{
    fileWriters.clear();
    if (mix != nullptr)
        mix->close();
}
}
