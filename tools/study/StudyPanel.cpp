/*
 * Loads a folder of microphone recordings with their clean voices and scores how an automix
 * changed them. Loading sorts 20 ms frames by the clean voices and stores the input energy of
 * each, so a measurement only has to compute the output side. The tracks to be scored come from
 * automix(), which runs the engines here, or from readOutputs(), which loads finished files; both
 * keep the order of the microphones, since everything is matched by index.
 */
#include "StudyPanel.h"

#include "AutomixEngine.h"
#include "EstimatedFigures.h"
#include "RecordingEnvelope.h"
#include "SharedMixTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <numeric>
#include <stdexcept>

namespace mutebrook::study
{
namespace
{
// Takes a ratio of powers, hence the factor 10: doubling gives about 3.01 dB. The lower bound
// turns a ratio of 0 into -120 dB instead of minus infinity.
double db (double ratio) { return 10.0 * std::log10 (std::max (ratio, 1.0e-12)); }
}

double StudyPanel::energy (const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return n > 0 ? e / n : 0.0;
}

juce::String TrueFigures::toCsv() const
{
    return juce::String (talkerDb, 2) + "," + juce::String (bleedCutDb, 2) + "," + juce::String (firstWordsDb, 2);
}

std::vector<float> StudyPanel::readMono (const juce::File& file, double* rate)
{
    juce::WavAudioFormat wav;
    // The released stream passes to the reader; the true makes the format delete it when the data
    // cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        throw std::runtime_error ((file.getFullPathName() + ": cannot be read").toStdString());

    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    // Only the left channel is asked for, so a stereo file yields its first channel and not a mix
    // of both.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

StudyPanel::StudyPanel (const juce::File& folder)
{
    auto files = folder.getChildFile ("mics").findChildFiles (juce::File::findFiles, false, "*.wav");
    // The order of a directory search is not guaranteed, and the microphone indices in onsets.csv
    // refer to positions in this list.
    files.sort();
    for (const auto& f : files)
    {
        names.add (f.getFileName());
        mics.push_back (readMono (f, &sampleRate));
        clean.push_back (readMono (folder.getChildFile ("clean").getChildFile (f.getFileName())));
        // Each pair is cut to its shorter file so both can be indexed alike. Later loops take the
        // first microphone's length for all, so the recordings must share one length.
        const auto length = std::min (mics.back().size(), clean.back().size());
        mics.back().resize (length);
        clean.back().resize (length);
    }

    for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("onsets.csv").loadFileAsString()))
        if (line.containsChar (','))
            onsets.emplace_back (line.upToFirstOccurrenceOf (",", false, false).getIntValue(),
                                 line.fromFirstOccurrenceOf (",", false, false).getIntValue());

    if (mics.empty() || onsets.empty())
        throw std::runtime_error ((folder.getFullPathName() + ": not a panel (mics/, clean/, onsets.csv)").toStdString());

    // Needs the trimmed pairs and the sample rate, and overwrites the onsets just read, so
    // whatever uses them later sees the moved positions.
    startWhereHeard();

    // In 20 ms frames: a microphone whose talker speaks (-45 dB or more) keeps
    // that level; one whose talker is silent (below -90 dB) while another
    // speaks holds bleed.
    frameLength = (int) (sampleRate / 50.0);
    // Rounds down so that each frame lies wholly inside the recording. At 48 kHz a frame has 960
    // samples, and 96000 samples give 95999 / 960 = 99 frames; what follows the last one is not
    // classified.
    const int n = (int) mics.front().size(), frames = (n - 1) / frameLength;
    frameKind.assign (mics.size(), std::vector<Frame> ((size_t) frames, Frame::other));
    frameBefore.assign (mics.size(), std::vector<double> ((size_t) frames, 0.0));
    for (int f = 0; f < frames; ++f)
    {
        // All the clean levels of a frame are needed first, because a silent microphone's kind
        // depends on the loudest of the others.
        std::vector<double> own (mics.size());
        for (size_t m = 0; m < mics.size(); ++m)
            own[m] = energy (clean[m].data() + f * frameLength, frameLength);

        for (size_t m = 0; m < mics.size(); ++m)
        {
            double others = 0.0;
            for (size_t o = 0; o < mics.size(); ++o)
                if (o != m)
                    others = std::max (others, own[o]);

            // The clean voice decides the kind, but the energy kept is the whole microphone's, as
            // that is what the automix receives. Levels between the two floors, and silence while
            // nobody talks, stay Frame::other.
            frameBefore[m][(size_t) f] = energy (mics[m].data() + f * frameLength, frameLength);
            if (own[m] > talkFloor)
                frameKind[m][(size_t) f] = Frame::talk;
            else if (own[m] < silentFloor && others > talkFloor)
                frameKind[m][(size_t) f] = Frame::bleed;
        }
    }
}

void StudyPanel::startWhereHeard()
{
    // The talker's voice and everything else each microphone holds, in the
    // bands the search listens in.
    const int n = (int) mics.front().size();
    const auto bands = fit::RecordingEnvelope::VoiceBands::skipped;
    fit::RecordingEnvelope voice (numMics(), sampleRate, n, bands), others (numMics(), sampleRate, n, bands);
    std::vector<float> rest ((size_t) n);
    for (int m = 0; m < numMics(); ++m)
    {
        // Holds only if the clean file matches the microphone in time and level; a shift would
        // leave part of the voice in the rest.
        for (size_t k = 0; k < rest.size(); ++k)
            rest[k] = mics[(size_t) m][k] - clean[(size_t) m][k];
        const float* own = clean[(size_t) m].data();
        const float* other = rest.data();
        voice.add (m, &own, 1, n);
        others.add (m, &other, 1, n);
    }

    const int partSamples = voice.getSamplesPerWindow() / voice.getSpeechPartsPerWindow();
    const int span = voice.getPartsPerSpan();
    const int longest = (int) (maxUnheardSeconds * sampleRate) / partSamples;
    for (auto& [mic, start] : onsets)
    {
        const auto& ownSpeech = voice.getSpeechBandEnergy (mic);
        const auto& ownConsonants = voice.getConsonantBandEnergy (mic);
        const auto& restSpeech = others.getSpeechBandEnergy (mic);
        const auto& restConsonants = others.getConsonantBandEnergy (mic);
        auto sum = [span] (const std::vector<float>& band, int from) { return std::accumulate (band.begin() + from, band.begin() + from + span, 0.0); };
        // Ending a span before the last part keeps sum() inside the bands. An onset too close to
        // the end skips the loop and stays as it was.
        const int first = start / partSamples, last = std::min ((int) ownSpeech.size() - span, first + longest);
        for (int part = first; part < last; part += span)
            if (sum (ownSpeech, part) >= sum (restSpeech, part) || sum (ownConsonants, part) >= sum (restConsonants, part))
            {
                // Dividing by partSamples rounded down, so the part found may begin before the
                // onset. With parts of 48 samples, an onset at 1000 starts the search at part 20,
                // sample 960, and stays at 1000.
                start = std::max (start, part * partSamples);
                break;
            }
    }
}

StudyPanel::Energies StudyPanel::energiesOf (size_t mic, Frame kind, const std::vector<std::vector<float>>& after) const
{
    Energies e;
    for (size_t f = 0; f < frameKind[mic].size(); ++f)
        if (frameKind[mic][f] == kind)
        {
            // Adding mean squares is enough because the frames are equally long; the length
            // cancels out in the ratios.
            e.before += frameBefore[mic][f];
            e.after += energy (after[mic].data() + f * (size_t) frameLength, frameLength);
        }
    return e;
}

TrueFigures StudyPanel::measure (const std::vector<std::vector<float>>& after) const
{
    double talkIn = 0, talkOut = 0, bleedIn = 0, bleedOut = 0;
    for (size_t m = 0; m < mics.size(); ++m)
    {
        const auto talk = energiesOf (m, Frame::talk, after), bleed = energiesOf (m, Frame::bleed, after);
        talkIn += talk.before;
        talkOut += talk.after;
        bleedIn += bleed.before;
        bleedOut += bleed.after;
    }

    double first = 0.0;
    for (auto d : firstWordsPerOnset (after))
        first += d;

    TrueFigures f;
    f.talkerDb = db (talkOut / talkIn);
    // Input over output, the reverse of the talker figure, so a cut is positive: bleed reduced to
    // a quarter of its energy gives about 6.02 dB.
    f.bleedCutDb = db (bleedIn / bleedOut);
    f.firstWordsDb = first / (double) onsets.size();
    return f;
}

std::vector<double> StudyPanel::talkerPerTrack (const std::vector<std::vector<float>>& after) const
{
    std::vector<double> perTrack;
    for (size_t m = 0; m < mics.size(); ++m)
    {
        const auto talk = energiesOf (m, Frame::talk, after);
        perTrack.push_back (db (talk.after / talk.before));
    }
    return perTrack;
}

std::vector<double> StudyPanel::firstWordsPerOnset (const std::vector<std::vector<float>>& after) const
{
    const int window = (int) (sampleRate / 10.0), n = (int) mics.front().size();
    std::vector<double> found;
    for (const auto& [mic, start] : onsets)
    {
        // The gain is the output over the input sample by sample (the engine
        // multiplies once); where the input is exactly zero it has not moved.
        const auto& in = mics[(size_t) mic];
        const auto& out = after[(size_t) mic];
        // Steps back from an onset on a zero sample to the last input that shows a gain. If there
        // is none back to the first sample, the gain starts at 1.
        int known = start;
        while (known > 0 && in[(size_t) known] == 0.0f)
            --known;
        double gain = in[(size_t) known] != 0.0f ? (double) out[(size_t) known] / in[(size_t) known] : 1.0;
        double sum = 0.0;
        const int end = std::min (n, start + window);
        for (int k = start; k < end; ++k)
        {
            if (in[(size_t) k] != 0.0f)
                gain = (double) out[(size_t) k] / in[(size_t) k];
            sum += gain * gain;
        }
        // Averages the squared gain before taking decibels: half the window at 0.5 and half at 1
        // gives 0.625, about -2.04 dB. The divisor of at least 1 covers an onset at the very end.
        found.push_back (std::max ((double) fit::EstimatedFigures::lostDb, db (sum / std::max (1, end - start))));
    }
    return found;
}

std::vector<std::vector<float>> StudyPanel::automix (const std::vector<AutomixSettings>& settings, int blockSize) const
{
    // Declared before the engines, which hold on to it, so it is destroyed after them.
    SharedMixTable table;
    std::vector<std::unique_ptr<AutomixEngine>> engines;
    for (size_t m = 0; m < mics.size(); ++m)
    {
        engines.push_back (std::make_unique<AutomixEngine> (table, table.claimSlot()));
        engines.back()->prepare (sampleRate, settings[m]);
    }

    auto out = mics;
    const int n = (int) mics.front().size();
    // Every engine handles the same stretch before any moves on, which keeps them in step through
    // the shared table. The last block may be shorter, and blockSize must be above zero for the
    // loop to advance.
    for (int start = 0; start < n; start += blockSize)
    {
        const int len = std::min (blockSize, n - start);
        for (size_t m = 0; m < mics.size(); ++m)
        {
            float* channel = out[m].data() + start;
            engines[m]->process (&channel, 1, len, settings[m]);
        }
    }

    for (auto& e : engines)
        table.releaseSlot (e->getSlot());
    return out;
}

std::vector<std::vector<float>> StudyPanel::readOutputs (const juce::File& folder) const
{
    std::vector<std::vector<float>> out;
    for (const auto& name : names)
    {
        out.push_back (readMono (folder.getChildFile (name)));
        // Cuts longer files and fills shorter ones with zeros, because the measurements index the
        // outputs up to the microphones' length.
        out.back().resize (mics.front().size());
    }
    return out;
}
}
