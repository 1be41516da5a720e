#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace velmora_host
{

// What musicians put a dynamics plug-in on, made in the host: drums, a voice, a bass line and pink noise, in stereo,
// the same for the same length and rate (each generator has its own fixed seeds).

enum class Music
{
    drums,     ///< a kick and a noise hit together every 0.5 s, from 0 s on
    speech,    ///< syllables of 150 to 250 ms with gaps of 100 to 200 ms
    bass,      ///< a sawtooth bass line, a new note every 0.5 s, from 0 s on
    loudPink,  ///< pink noise at -6 dBFS RMS
    quietPink, ///< pink noise at -40 dBFS RMS
};

constexpr Music allMusic[] = { Music::drums, Music::speech, Music::bass, Music::loudPink, Music::quietPink };

/** "drums", "speech", "bass", "pink -6", "pink -40". */
const char* musicName(Music music);

/** numSamples of the music in stereo at the rate; allocates (message thread or any thread but the audio one).

    - drums: a kick (a sine falling from 60 to 50 Hz, peaking at 0.6 and dying away over about 150 ms) and a noise
      hit (white noise peaking at 0.3, dying away over about 40 ms, its own noise on each channel), both on every
      half second, peaking at about -1.5 dBFS;
    - speech: pulse trains at 100 to 190 Hz (gliding within a syllable) through three formant resonators of one of
      five vowels, 15 ms in, 30 ms out, syllable levels 8 dB apart at most, about -16 dBFS RMS while it speaks,
      silence in the gaps; the right channel at 0.9 of the left;
    - bass: band-limited sawtooth notes (polyBLEP) between 41 and 110 Hz, plucked (falling to half over the note),
      10 ms of silence before each next note, about -15 dBFS RMS; the same on both channels;
    - pink noise: white noise through Paul Kellet's pinking filter, scaled to its RMS over the whole length, another
      seed on the right (at -6 dBFS RMS its peaks go some 6 dB over full scale, as floating-point mixes do). */
juce::AudioBuffer<float> makeMusic(Music music, int numSamples, double sampleRate);

} // namespace velmora_host
