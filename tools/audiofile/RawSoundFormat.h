#pragma once

#include "AudioFileLayout.h"

#include <sndfile.h>

namespace mutebrook::render
{
/** libsndfile's raw format for a layout's samples: the tool finds where the
    samples are itself, and libsndfile only encodes and decodes them. */
inline int rawSoundFormat (const AudioFileLayout& layout)
{
    const bool wavLike = layout.container == AudioFileLayout::Container::wav || layout.container == AudioFileLayout::Container::rf64;
    if (layout.bits == 8)
        return SF_FORMAT_RAW | (wavLike ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8); // 8-bit WAV is unsigned, AIFF signed

    const int sub = layout.isFloat     ? SF_FORMAT_FLOAT
                  : layout.bits == 16  ? SF_FORMAT_PCM_16
                  : layout.bits == 24  ? SF_FORMAT_PCM_24
                                       : SF_FORMAT_PCM_32;
    return SF_FORMAT_RAW | sub | (layout.littleEndian ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
}
}
