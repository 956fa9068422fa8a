// Reading a sound that is to go back into a bank, whatever editor wrote it:
// a RIFF/WAVE file of integer PCM (8, 16, 24 or 32 bits) or floating point
// (32 or 64 bits), plain or extensible, of any number of channels and any
// rate. Its channels are mixed to one (their mean), a rate other than the
// bank's is brought to it by the resampler, and each sample is taken to the
// nearest 8-bit step, so that a file that holds exact 8-bit steps (one of
// pcmextract's, re-saved at any depth, as float, or with identical
// channels) gives back its samples exactly.
//
// Nothing here reads a file: the caller walks the file by reading where the
// walk asks (WavLayout), then hands in the data chunk's bytes in order
// (SoundReader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct soxr;

inline constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
inline constexpr std::size_t kChunkHeaderSize = 8;  // id, size
inline constexpr std::uint32_t kBankRate = 16000;

struct WavFormat {
  std::uint16_t tag = 0;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::uint16_t subformat = 0;  // an extensible format's coding, as a tag; 0 if unknown
};

// The format of 32-bit floats in `channels` at the bank's rate: what a
// front end hands in when the samples were decoded by something else.
[[nodiscard]] WavFormat BankRateFloats(std::uint16_t channels);

// Reads a format chunk's body; false where it is too short to be one.
[[nodiscard]] bool ReadFormat(std::span<const std::uint8_t> body, WavFormat& format);

// Why a file cannot be read as a sound.
enum class SoundFault {
  kNone,
  kTooShort,       // shorter than a RIFF header
  kNotWav,         // no RIFF/WAVE header
  kWave64,         // Sony's Wave64, a WAV file's form of 64-bit sizes
  kFormatCut,      // a format chunk too short to be one
  kNoFormat,       // no format chunk
  kNoData,         // no data chunk
  kCutShort,       // a chunk before the data that runs past the file's end
  kTwoData,        // two data chunks: which is the sound?
  kTwoFormats,     // two format chunks that differ: which holds?
  kEmptyThenMore,  // an empty data chunk, then bytes that tile no chunks
  kAfterDataCut,   // a chunk after the data that claims more than the file holds
  kNoDs64,         // RF64 whose data size is in no ds64 chunk ahead of the data
  kCoding,         // neither integer PCM nor floating point: A-law, ADPCM, ...
  kDepth,          // a sample size this reader does not take
  kNoChannels,
  kRate,  // a rate the resampler cannot bring to the bank's
};

// Whether sox decodes a coding this reader does not (A-law, µ-law, ADPCM),
// so that the programs may say how to convert it.
[[nodiscard]] bool SoxDecodes(const WavFormat& format);

// What is judged of a format alone.
[[nodiscard]] SoundFault JudgeFormat(const WavFormat& format);

// The walk over a file's chunks. Begin it with the file's size and first
// bytes, then read kWalkBytes (or as many as the file has) at `next` and
// hand them to StepWav until it says done.
inline constexpr std::size_t kWalkBytes = kChunkHeaderSize + 64;

struct WavLayout {
  std::uint64_t fileSize = 0;
  std::uint64_t next = 0;  // where the walk reads next
  WavFormat format;
  bool haveFormat = false;
  bool haveData = false;
  bool rf64 = false;  // an RF64 (or BW64) file, its sizes in a ds64 chunk
  bool haveDs64 = false;
  std::uint64_t rf64DataSize = 0;  // its ds64 chunk's size of the data
  bool padded = false;             // `next` is the pad byte of an odd chunk, the header after it
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;     // read to the file's end where it claims more
  std::uint64_t dataClaimed = 0;  // what its data chunk claims
  bool pastEnd = false;           // claiming more than the file holds (or 0xFFFFFFFF, as a
                                  // stream is written, its size unknown): read to the end
  std::uint64_t factFrames = 0;   // a fact chunk's count of frames (of ADPCM, say), or 0
  std::uint32_t cutId = 0;        // for kCutShort and kAfterDataCut: the chunk, and what it claims
  std::uint64_t cutClaimed = 0;
  std::uint64_t cutAt = 0;  // where its body begins
};

struct WalkStep {
  bool done = false;
  SoundFault fault = SoundFault::kNone;  // once done: why the file cannot be read, if it cannot
};

[[nodiscard]] WalkStep BeginWav(WavLayout& layout, std::span<const std::uint8_t> start,
                                std::uint64_t fileSize);
[[nodiscard]] WalkStep StepWav(WavLayout& layout, std::span<const std::uint8_t> bytes);

// What is wrong with a file, as the programs say it after its name and a
// colon ("24-bit floating-point samples", "a WAV file cut short: its LIST
// chunk claims 9,000 bytes, and the file holds 400 after its start"),
// zero-terminated. Returns its length.
inline constexpr std::size_t kFaultTextSize = 200;
std::size_t DescribeFault(std::span<char, kFaultTextSize> text, SoundFault fault,
                          const WavLayout& layout);

// For a usable layout whose data chunk runs past the file's end: what it
// claimed and what was read ("its data chunk claims 4,294,967,295 bytes
// (a stream's unknown size), and the file holds 88,200 after its start:
// read to the file's end"); empty where it does not.
std::size_t DescribePastEnd(std::span<char, kFaultTextSize> text, const WavLayout& layout);

// Turning a sound's data chunk into the bank's samples.
struct SoundReader {
  WavFormat format;
  std::uint64_t samples = 0;  // bank samples they give
  std::uint64_t given = 0;    // of those, so far
  bool dither = false;
  std::uint64_t noise = 0;  // the dither's generator
  soxr* resampler = nullptr;
  std::uint64_t tailLeft = 0;     // frames of silence still to follow the last one
  const char* failure = nullptr;  // the resampler's error, once it gave one
};

// The resampler's own words for a reader's failure ("" where it has none).
[[nodiscard]] const char* ResamplerFailure(const SoundReader& reader);

// How many bank samples a sound of a usable layout gives: one a frame at
// the bank's rate, else frames * 16,000 / rate, rounded to the nearest (a
// half up), as many as the resampler gives and as editors count them, so
// that a sound taken to another rate and back has its length again.
[[nodiscard]] std::uint64_t BankSamplesOf(const WavLayout& layout);

// The most frames of a file of this format that give no more than `samples`
// bank samples: where a sound too long for its segment is to be cut.
[[nodiscard]] std::uint64_t FramesForSamples(const WavFormat& format, std::uint64_t samples);

// How many bank samples a sound gives into a segment of `length`: the
// segment's length where the sound's is within one of its own frames of it
// (a rate below the bank's, where a frame spans more than one sample: a
// sound taken to 11,025 or 8,000 Hz and back comes back up to half a frame
// shorter or longer, rounded), else all of them. Above the length, the
// sound does not fit.
[[nodiscard]] std::uint64_t SamplesToFit(const WavLayout& layout, std::uint64_t length);

// Begins reading a usable layout's data. With dither, a sample that falls
// between two 8-bit steps has triangular noise of two steps' width added
// before it is rounded, from a generator that starts the same for every
// sound, so that the same file gives the same bytes on every run; a sample
// on a step is kept. Gives BankSamplesOf(layout) samples; the caller may
// set `samples` to what SamplesToFit gives, to cut the sound short or to
// take a sample more from its last frame's ring. Returns false where the resampler
// cannot be had (no memory); EndReading frees it.
[[nodiscard]] bool BeginReading(SoundReader& reader, const WavLayout& layout, bool dither);
void EndReading(SoundReader& reader);

// Sets up what every resampler shares (its FFT tables, made on first use
// and grown for the sizes each rate's filter takes), so that resamplers on
// many threads at once find them made: called on one thread, with every
// rate they will take, before they start.
void ShareResamplerTables(std::span<const std::uint32_t> rates);

// Takes the data chunk's bytes in order, whole frames (last: these end the
// chunk; a partial frame at its end is left out), and writes the bank
// samples they give to out. Takes as much as out has room for: tells how
// many bytes it used, the rest to be handed in again, and how many samples
// it wrote. Once `given` reaches `samples`, the sound is read. Where the
// resampler fails, `failure` says so and nothing more is taken.
struct SoundPiece {
  std::size_t used = 0;
  std::size_t written = 0;
};
[[nodiscard]] SoundPiece ReadSamples(SoundReader& reader, std::span<const std::uint8_t> bytes,
                                     bool last, std::span<std::uint8_t> out);
