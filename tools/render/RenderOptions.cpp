/*
 * Turns the command line into a RenderOptions, or throws RenderError with the text to print and
 * the exit status. One pass in parse sorts the arguments into option fields and positional names,
 * handing --set and --channels values to their own parsers. Checks that involve more than one
 * option wait until that pass is over, so options may come in any order. What the positional names
 * mean is settled last: two folders for --batch, recordings alone for --suggest, otherwise
 * recordings followed by the output folder.
 */
#include "RenderOptions.h"

#include "ParameterIDs.h"
#include "PlainNumber.h"

#include <algorithm>

namespace mutebrook::render
{
namespace
{
// The refusals of a bad command line are built here, which is what gives them exit status 2.
// --help and --version throw RenderError directly with status 0, and a RenderError made without a
// code would exit with 1.
RenderError usageError (const juce::String& message) { return RenderError (message, RenderOptions::exitBadOptions); }
}

// Splits "[N:]PARAM=VALUE" from the left: the track number up to the first colon, the name up to
// the first equals sign, the value after it. "2:rmsWindow=30" gives track 1, id rmsWindow and
// value 30, if that is in the parameter's range. Without a colon the track stays at -1, for every
// track. Whether track N exists cannot be told here; parse checks it once the inputs are known.
ParameterSetting RenderOptions::parseSetting (const juce::String& option)
{
    ParameterSetting setting;
    setting.option = option;
    auto text = option;

    if (text.containsChar (':'))
    {
        // Parsed by hand: a number too large for an int must not wrap round to a real track.
        const auto digits = text.upToFirstOccurrenceOf (":", false, false).trimCharactersAtStart ("0");
        // Leading zeros are gone by now, so "007" is track 7, while "0" and an empty number both
        // end up empty and are refused. A sign or a space fails the digit test.
        if (! digits.containsOnly ("0123456789") || digits.isEmpty())
            throw usageError ("--set " + option + ": the track number must be 1 or more");
        // Nine digits always fit, so only longer numbers need replacing, here by a count just past
        // the limit.
        const auto number = digits.length() > 9 ? (juce::int64) maxTracks + 1 : digits.getLargeIntValue();
        // Capped at maxTracks + 1 before the step down to an index from 0: "3" gives 2, and
        // 99999999999 gives maxTracks, one past the last index a run can have.
        setting.track = (int) juce::jmin (number, (juce::int64) maxTracks + 1) - 1;
        // Kept as text because the index may have been capped: a message built from it still shows
        // the number that was asked for.
        setting.trackNumber = digits;
        text = text.fromFirstOccurrenceOf (":", false, false);
    }

    // Without an equals sign the whole text becomes the id and the value is empty, so a misspelt
    // name is reported as unknown before the missing value is.
    setting.id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false).trim();

    const auto* spec = ParameterIDs::find (setting.id.toRawUTF8());
    if (spec == nullptr)
    {
        juce::StringArray known;
        for (const auto& s : ParameterIDs::specs)
            known.add (s.id);
        throw usageError ("--set " + option + ": unknown parameter '" + setting.id + "' (known: " + known.joinIntoString (", ") + ")");
    }

    // maxAtten's "-inf" (no limit) is the bottom of its range, as its value text shows it.
    const bool bottomIsMinusInfinity = spec->textForm == ParameterIDs::TextForm::oneDecimalOrMinusInf;
    const bool minusInfinity = bottomIsMinusInfinity && valueText == "-inf";

    // The text is tested before it is converted, since getFloatValue returns 0 for text without a
    // number, and 0 could pass the range check.
    if (! text.containsChar ('=') || ! (minusInfinity || isPlainNumber (valueText.toRawUTF8())))
        throw usageError ("--set " + option + ": '" + valueText + "' is not a number");

    // "-inf" is stored as the bottom of the range, so value stays finite and passes the check
    // below. Both ends of the range are allowed.
    setting.value = minusInfinity ? spec->start : valueText.getFloatValue();
    if (setting.value < spec->start || setting.value > spec->end)
        throw usageError ("--set " + option + ": " + valueText + " is out of range ("
                          + (bottomIsMinusInfinity ? juce::String ("-inf") : juce::String (spec->start))
                          + " to " + juce::String (spec->end) + " " + spec->unit + ")");

    return setting;
}

// Gives a sorted list without duplicates, whatever order the numbers came in: "9,1-3,2" gives 0,
// 1, 2, 8.
std::vector<int> RenderOptions::parseChannels (const juce::String& list)
{
    std::vector<int> channels;
    for (const auto& item : juce::StringArray::fromTokens (list, ",", {}))
    {
        // An item without a dash leaves last empty, which does no harm as it is read only for a
        // range. In "1-2-3" last is "2-3", which number refuses for its dash; "-5" and "3-" are
        // refused for their empty end.
        const auto first = item.upToFirstOccurrenceOf ("-", false, false).trim(), last = item.fromFirstOccurrenceOf ("-", false, false).trim();
        const bool range = item.containsChar ('-');
        auto number = [&] (const juce::String& text)
        {
            // Four digits at most keep getIntValue from overflowing and bound the loop over a
            // range: 9999 is the highest channel that can be named. Whether the file has that many
            // channels is not known yet.
            if (text.isEmpty() || text.length() > 4 || ! text.containsOnly ("0123456789") || text.getIntValue() < 1)
                throw usageError ("--channels " + list + ": give channel numbers from 1, such as 1-6,9");
            return text.getIntValue() - 1;
        };
        const int from = number (first), to = range ? number (last) : from;
        if (to < from)
            throw usageError ("--channels " + list + ": " + item.trim() + " runs backwards");
        for (int ch = from; ch <= to; ++ch)
            if (std::find (channels.begin(), channels.end(), ch) == channels.end())
                channels.push_back (ch);
    }
    // Reached with an empty list, which yields no items at all; an empty item between commas has
    // already been refused by number.
    if (channels.empty())
        throw usageError ("--channels needs channel numbers, such as 1-6,9");
    std::sort (channels.begin(), channels.end());
    return channels;
}

namespace
{
/** "rmsWindow (ms), bleedReject (dB), ..." with line breaks to fit the usage text. */
juce::String parameterList()
{
    // The text is built from ParameterIDs::specs, the same table parseSetting looks names up in,
    // so the help lists what --set accepts.
    juce::String list, line = "                        parameters:";
    for (size_t i = 0; i < ParameterIDs::count; ++i)
    {
        const auto& spec = ParameterIDs::specs[i];
        const auto item = juce::String (" ") + spec.id + " (" + spec.unit + ")" + (i + 1 < ParameterIDs::count ? "," : "");
        // The item is measured with its comma before it is added, so a line is broken before it
        // would pass 92 characters. The unfinished line is added after the loop.
        if (line.length() + item.length() > 92)
        {
            list << line << "\n";
            // One space short of the column the text starts in, because each item brings its own
            // leading space.
            line = "                       ";
        }
        line << item;
    }
    return list + line + "\n";
}
}

juce::String RenderOptions::usage()
{
    // parameterList ends with a line break of its own, so the --mix line after it starts cleanly.
    return "usage: mutebrook-render [options] TRACK... OUTPUT_FOLDER\n"
           "       mutebrook-render [options] --channels-as-tracks RECORDING OUTPUT_FOLDER\n"
           "       mutebrook-render --suggest [options] TRACK...  (or --channels-as-tracks RECORDING)\n"
           "       mutebrook-render --batch [options] EPISODES_FOLDER OUTPUT_FOLDER\n"
           "  Automixes one audio file per microphone (WAV, AIFF or FLAC; mono or stereo; at most 16)\n"
           "  with the Mutebrook plug-in, one instance per file, and writes each processed track\n"
           "  under its own name into OUTPUT_FOLDER. With --channels-as-tracks, one file holds a\n"
           "  microphone per channel (as recorders and podcast consoles write them, at most 16),\n"
           "  each channel is a track, and the result is one file of the same layout.\n"
           "options:\n"
           "  --batch               each folder in EPISODES_FOLDER is an episode (its audio files the\n"
           "                        tracks, or one recorder file): each is automixed into a folder of its\n"
           "                        own in OUTPUT_FOLDER, with report.json and log.txt, as many at once as\n"
           "                        there are cores; --mix and --plot name files in those folders\n"
           "  --auto                fit RMS Window, Bleed Rejection and each track's Noise Floor to the\n"
           "                        recording first (what --set gives stays), print them, then automix\n"
           "  --suggest             fit and print the settings as --auto does, and write nothing\n"
           "  --channels LIST       with --channels-as-tracks: only these channels are microphones (such\n"
           "                        as 1-6,9); the others come through as they were, and stay out of the mix\n"
           "  --set PARAM=VALUE     set a parameter on every track, in its own units\n"
           "  --set N:PARAM=VALUE   set it on track N only (1 = the first file)\n"
         + parameterList()
         + "  --mix FILE            also write the sum of the processed tracks (.wav, .aiff or .flac)\n"
           "  --loudness LUFS       bring the mix to this integrated loudness (EBU R128), its true peak\n"
           "                        at -1 dBTP at most: -16 for stereo podcasts, -19 for mono ones,\n"
           "                        -23 for broadcast\n"
           "  --plot FILE.png       also draw each track's gain over its input level (.png or .jpg)\n"
           "  --block N             block size in samples (default 512)\n"
           "  --plugin PATH         the Mutebrook.vst3 bundle to load (default: the one beside this\n"
#if JUCE_WINDOWS
           "                        program, else the one in Common Files\\VST3)\n"
#else
           "                        program, else ~/.vst3/Mutebrook.vst3, else /usr/lib/vst3's)\n"
#endif
           "  --overwrite           replace outputs that exist already (without it they are refused)\n"
           "  --wait                where another run is writing into an output folder, wait until it\n"
           "                        has finished (without it the run is refused)\n"
           "  --report FILE.json    also write what the run did as JSON, for scripts (- for standard\n"
           "                        output, with the rest of the text on standard error)\n"
           "  --strict              exit with status 3 when the run warns (clipping, damaged input,\n"
           "                        a loudness target missed); the outputs are written all the same\n"
           "  --version             print the version\n"
           "  --                    what follows are files, even if a name starts with -\n"
           "exit status: 0 done, 1 failed, 2 a bad command line, 3 done with warnings (--strict),\n"
           "  128+N stopped by signal N (130 Ctrl-C)\n";
}

// Used by --version and by the report's version property, so the two agree.
juce::String toolVersion() { return MUTEBROOK_VERSION; }

// Stops at the first problem it meets, so a bad option before --help is reported instead of the
// help. Relative paths are resolved against cwd; absolute ones are taken as they are. No file is
// opened here: the checks concern the command line alone.
RenderOptions RenderOptions::parse (const juce::StringArray& args, const juce::File& cwd)
{
    RenderOptions options;
    juce::StringArray positional;

    // Takes the next argument whatever it looks like, so "--loudness -16" and "--report -" work.
    // Moving i on is what keeps the loop from reading the value again as an option or a file.
    auto valueOf = [&] (int& i)
    {
        if (i + 1 >= args.size())
            throw usageError (args[i] + " needs a value");
        return args[++i];
    };

    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (optionsEnded)
            positional.add (arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--set")
            options.settings.push_back (parseSetting (valueOf (i)));
        else if (arg == "--mix")
            options.mixFile = cwd.getChildFile (valueOf (i));
        else if (arg == "--plot")
            options.plotFile = cwd.getChildFile (valueOf (i));
        else if (arg == "--loudness")
        {
            const auto text = valueOf (i);
            // The plain number test comes first because getDoubleValue ignores what follows a
            // number: "-16x" would pass as -16. Both limits are included.
            if (! isPlainNumber (text.toRawUTF8()) || text.getDoubleValue() < minLoudness || text.getDoubleValue() > maxLoudness)
                throw usageError ("--loudness " + text + ": the loudness must be a number of LUFS from " + juce::String (minLoudness)
                                  + " to " + juce::String (maxLoudness));
            options.loudness = text.getDoubleValue();
        }
        else if (arg == "--plugin")
            options.plugin = cwd.getChildFile (valueOf (i));
        else if (arg == "--block")
        {
            const auto text = valueOf (i);
            options.blockSize = text.getIntValue();
            // The field is set before it is checked, which is harmless as the throw discards
            // options. At most five digits means the conversion cannot have overflowed.
            if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789") || options.blockSize < 1
                || options.blockSize > 65536)
                throw usageError ("--block " + text + ": the block size must be 1 to 65536 samples");
        }
        else if (arg == "--report")
        {
            options.reportPath = valueOf (i);
            if (options.reportPath.isEmpty())
                throw usageError ("--report needs a file name, or - for standard output");
        }
        else if (arg == "--strict")
            options.strict = true;
        else if (arg == "--wait")
            options.waitForFolders = true;
        else if (arg == "--batch")
            options.batch = true;
        else if (arg == "--overwrite")
            options.overwrite = true;
        else if (arg == "--channels-as-tracks")
            options.channelsAsTracks = true;
        else if (arg == "--channels")
            options.pickedChannels = parseChannels (valueOf (i));
        else if (arg == "--auto")
            options.fitSettings = true;
        else if (arg == "--suggest")
            options.fitSettings = options.suggestOnly = true;
        else if (arg == "--help" || arg == "-h")
            throw RenderError (usage(), 0);
        else if (arg == "--version")
            throw RenderError ("mutebrook-render " + toolVersion() + "\n", 0);
        else if (arg.startsWith ("-") && arg != "-")
            throw usageError ("unknown option " + arg);
        else
            positional.add (arg);
    }

    // A default File stands for an option that was not given. This has to wait for the end of the
    // loop, as --mix may follow --loudness.
    if (options.loudness && options.mixFile == juce::File())
        throw usageError ("--loudness sets the mix's loudness: give --mix too");

    if (options.batch)
    {
        if (positional.size() != 2)
            throw usageError ("--batch takes the folder of episodes and the folder their outputs go to\n" + usage());
        if (options.suggestOnly || options.channelsAsTracks || options.reportPath.isNotEmpty())
            throw usageError ("--batch decides --channels-as-tracks for each episode, writes a report for each, and writes: "
                              "give no --suggest, --channels-as-tracks or --report with it");
        options.inputs.add (cwd.getChildFile (positional[0]));
        options.outputFolder = cwd.getChildFile (positional[1]);
        // Leaves before the checks below, which count recordings: inputs holds just the episodes
        // folder here, so "--set 2:..." would be refused as naming a track that does not exist.
        return options;
    }

    if (options.suggestOnly)
    {
        // Nothing is written, so every name is a recording.
        if (positional.isEmpty())
            throw usageError ("give the tracks to fit settings to\n" + usage());
        if (options.mixFile != juce::File() || options.plotFile != juce::File())
            throw usageError ("--suggest writes nothing: give --auto to fit the settings and write the mix or the plot");
        for (const auto& name : positional)
            options.inputs.add (cwd.getChildFile (name));
    }
    else
    {
        if (positional.size() < 2)
            throw usageError ("give at least one track and the output folder\n" + usage());

        // The last name is the folder and the rest are recordings: "a.wav b.wav out" gives two
        // inputs and the output folder out.
        options.outputFolder = cwd.getChildFile (positional[positional.size() - 1]);
        for (int i = 0; i < positional.size() - 1; ++i)
            options.inputs.add (cwd.getChildFile (positional[i]));
    }

    if (! options.pickedChannels.empty() && ! options.channelsAsTracks)
        throw usageError ("--channels picks channels of a recorder's file: give --channels-as-tracks too");

    // Tested before the limit on tracks, so several recorder files get this message however many
    // there are.
    if (options.channelsAsTracks && options.inputs.size() != 1)
        throw usageError ("--channels-as-tracks takes one file, whose channels are the microphones");

    if (options.inputs.size() > maxTracks)
        throw usageError (juce::String (options.inputs.size()) + " tracks given: the plug-in shares at most "
                          + juce::String (maxTracks) + " instances in one process, so at most "
                          + juce::String (maxTracks) + " files can be mixed together");

    // With a recorder file the tracks are its channels, counted once it is open.
    if (! options.channelsAsTracks)
        for (const auto& s : options.settings)
            if (s.track >= options.inputs.size())
                throw usageError ("--set " + s.option + ": there is no track " + s.trackNumber);

    // Unless channelsAsTracks is set, each setting is now for all tracks or for one that exists:
    // -1 passes the signed comparison above, and an index capped in parseSetting cannot, as inputs
    // is no longer than maxTracks.
    return options;
}
}
