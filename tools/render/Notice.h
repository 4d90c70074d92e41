#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace mutebrook::render
{
/** Something a run tells the user beyond its figures: the sentence, and a
    code that stays the same from version to version, for scripts that read
    the report. A note is worth knowing; a warning asks for a listen (and
    fails a run given --strict). */
struct Notice
{
    const char* code;
    juce::String text;
};

using Notices = std::vector<Notice>;

/** The codes, each with what it says. */
namespace NoticeCode
{
// notes
constexpr const char* inputLength = "input-length";                // a header that gives no size, or more than the file holds
constexpr const char* inputPadded = "input-padded";                // shorter files padded with silence to the longest
constexpr const char* inputAligned = "input-aligned";              // files placed by their Broadcast Wave time references
constexpr const char* leftoverRemoved = "leftover-removed";        // unfinished files of a killed run removed
constexpr const char* leftoverRestored = "leftover-restored";      // a file a killed run had moved aside put back
constexpr const char* leftoverKept = "leftover-kept";              // a file a killed run had moved aside, whose name is taken
constexpr const char* fitTooLittleTalk = "fit-too-little-talk";    // --auto: the settings stay as given
constexpr const char* fitKeptGiven = "fit-kept-given";             // --auto: nothing tried beats the settings as given
constexpr const char* fitPreset = "fit-preset";                    // --auto: the factory preset is taken
constexpr const char* fitBleedNotSurelyDeeper = "fit-bleed-not-surely-deeper"; // --auto: the bleed not surely cut deeper than as given
constexpr const char* fitQuietTalker = "fit-quiet-talker";         // --auto: a talker who never clearly leads
constexpr const char* fitInseparable = "fit-inseparable";          // --auto: bleed as loud as the talk on a track
constexpr const char* fitNoTalkerFound = "fit-no-talker-found";    // --auto: a track where no talker of its own is found
// warnings
constexpr const char* inputDamaged = "input-damaged";              // damaged or missing sound, read as silence
constexpr const char* inputNotANumber = "input-not-a-number";      // NaN or infinite samples, written as silence
constexpr const char* outputClipped = "output-clipped";            // samples clipped at full scale in an integer file
constexpr const char* outputOverFullScale = "output-over-full-scale"; // a float file's peak over full scale
constexpr const char* loudnessTargetMissed = "loudness-target-missed"; // --loudness held by the true-peak ceiling

inline constexpr const char* all[] = { inputLength, inputPadded, inputAligned, leftoverRemoved, leftoverRestored, leftoverKept, fitTooLittleTalk,
                                       fitKeptGiven, fitPreset, fitBleedNotSurelyDeeper, fitQuietTalker, fitInseparable, fitNoTalkerFound,
                                       inputDamaged, inputNotANumber, outputClipped, outputOverFullScale, loudnessTargetMissed };
}
}
