#include "pcmbank.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bankread.h"
#include "bankwrite.h"
#include "inputfile.h"
#include "names.h"
#include "newfile.h"
#include "outputfile.h"
#include "parallel.h"
#include "process.h"
#include "wavformat.h"
#include "wavread.h"
#include "words.h"

namespace {

// ---------------------------------------------------------------------------
// Sounds to put back

struct Sound {
  Replacement named;
  std::string path;        // where its bytes are read: its name, or a stream's copy
  InputFile copy;          // a stream's copy, held open for the run
  std::uint64_t room = 0;  // the segment's codes, as the first pass found them
  bool endsBank = false;   // the segment is the bank's last, ended by the file, not a marker
  bool inBank = false;     // the first pass found its segment
  FileState state;         // of its file, when it was first opened
  WavLayout layout;
  std::uint64_t samples = 0;  // bank samples it gives
  std::uint64_t cut = 0;      // with --trim, those cut off its end to fit
  WrittenSegment written;     // what writing it did; written.segment 0 until it was
};

// How the user named a sound: its file, or SEGMENT=FILE.
std::string NamedAs(const Replacement& named) {
  if (!named.byNumber) return named.file;
  return (named.skippedMeant ? std::string(kSkippedPrefix) : std::string()) +
         std::to_string(named.segment) + "=" + named.file;
}

// Says why a sound's file cannot be read; a coding that sox decodes comes
// with the line that converts it.
void RefuseFormat(const Sound& sound, SoundFault fault) {
  std::array<char, kFaultTextSize> what{};
  (void)DescribeFault(what, fault, sound.layout);
  const FixTarget fix = FixTargetOf(sound.named.file);
  if (fault == SoundFault::kWave64) {
    // sox takes a file's form from its name unless told.
    Complain("%s: %s; %sconvert it to a WAV file with: %s", sound.named.file.c_str(), what.data(),
             fix.before.c_str(), SoxLine(fix.file, "-t wav", "", "-t w64").c_str());
    return;
  }
  if (fault != SoundFault::kCoding || !SoxDecodes(sound.layout.format)) {
    Complain("%s: %s", sound.named.file.c_str(), what.data());
    return;
  }
  // sox decodes ADPCM's last block whole; the fact chunk tells where the
  // sound ends.
  const std::uint64_t frames = sound.layout.factFrames;
  Complain("%s: %s; %sconvert it to PCM with: %s", sound.named.file.c_str(), what.data(),
           fix.before.c_str(),
           SoxLine(fix.file, "-b 16 -e signed-integer",
                   frames > 0 ? "trim 0 " + std::to_string(frames) + "s" : "")
               .c_str());
}

// Walks the chunks of a file open on input, of size bytes; reads the
// header where the file opened, without a seek, so that a FIFO that cannot
// seek is read as far as it goes. length < 0 where a read failed.
WalkStep WalkChunks(const InputFile& input, std::uint64_t size, WavLayout& layout,
                    std::ptrdiff_t& length) {
  std::array<std::uint8_t, kWalkBytes> bytes{};
  const auto readAt = [&](std::uint64_t at) -> std::ptrdiff_t {
    if (!SeekInput(input, at)) return -1;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - std::min(at, size)));
    return ReadFully(input, std::span(bytes).first(wanted)) == static_cast<std::ptrdiff_t>(wanted)
               ? static_cast<std::ptrdiff_t>(wanted)
               : -1;
  };
  WalkStep step;
  length = ReadFully(input, std::span(bytes).first(kRiffHeaderSize));
  if (length >= 0) {
    step = BeginWav(layout, std::span(bytes).first(static_cast<std::size_t>(length)), size);
  }
  while (length >= 0 && !step.done) {
    length = readAt(layout.next);
    if (length >= 0) {
      step = StepWav(layout, std::span(bytes).first(static_cast<std::size_t>(length)));
    }
  }
  return step;
}

// Whether a walk over a stream's copy so far may end otherwise with more of
// it: what lies past the copy's end is not there yet.
bool MoreMayTell(SoundFault fault) {
  return fault == SoundFault::kTooShort || fault == SoundFault::kCutShort ||
         fault == SoundFault::kNoFormat || fault == SoundFault::kNoData ||
         fault == SoundFault::kAfterDataCut;
}

// A stream's copy grows by this much until its walk finds the data chunk.
constexpr std::uint64_t kStreamStep = std::uint64_t{64} * 1024;

void RefuseLength(const Sound& sound, std::uint64_t length, bool atLeast = false);

// Copies a stream as far as its sound is worth reading: its header first,
// checked, then (but where a longer sound is taken: resized or cut) no
// further than its segment and a few of its frames, past which it is
// refused as longer. Returns whether the sound
// can go on to be read: the copy holding the whole stream, or (for a
// segment the bank lacks, refused for that later) its header alone; why
// not is said (a stop aside).
bool CopySound(Sound& sound, InputFile& file, bool resize) {
  const char* name = sound.named.file.c_str();
  StreamCopy copy;
  if (!BeginStreamCopy(copy)) {
    if (!StopRequested()) Cannot(name, FileDeed::kRead, ErrorText());
    return false;
  }
  const InputFile view{copy.descriptor, {}, {}};
  const auto fail = [&] {
    if (!StopRequested()) Cannot(name, FileDeed::kRead, ErrorText());
    AbandonStreamCopy(copy);
    return false;
  };
  WalkStep step;
  for (std::uint64_t want = kStreamStep;; want = copy.size + kStreamStep) {
    std::ptrdiff_t length = 0;
    if (!CopyStreamTo(copy, file, want) || !SeekInput(view, 0)) return fail();
    step = WalkChunks(view, copy.size, sound.layout, length);
    if (length < 0) return fail();
    if (copy.ended || !MoreMayTell(step.fault)) break;
  }
  if (step.fault != SoundFault::kNone && !(copy.ended && MoreMayTell(step.fault))) {
    RefuseFormat(sound, step.fault);
    AbandonStreamCopy(copy);
    return false;
  }
  // The sound of a segment the bank lacks is refused for that; its stream
  // is read no further.
  if (!sound.inBank) {
    AbandonStreamCopy(copy);
    return true;
  }
  if (!copy.ended && sound.layout.haveData && !resize) {
    const WavFormat& format = sound.layout.format;
    const std::uint64_t most =
        (FramesForSamples(format, sound.room) + 3) * std::uint64_t{format.blockAlign};
    const std::uint64_t end = sound.layout.dataOffset + most;
    if (!CopyStreamTo(copy, file, end + 1)) return fail();
    if (copy.size > end && sound.layout.dataClaimed > most) {
      WavLayout read = sound.layout;
      read.dataSize = copy.size - sound.layout.dataOffset;
      sound.samples = BankSamplesOf(read);
      RefuseLength(sound, sound.room, true);
      AbandonStreamCopy(copy);
      return false;
    }
  }
  if (!CopyStreamTo(copy, file, std::numeric_limits<std::uint64_t>::max()) ||
      !EndStreamCopy(copy, file, sound.path)) {
    return fail();
  }
  return true;
}

// Reads the chunks of a sound's file: where its samples are and how they are
// stored. Says why a file cannot be used. A stream is copied as far as
// CopySound reads it.
bool ReadSound(Sound& sound, bool resize) {
  const char* name = sound.named.file.c_str();
  InputFile file;
  errno = 0;
  const bool opened =
      sound.named.file == kStandardInput ? OpenStandardInput(file) : OpenInput(file, name);
  if (!opened) {
    if (!StopRequested()) Cannot(name, FileDeed::kOpen, errno == 0 ? "a folder" : ErrorText());
    return false;
  }
  sound.path = sound.named.file;
  // Standard input is copied whatever it comes from: its name leads to no
  // file to open again.
  const bool copied = IsStream(file) || sound.named.file == kStandardInput;
  if (copied) {
    if (!CopySound(sound, file, resize)) {
      CloseInput(file);
      return false;
    }
    // A segment the bank lacks: refused for that, its stream left unread.
    if (!sound.inBank) {
      CloseInput(file);
      return true;
    }
  }
  sound.state = file.state;
  std::ptrdiff_t length = -1;
  WalkStep step;
  if (sound.state.known) step = WalkChunks(file, sound.state.size, sound.layout, length);
  if (copied) {
    sound.copy = file;
  } else {
    CloseInput(file);
  }
  if (length < 0) {
    if (!StopRequested()) Cannot(name, FileDeed::kRead, ErrorText());
    return false;
  }
  if (step.fault != SoundFault::kNone) {
    RefuseFormat(sound, step.fault);
    return false;
  }
  std::array<char, kFaultTextSize> pastEnd{};
  if (DescribePastEnd(pastEnd, sound.layout) > 0) {
    Complain("warning: %s: %s", name, pastEnd.data());
  }
  sound.samples = BankSamplesOf(sound.layout);
  return true;
}

// Says that a sound is longer than its segment of length samples, and how
// to shorten it; atLeast, where the sound (a stream's) was read no further
// than sound.samples.
void RefuseLength(const Sound& sound, std::uint64_t length, bool atLeast) {
  std::array<char, kWordsSize> why{};
  (void)FormatTooLong(why, sound.samples, {.segment = sound.named.segment, .samples = length});
  const FixTarget fix = FixTargetOf(sound.named.file);
  // sox counts the file's own samples, at its rate; where the segment is
  // shorter than one of them, the sound is taken to the bank's rate first
  // and cut there.
  const std::uint64_t frames = FramesForSamples(sound.layout.format, length);
  const std::string rate = frames == 0 ? "rate " + std::to_string(kBankRate) + " " : "";
  const std::string whyRate =
      frames == 0 ? ": one of its frames at " + Grouped(sound.layout.format.rate) +
                        " Hz is longer than the segment, so take it to 16,000 Hz as you cut it"
                  : "";
  Complain(
      "%s: %s%s; give --resize, so that the segment takes the sound's length, --trim, so that "
      "it is cut to the segment's, or %sshorten it%s, for example with: %s",
      sound.named.file.c_str(), atLeast ? "at least " : "", why.data(), fix.before.c_str(),
      whyRate.c_str(),
      SoxLine(fix.file, "", rate + "trim 0 " + std::to_string(frames == 0 ? length : frames) + "s")
          .c_str());
}

alignas(kPageSize) std::uint8_t check[kScanBlockSize];

// A sound's data read from its file and through its reader.
struct SoundStream {
  InputFile file;
  SoundReader reader;
  std::span<std::uint8_t> raw;  // room for its bytes; twice the read size
  std::size_t rawAt = 0;        // the bytes of raw not yet handed to the reader
  std::size_t rawEnd = 0;
  std::uint64_t dataLeft = 0;  // of its data chunk, not yet read into raw
};

// Why a sound could not be had.
enum class SoundTrouble { kNone, kCannotRead, kChanged, kNoMemory, kResampler, kLost, kStopped };

// Opens a sound's file where its data begins, as it was when first read.
SoundTrouble OpenStream(SoundStream& stream, const Sound& sound, bool dither, int& error) {
  errno = 0;
  if (!OpenInput(stream.file, sound.path.c_str()) ||
      !SeekInput(stream.file, sound.layout.dataOffset)) {
    error = errno;
    if (stream.file.descriptor >= 0) CloseInput(stream.file);
    return SoundTrouble::kCannotRead;
  }
  SoundTrouble trouble = SoundTrouble::kNone;
  if (!SameState(sound.state, stream.file.state)) {
    trouble = SoundTrouble::kChanged;
  } else if (!BeginReading(stream.reader, sound.layout, dither)) {
    trouble = SoundTrouble::kNoMemory;
  } else {
    stream.reader.samples = sound.samples;  // cut to its segment, where it is
  }
  if (trouble != SoundTrouble::kNone) CloseInput(stream.file);
  stream.rawAt = stream.rawEnd = 0;
  stream.dataLeft = sound.layout.dataSize;
  return trouble;
}

void CloseStream(SoundStream& stream) {
  CloseInput(stream.file);
  EndReading(stream.reader);
}

// The sound's next samples, exactly as many as room holds.
bool StreamSamples(SoundStream& stream, std::span<std::uint8_t> room) {
  std::size_t have = 0;
  const std::size_t half = stream.raw.size() / 2;
  while (have < room.size()) {
    if (stream.rawEnd - stream.rawAt < half && stream.dataLeft > 0) {
      std::memmove(stream.raw.data(), stream.raw.data() + stream.rawAt,
                   stream.rawEnd - stream.rawAt);
      stream.rawEnd -= stream.rawAt;
      stream.rawAt = 0;
      const auto more = static_cast<std::size_t>(
          std::min<std::uint64_t>(stream.dataLeft, stream.raw.size() - stream.rawEnd));
      if (ReadFully(stream.file, stream.raw.subspan(stream.rawEnd, more)) !=
          static_cast<std::ptrdiff_t>(more)) {
        return false;
      }
      stream.rawEnd += more;
      stream.dataLeft -= more;
    }
    const SoundPiece piece =
        ReadSamples(stream.reader,
                    std::span<const std::uint8_t>(stream.raw.data() + stream.rawAt,
                                                  stream.rawEnd - stream.rawAt),
                    stream.dataLeft == 0, room.subspan(have));
    if (piece.used == 0 && piece.written == 0) return false;
    stream.rawAt += piece.used;
    have += piece.written;
  }
  return true;
}

// Why a sound could not be had, and what tells it: errno for kCannotRead,
// the resampler's words for kResampler.
struct Trouble {
  SoundTrouble kind = SoundTrouble::kNone;
  int error = 0;
  const char* failure = nullptr;
};

// A sound of another rate, resampled ahead of the write on a core of its
// own: its samples, or why they could not be had.
struct Prepared {
  std::span<std::uint8_t> samples;  // in the batch's memory
  Trouble trouble;
};

// A worker's reads: small enough for the allocator to hand the same memory
// from one sound to the next, which larger blocks, taken and freed on many
// threads, do not (they left a run on 15 cores holding 1.5 GB).
constexpr std::size_t kPrepareReadSize = std::size_t{32} * 1024;

void Prepare(const Sound& sound, bool dither, Prepared& prepared) {
  std::vector<std::uint8_t> raw(2 * kPrepareReadSize);
  SoundStream stream;
  stream.raw = raw;
  Trouble& trouble = prepared.trouble;
  trouble.kind = OpenStream(stream, sound, dither, trouble.error);
  if (trouble.kind != SoundTrouble::kNone) return;
  const std::span<std::uint8_t> all = prepared.samples;
  for (std::size_t at = 0; at < all.size() && trouble.kind == SoundTrouble::kNone;
       at += kScanBlockSize) {
    if (StopRequested()) {
      trouble.kind = SoundTrouble::kStopped;
    } else if (!StreamSamples(stream, all.subspan(at, std::min(kScanBlockSize, all.size() - at)))) {
      trouble.kind = SoundTrouble::kLost;
      if (stream.reader.failure != nullptr) {
        trouble.kind = SoundTrouble::kResampler;
        trouble.failure = ResamplerFailure(stream.reader);
      }
    }
  }
  CloseStream(stream);
}

// Samples of sounds of other rates resampled at once, ahead of the write:
// enough to keep every core busy, few enough to hold.
constexpr std::uint64_t kPreparedBytes = std::uint64_t{64} << 20;

void SayTrouble(const Sound& sound, const Trouble& trouble) {
  const char* name = sound.named.file.c_str();
  if (StopRequested()) return;
  switch (trouble.kind) {
    case SoundTrouble::kCannotRead:
      Cannot(name, FileDeed::kRead, std::strerror(trouble.error));
      break;
    case SoundTrouble::kResampler:
      Cannot(name, FileDeed::kResample, trouble.failure);
      break;
    case SoundTrouble::kChanged:
      Changed(name);
      break;
    case SoundTrouble::kNoMemory:
      Complain("%s: %.*s", name, static_cast<int>(kNoMemoryToResample.size()),
               kNoMemoryToResample.data());
      break;
    case SoundTrouble::kLost:
      Complain("%s: it changed or could not be read while pcmbank read it", name);
      break;
    case SoundTrouble::kNone:
    case SoundTrouble::kStopped:
      break;
  }
}

[[nodiscard]] bool Resampled(const Sound& sound) { return sound.layout.format.rate != kBankRate; }

// The sounds of other rates, resampled on every core a batch at a time as
// the write reaches them.
struct PreparedSounds {
  PreparedSounds(const std::vector<Sound>& all, bool dithered)
      : sounds(all), dither(dithered), prepared(all.size()) {}

  const std::vector<Sound>& sounds;
  bool dither = false;
  std::vector<Prepared> prepared;
  std::vector<std::uint8_t> batchSamples;  // the samples of the batch being written
  std::size_t upTo = 0;                    // sounds before this one are prepared, if they need it
  std::vector<std::uint32_t> warmed;       // rates whose shared tables are made

  // Sound i (of another rate), prepared with those after it where it is not
  // yet.
  const Prepared& Of(std::size_t i) {
    if (i >= upTo) PrepareFrom(i);
    return prepared[i];
  }

  // Resamples the sounds of other rates from `from` on, as far as
  // kPreparedBytes of their samples (at least one sound).
  void PrepareFrom(std::size_t from) {
    std::vector<std::size_t> batch;
    std::uint64_t bytes = 0;
    std::size_t i = from;
    for (; i < sounds.size(); ++i) {
      if (!Resampled(sounds[i])) continue;
      if (!batch.empty() && bytes + sounds[i].samples > kPreparedBytes) break;
      batch.push_back(i);
      bytes += sounds[i].samples;
    }
    upTo = i;
    // One allocation for the batch, the last one's given back first.
    std::vector<std::uint8_t>().swap(batchSamples);
    batchSamples.resize(bytes);
    std::size_t at = 0;
    for (const std::size_t k : batch) {
      prepared[k].samples = std::span(batchSamples).subspan(at, sounds[k].samples);
      at += sounds[k].samples;
    }
    // Each rate's tables made before the workers start, once a run.
    std::vector<std::uint32_t> rates;
    for (const std::size_t k : batch) {
      const std::uint32_t rate = sounds[k].layout.format.rate;
      if (std::find(warmed.begin(), warmed.end(), rate) == warmed.end()) {
        warmed.push_back(rate);
        rates.push_back(rate);
      }
    }
    ShareResamplerTables(rates);
    auto work = [&](std::size_t k) { Prepare(sounds[batch[k]], dither, prepared[batch[k]]); };
    RunOnEveryCore(batch.size(), work);
  }
};

std::uint8_t raw[2 * kScanBlockSize];

// The samples of the sound whose segment is being written, one way for
// both kinds: streamed from its file as the write takes them, or those the
// workers prepared.
struct SoundSource {
  SoundSource() { stream.raw = raw; }

  SoundStream stream;                   // a sound at the bank's rate
  std::span<const std::uint8_t> ahead;  // a resampled one's samples not yet taken
  bool streamed = false;
  std::uint64_t taken = 0;  // of its samples
  std::uint64_t faded = 0;  // a sound cut to fit: its samples, whose end fades out

  Trouble Open(const Sound& sound, bool dither, PreparedSounds& prepared, std::size_t i) {
    streamed = !Resampled(sound);
    taken = 0;
    faded = sound.cut > 0 ? sound.samples : 0;
    if (streamed) {
      Trouble trouble;
      trouble.kind = OpenStream(stream, sound, dither, trouble.error);
      return trouble;
    }
    const Prepared& made = prepared.Of(i);
    ahead = made.samples;
    return made.trouble;
  }

  // Exactly as many samples as room holds.
  bool Pull(std::span<std::uint8_t> room) {
    if (streamed) {
      if (!StreamSamples(stream, room)) return false;
    } else {
      std::copy_n(ahead.begin(), room.size(), room.begin());
      ahead = ahead.subspan(room.size());
    }
    if (faded > 0) FadeOut(room, {.at = taken, .count = faded});
    taken += room.size();
    return true;
  }

  void Close() {
    if (streamed) CloseStream(stream);
    streamed = false;
    ahead = {};
  }
};

// The new bank's bytes on their way to its file, where a resized write
// hands them out in pieces of any size.
struct Written {
  int descriptor = -1;
  std::size_t used = 0;
  bool failed = false;  // a write failed, for the reason error holds
  int error = 0;
};

alignas(kPageSize) std::uint8_t pending[kScanBlockSize];

bool FlushWritten(Written& out) {
  if (!out.failed && out.used > 0 &&
      !WriteAll(out.descriptor, std::span<const std::uint8_t>(pending, out.used))) {
    out.failed = true;
    out.error = errno;
  }
  out.used = 0;
  return !out.failed;
}

// Writes bytes straight to the new file, keeping why it failed.
void WriteStraight(Written& out, std::span<const std::uint8_t> bytes) {
  if (out.failed || WriteAll(out.descriptor, bytes)) return;
  out.failed = true;
  out.error = errno;
}

void AddWritten(Written& out, std::span<const std::uint8_t> bytes) {
  if (out.failed) return;
  if (out.used + bytes.size() > sizeof pending && !FlushWritten(out)) return;
  if (bytes.size() >= sizeof pending) {
    WriteStraight(out, bytes);
    return;
  }
  std::copy(bytes.begin(), bytes.end(), pending + out.used);
  out.used += bytes.size();
}

// Writes the bank, with the sounds in place, to its new file, in one pass
// that finds each segment as it goes. The first pass (IndexBank) has found
// every segment long enough; a bank or a sound that is no longer as it was
// then fails the run. The write asks the writer for each segment's sound
// (Wanted), its samples (Pull) and says when it has ended (Ended); a
// resized write hands out the new bank's bytes (Emit).
struct BankWriter {
  BankWriter(std::vector<Sound>& all, const Edit& asked, BankWrite& state, int descriptor)
      : sounds(all), edit(asked), write(state), prepared(all, asked.dither) {
    out.descriptor = descriptor;
  }

  std::vector<Sound>& sounds;
  const Edit& edit;
  BankWrite& write;
  PreparedSounds prepared;
  SoundSource source;
  std::size_t next = 0;      // the first sound whose segment has not begun
  Sound* current = nullptr;  // the sound whose segment is being written
  bool failed = false;       // and said why
  Written out;

  std::uint64_t Wanted(const SegmentCount& count) {
    if (failed || next == sounds.size() || sounds[next].named.segment != count.segment) {
      return kNotReplaced;
    }
    const std::size_t i = next++;
    const Trouble trouble = source.Open(sounds[i], edit.dither, prepared, i);
    if (trouble.kind != SoundTrouble::kNone) {
      SayTrouble(sounds[i], trouble);
      failed = true;
      return kNotReplaced;
    }
    current = &sounds[i];
    return current->samples;
  }

  bool Pull(std::span<std::uint8_t> room) {
    // A stop is looked for at each piece, so that a resized segment's codes
    // past its old length (written with no block of the bank read) end too.
    if (StopRequested()) {
      failed = true;
      return false;
    }
    if (source.Pull(room)) return true;
    SayTrouble(*current, {.kind = SoundTrouble::kLost});
    failed = true;
    return false;
  }

  bool Ended(const WrittenSegment& segment) {
    current->written = segment;
    if (segment.samples > segment.length && !edit.resize) RefuseLength(*current, segment.length);
    source.Close();
    current = nullptr;
    return true;
  }

  void Emit(std::span<const std::uint8_t> bytes) { AddWritten(out, bytes); }

  // One block of the old bank written as the new bank's; false where the
  // write stopped.
  bool Block(std::span<std::uint8_t> bytes) {
    const auto wanted = [this](const SegmentCount& count) { return Wanted(count); };
    const auto pull = [this](std::span<std::uint8_t> room) { return Pull(room); };
    const auto ended = [this](const WrittenSegment& segment) { return Ended(segment); };
    const auto emit = [this](std::span<const std::uint8_t> piece) { Emit(piece); };
    if (edit.resize) return WriteResizedBlock(write, bytes, wanted, pull, ended, emit);
    if (!WriteBankBlock(write, bytes, wanted, pull, ended)) return false;
    WriteStraight(out, bytes);
    return true;
  }

  // After the old bank's last block: whether the whole new bank was written.
  bool End() {
    const auto pull = [this](std::span<std::uint8_t> room) { return Pull(room); };
    const auto ended = [this](const WrittenSegment& segment) { return Ended(segment); };
    const auto emit = [this](std::span<const std::uint8_t> piece) { Emit(piece); };
    return edit.resize ? EndResizedWrite(write, pull, ended, emit) && FlushWritten(out)
                       : EndBankWrite(write, ended);
  }
};

bool WriteBank(const InputFile& input, std::vector<Sound>& sounds, const Edit& edit,
               const NewFile& bank, const std::string& shown, const std::string& folder,
               BankWrite& write) {
  BankWriter writer(sounds, edit, write, bank.descriptor);
  bool finished = false;
  for (;;) {
    const std::ptrdiff_t length = ReadInput(input, BankBlock());
    if (length < 0) {
      if (!StopRequested()) Cannot(kBankName, FileDeed::kRead, ErrorText());
      break;
    }
    if (length == 0) {
      finished = writer.End();
      break;
    }
    if (!writer.Block(BankBlock().first(static_cast<std::size_t>(length))) || writer.failed ||
        StopRequested() || writer.out.failed) {
      break;
    }
  }
  if (writer.out.failed && !StopRequested()) {
    WriteFailed(shown,
                {.error = writer.out.error, .needed = input.state.size, .written = bank.descriptor},
                folder, "");
  }
  if (writer.current != nullptr) writer.source.Close();
  return finished && !writer.failed && !writer.out.failed;
}

// Reads the new bank back and checks it against what the write made of it;
// takes in every byte it read into whole, where it is given.
bool CheckBank(int descriptor, const char* written, const std::vector<Sound>& sounds,
               const BankWrite& write, StreamDigest* whole) {
  const InputFile copy{descriptor, {}, {}};
  if (!SeekInput(copy, 0)) {
    Cannot(written, FileDeed::kReadBack, ErrorText());
    return false;
  }
  std::size_t next = 0;
  const auto replaced = [&](const SegmentCount& count) {
    if (next == sounds.size() || sounds[next].named.segment != count.segment) return false;
    ++next;
    return true;
  };
  BankCheck read;
  for (;;) {
    const std::ptrdiff_t length = ReadFully(copy, check);
    if (length < 0) {
      if (!StopRequested()) Cannot(written, FileDeed::kReadBack, ErrorText());
      return false;
    }
    if (length == 0) break;
    const std::span<const std::uint8_t> bytes(check, static_cast<std::size_t>(length));
    CheckBankBlock(read, bytes, replaced);
    if (whole != nullptr) AddToDigest(*whole, bytes);
    if (StopRequested()) return false;
  }
  const bool same = ReadsBackAsWritten(read, write);
  if (!same) Complain("%s: the bank read back is not the one written", written);
  return same;
}

// What the first pass over the bank found of the sounds' segments.
struct BankIndex {
  std::size_t found = 0;   // the sounds before this one have their segments in the bank
  long long last = 0;      // the bank's last segment
  long long lastFile = 0;  // the last one that pcmextract writes to a file
};

// The first pass over the bank, as far as the last sound's segment: how
// long each sound's segment is, before any sound is read (a stream is then
// read no further than its segment needs). Ends with the bank to be read
// again from its start.
bool IndexBank(const InputFile& input, std::vector<Sound>& sounds, BankIndex& index) {
  std::size_t& next = index.found;
  // A skipped segment named by its number alone is refused with the files
  // nearest it, so the pass reaches the one after it too.
  long long reach = 0;
  for (const Sound& sound : sounds) {
    if (sound.named.byNumber && !sound.named.skippedMeant) {
      reach = std::max(reach, FirstWrittenFrom(sound.named.segment));
    }
  }
  const ScanEnd end = ScanSegments(input, [&](const SegmentCount& count) {
    index.last = count.segment;
    if (!IsSkippedSegment(count.segment)) index.lastFile = count.segment;
    for (; next < sounds.size() && sounds[next].named.segment == count.segment; ++next) {
      sounds[next].room = count.samples;
      sounds[next].endsBank = count.position == count.start + count.samples;
      sounds[next].inBank = true;
    }
    // Once every sound's segment is known, the rest of the bank need not be.
    return (next < sounds.size() || count.segment < reach) && !StopRequested();
  });
  if (StopRequested()) return false;
  if (!(end == ScanEnd::kStopped && next == sounds.size()) && !ReportScanEnd(end)) return false;
  if (!SeekInput(input, 0)) {
    Complain("%s: cannot read it again from its start (%s); pcmbank reads the bank more than once",
             kBankName, ErrorText());
    return false;
  }
  return true;
}

// Whether every sound read fits its segment, or names one the bank lacks:
// says why not, before anything is written.
bool Fit(std::vector<Sound>& sounds, const BankIndex& index, const Edit& edit) {
  const bool resize = edit.resize;
  bool fits = true;
  for (Sound& sound : sounds) {
    const std::string named = NamedAs(sound.named);
    // A sound longer or shorter than its segment by less than one of its
    // frames takes its segment's length, resized or not.
    if (sound.inBank) sound.samples = SamplesToFit(sound.layout, sound.room);
    std::array<char, kWordsSize> why{};
    if (!sound.inBank) {
      fits = false;
      if (sound.named.byNumber) {
        Complain("%s: the bank has no segment %lld; its last is segment %lld", named.c_str(),
                 sound.named.segment, index.last);
      } else {
        std::array<char, kWordsSize> none{};
        (void)FormatNoSuchFile(none, index.lastFile == 0 ? 0 : FileOfSegment(index.lastFile));
        Complain("%s: %s", named.c_str(), none.data());
      }
    } else if (sound.named.byNumber && !sound.named.skippedMeant &&
               IsSkippedSegment(sound.named.segment)) {
      // A number that may be meant as a file's: pcmextract writes no file
      // for this segment, so the user is asked to say it plainly.
      fits = false;
      std::array<char, kCannotSize> skipped{};
      (void)FormatSkipped(skipped, {.segment = sound.named.segment}, index.last);
      Complain("%s: %s; to put a sound in segment %lld itself, name it as %s%lld=%s", named.c_str(),
               skipped.data(), sound.named.segment, std::string(kSkippedPrefix).c_str(),
               sound.named.segment, sound.named.file.c_str());
    } else if (sound.samples > sound.room && edit.trim) {
      sound.cut = sound.samples - sound.room;
      sound.samples = sound.room;
    } else if (sound.samples > sound.room && !resize) {
      fits = false;
      RefuseLength(sound, sound.room);
    } else if (!WavSizesFit(sound.samples, Trailer::kZeroByte)) {
      fits = false;
      (void)FormatTooLongForWav(why, sound.samples);
      Complain("%s: %s", named.c_str(), why.data());
    } else if (sound.samples == 0 && sound.endsBank && resize) {
      fits = false;
      (void)FormatEmptiesLast(why, sound.named.segment);
      Complain("%s: %s", named.c_str(), why.data());
    }
  }
  return fits;
}

void SayReplaced(const Sound& sound, bool resize) {
  std::array<char, kWordsSize> figures{};
  const WrittenSegment& written = sound.written;
  if (sound.cut > 0) {
    (void)FormatCutFigures(figures, written.samples, sound.cut, written.clamped);
  } else if (resize) {
    (void)FormatResizedFigures(
        figures,
        {.samples = written.samples, .before = written.length, .clamped = written.clamped});
  } else {
    (void)FormatFigures(figures, written.samples, written.length - written.samples,
                        written.clamped);
  }
  // The segment's file named too, so that a number meant as a file's shows
  // at once.
  std::array<char, kReplacedSize> line{};
  (void)FormatReplaced(
      line, {.segment = sound.named.segment, .from = sound.named.file, .figures = figures.data()});
  Say((std::string(line.data()) + "\n").c_str());
}

}  // namespace

namespace {

// What a name leads to, where it is not a file: "a folder", "a FIFO", ...;
// "" for a file or no file at all.
const char* NotAFile(const std::string& name) {
  if (NamesDevice(name)) return "a device";
  std::error_code error;
  switch (std::filesystem::status(PathOf(name), error).type()) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "a device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return "";
  }
}

// The frame of the bank or backup open on input, read from its start.
bool FrameOf(const InputFile& input, BankFrame& frame) {
  if (!SeekInput(input, 0)) return false;
  for (;;) {
    const std::ptrdiff_t length = ReadInput(input, BankBlock());
    if (length < 0) return false;
    if (length == 0) {
      EndFrame(frame);
      return SeekInput(input, 0);
    }
    AddFrameBlock(frame, BankBlock().first(static_cast<std::size_t>(length)));
  }
}

// Beside a backup, what the in-place run that kept it (and each one after
// it) left as the bank: its size and digest. A bank resized since its
// backup was made differs from it just as the game's bank updated since
// would; the record tells the run's own work from anything else.
struct LeftBank {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
};

std::string RecordOf(const std::string& backup) { return backup + ".pcmbank"; }

constexpr std::string_view kRecordHead = "pcmbank: the bank that in-place runs left";

bool ReadRecord(const std::string& backup, LeftBank& left) {
  InputFile record;
  if (!OpenInput(record, RecordOf(backup).c_str())) return false;
  std::array<std::uint8_t, 256> bytes{};
  const std::ptrdiff_t length = ReadFully(record, bytes);
  CloseInput(record);
  if (length <= 0) return false;
  const std::string text(bytes.begin(), bytes.begin() + length);
  unsigned long long size = 0;
  unsigned long long digest = 0;
  const std::string format = std::string(kRecordHead) + "\nsize %llu\ndigest %16llx\n";
  if (!text.starts_with(kRecordHead) ||
      std::sscanf(text.c_str(), format.c_str(), &size, &digest) != 2) {
    return false;
  }
  left = {size, digest};
  return true;
}

// Keeps the record of the bank a run left; says where it could not.
void KeepRecord(const std::string& backup, const LeftBank& left) {
  std::array<char, 128> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%s\nsize %llu\ndigest %016llx\n", std::string(kRecordHead).c_str(),
      static_cast<unsigned long long>(left.size), static_cast<unsigned long long>(left.digest));
  const std::string name = RecordOf(backup);
  // Another run may be reading the record: on Windows a file open there
  // cannot be replaced until it is closed, a moment later.
#ifdef _WIN32
  constexpr int kTries = 20;
#else
  constexpr int kTries = 1;
#endif
  for (int tries = 0; tries < kTries && !StopRequested(); ++tries) {
    NewFile file;
    if (CreateNewFile(file, name) &&
        WriteAll(file.descriptor, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            static_cast<std::size_t>(length))) &&
        PutInPlace(file)) {
      return;
    }
    const int error = errno;
    if (file.descriptor >= 0) AbandonNewFile(file);
    errno = error;
    if (error != EACCES && error != EPERM) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (StopRequested()) return;
  Complain(
      "warning: %s: cannot keep the record of the bank this run left (%s), which tells a later "
      "in-place run that %s is this bank's; such a run keeps it only where every segment keeps "
      "its length",
      name.c_str(), ErrorText(), backup.c_str());
}

// Whether the backup's name is free, or holds a backup of this very bank,
// which stays: the same frame, and either every segment as long (the bank
// was edited since, no more) or the bank as the run that kept the backup
// (or a later one) left it, as its record says; says why not, and how to
// go on, where it holds anything else.
bool BackupUsable(const InputFile& bank, const std::string& backup, bool& there) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(PathOf(backup), error);
  there = status.type() != std::filesystem::file_type::not_found;
  if (!there) return true;
  const char* what = status.type() == std::filesystem::file_type::symlink   ? "a symlink"
                     : status.type() != std::filesystem::file_type::regular ? NotAFile(backup)
                                                                            : "";
  std::string why;
  if (*what != '\0') {
    why = std::string(what) + ", not a copy of the bank";
  } else {
    InputFile kept;
    BankFrame keptFrame;
    BankFrame bankFrame;
    if (!OpenInput(kept, backup.c_str())) {
      why = std::string("cannot open it (") + ErrorText() + ")";
    } else if (!FrameOf(kept, keptFrame) || !FrameOf(bank, bankFrame)) {
      why = std::string("cannot read it (") + ErrorText() + ")";
    } else if (LeftBank left; !SameSegments(keptFrame, bankFrame) &&
                              !(SameFrame(keptFrame, bankFrame) && ReadRecord(backup, left) &&
                                left.size == bankFrame.whole.length &&
                                left.digest == DigestValue(bankFrame.whole))) {
      why = "it holds another bank than " + std::string(kBankName) +
            " (not the same leading run, markers, gaps and segment lengths, nor the bank an "
            "in-place run left: another bank, or the game's bank updated since)";
    }
    if (kept.descriptor >= 0) CloseInput(kept);
    if (StopRequested()) return false;
  }
  if (why.empty()) return true;
  Complain(
      "%s: %s; it is kept as it is, so move it away, or name another backup with --backup "
      "NAME; nothing written",
      backup.c_str(), why.c_str());
  return false;
}

}  // namespace

namespace {

// Sorts the replacements by segment; false, said, where one is named twice.
bool NamedOnce(std::vector<Replacement>& replacements) {
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.segment < b.segment; });
  for (std::size_t i = 1; i < replacements.size(); ++i) {
    if (replacements[i].segment == replacements[i - 1].segment) {
      std::array<char, kCannotSize> twice{};
      (void)FormatNamedTwice(twice, replacements[i].segment, NamedAs(replacements[i - 1]),
                             NamedAs(replacements[i]));
      Complain("%s; nothing written", twice.data());
      return false;
    }
  }
  return true;
}

// One replace run, stage by stage: the bank opened and the destination
// checked; the sounds read and the bank indexed; the new bank written and
// read back; then put in place and said. Each stage says why it failed.
struct ReplaceRun {
  ReplaceRun(const Destination& where, const Edit& asked)
      : destination(where), edit(asked), output(where.output.c_str()), inPlace(where.inPlace) {}

  const Destination& destination;
  const Edit& edit;
  const char* output;
  bool inPlace;
  InputFile input;
  FileState bank;            // the bank as read: it must stay so until the new one is read back
  std::string target;        // where the new bank goes, through a symlink
  FileState there;           // and what is there now
  std::string backup;        // in place: where the old bank is kept
  bool backupThere = false;  // an earlier run's backup of this bank
  std::vector<Sound> sounds;
  NewFile file;
  std::string shown;  // what the new bank is called in messages until it has its name
  BankWrite write;
  StreamDigest readBack;     // in place: of the new bank, as it read back
  std::uintmax_t links = 1;  // the bank's names, in place

  // The bank watched: it must be as it is now until the new bank has been
  // read back.
  bool Open() {
    if (!OpenBank(input)) return false;
    // In place, the bank is the locked file that still has the bank's name:
    // a run that ended between this one's opening and locking has put its
    // own bank in the name, which is the one to read, as if this run had
    // begun after it.
    for (int tries = 1; inPlace; ++tries) {
      const bool locked = LockInput(input) || errno != EWOULDBLOCK;
      const FileState named = StateOfName(kBankName);
      if (locked && (!named.known || SameFile(named.id, input.id))) break;
      if (!locked || tries == 3) {
        Complain("another pcmbank run is replacing %s; wait until it has ended", kBankName);
        return false;
      }
      CloseInput(input);
      if (!OpenBank(input)) return false;
    }
    bank = input.state;
    // Where the new bank goes, through a symlink, and what is there now: it
    // may be no file that this run reads, and no folder, device, FIFO or
    // socket.
    target = WrittenThrough(output);
    there = StateOfName(target.c_str());
    if (const char* what = NotAFile(target); *what != '\0') {
      const std::string folderHint =
          std::string(what) == "a folder" ? ", such as " + target + "/" + kNewBankName : "";
      Complain("%s: %s, not a file; name a file for the new bank%s; nothing written", output, what,
               folderHint.c_str());
      return false;
    }
    if (!inPlace && there.known && SameFile(there.id, input.id)) {
      Complain(
          "%s: that is the bank itself, which is never written but with --in-place; name "
          "another with --output",
          output);
      return false;
    }
    // In place: the bank must be the user's to write, and the backup's name
    // free or a backup of this bank; a symlinked bank's backup goes beside the
    // file it leads to.
    backup = destination.backup.empty()
                 ? (FolderOf(target) == "." ? std::string(kBackupName)
                                            : FolderOf(target) + "/" + kBackupName)
                 : destination.backup;
    if (!inPlace) return true;
    if (!MayReplace(target)) {
      Complain("%s: the bank is read-only; make it writable first (%s%s); nothing written",
               kBankName, kMakeWritable, Quoted(target).c_str());
      return false;
    }
    // The backup is never the bank: the same name, or the bank's own entry
    // by another path (through a folder's link, in another letter case
    // where the file system ignores it), as the system resolves the name.
    // A symlink is refused as one below.
    const auto where = [](const std::string& name) {
      std::error_code error;
      return std::filesystem::absolute(PathOf(name), error).lexically_normal();
    };
    // A name that leads to the bank's file is its own entry where the file
    // has no other name, or where it is in the same folder under the same
    // name; a hard link under another name keeps the old bank when the new
    // one takes the bank's name, as a backup should.
    std::error_code linkError;
    const bool symlink = std::filesystem::is_symlink(PathOf(backup), linkError);
    const FileState kept = StateOfName(backup.c_str());
    const auto nameOf = [](const std::string& name) {
      std::string last = NameOf(PathOf(name).filename());
#ifdef _WIN32
      for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
      return last;
    };
    // Both by name, as they are now: another run's swap may have put a new
    // bank in the name meanwhile, which that run's check of the bank tells.
    const FileState named = StateOfName(target.c_str());
    const FileState keptFolder = StateOfName(FolderOf(backup).c_str());
    const FileState bankFolder = StateOfName(FolderOf(target).c_str());
    const bool sameEntry =
        kept.known && named.known && SameFile(kept.id, named.id) &&
        (HardLinksOf(backup) == 1 || (keptFolder.known && SameFile(keptFolder.id, bankFolder.id) &&
                                      nameOf(backup) == nameOf(target)));
    if (where(backup) == where(target) || (!symlink && sameEntry)) {
      Complain(
          "%s: that is the bank itself; name another backup with --backup NAME; nothing "
          "written",
          backup.c_str());
      return false;
    }
    if (!BackupUsable(input, backup, backupThere)) return false;
    return true;
  }

  // A stream (a pipe, standard input) can be read once: two names of one
  // are refused before either is read. Told by what the names lead to,
  // which asks nothing of a FIFO's writer.
  bool OneReadEach() const {
    std::vector<std::pair<FileId, const Sound*>> streams;
    const Sound* standardInput = nullptr;
    const auto twice = [](const Sound& earlier, const Sound& later) {
      Complain(
          "%s and %s name one stream, which can be read only once; save it to a file first "
          "(%s) and name that; nothing written",
          NamedAs(earlier.named).c_str(), NamedAs(later.named).c_str(), kSavedSound);
      return false;
    };
    for (const Sound& sound : sounds) {
      FileState state;
      if (sound.named.file == kStandardInput) {
        // Named so, it is one stream whatever the system tells of it.
        if (standardInput != nullptr) return twice(*standardInput, sound);
        standardInput = &sound;
        state = StateOf(0);
      } else {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(PathOf(sound.named.file), error);
        if (error || status.type() == std::filesystem::file_type::regular) continue;
        state = StateOfName(sound.named.file.c_str());
      }
      for (const auto& [id, earlier] : streams) {
        if (SameFile(id, state.id)) return twice(*earlier, sound);
      }
      streams.emplace_back(state.id, &sound);
    }
    return true;
  }

  bool ReadSounds(const std::vector<Replacement>& replacements) {
    sounds.resize(replacements.size());
    for (std::size_t i = 0; i < replacements.size(); ++i) sounds[i].named = replacements[i];
    BankIndex index;
    if (!IndexBank(input, sounds, index)) {
      if (!StopRequested()) Complain("nothing written");
      return false;
    }
    if (!OneReadEach()) return false;
    bool usable = true;
    for (Sound& sound : sounds) {
      usable = ReadSound(sound, edit.resize || edit.trim) && usable;
      if (StopRequested()) return false;
      if (usable && there.known && SameFile(there.id, sound.state.id)) {
        Complain("%s: that is %s, a sound to put back; name another with --output", output,
                 sound.named.file.c_str());
        usable = false;
      }
    }
    if (!usable || !Fit(sounds, index, edit)) {
      if (!StopRequested()) Complain("nothing written");
      return false;
    }
    return true;
  }

  // The new bank written where nobody sees it, read back and checked.
  bool Write() {
    for (const std::string& name : {target, backup}) {
      if (name == backup && !inPlace) continue;
      for (const std::string& left : RemoveLeftTemporaries(name)) {
        Say(("Removed " + left + ", left by a run that did not end\n").c_str());
      }
    }
    if (!CreateNewFile(file, target)) {
      if (!StopRequested()) {
        const std::string folder = FolderOf(target);
        Complain("cannot create the new bank in %s (%s); nothing written",
                 folder == "." ? "the current folder" : folder.c_str(), ErrorText());
      }
      return false;
    }
    std::string what;
    if (inPlace && !TakeMetadata(file, input.descriptor, what)) {
      Complain(
          "%s: cannot give the new bank the bank's %s (%s); run as the bank's owner, or "
          "replace a copy of it; nothing written",
          kBankName, what.c_str(), ErrorText());
      AbandonNewFile(file);
      return false;
    }
    shown = inPlace ? std::string("the new bank for ") + kBankName : output;
    bool written =
        WriteBank(input, sounds, edit, file, shown, FolderOf(target), write) &&
        write.replaced == sounds.size() &&
        CheckBank(file.descriptor, shown.c_str(), sounds, write, inPlace ? &readBack : nullptr);
    // A bank or sound that changed says so, whatever else that made fail.
    if (!StopRequested() && !Unchanged(bank, input.descriptor, kBankName)) {
      Changed(kBankName);
      written = false;
    }
    for (const Sound& sound : sounds) {
      if (written && !SameState(sound.state, StateOfName(sound.path.c_str()))) {
        Changed(sound.named.file.c_str());
        written = false;
      }
    }
    if (!written || StopRequested()) {
      AbandonNewFile(file);
      if (!StopRequested()) Complain("nothing written");
      return false;
    }
    return true;
  }

  // How many sounds changed nothing in their segments.
  [[nodiscard]] std::uint64_t ChangedNothing() const {
    std::uint64_t unchanged = 0;
    for (const Sound& sound : sounds) unchanged += sound.written.changed == 0 ? 1 : 0;
    return unchanged;
  }

  // In place, where no sound changes anything: the bank stays the very
  // file it was.
  bool LeaveAsItWas(std::string& done) {
    AbandonNewFile(file);
    CloseInput(input);
    std::array<char, kWordsSize> said{};
    (void)FormatUnchanged(said, ChangedNothing());
    Say((std::string(said.data()) + "\n").c_str());
    Say("Nothing replaced: ",
        (std::string(kBankName) + " is as it was, and no backup was made").c_str());
    done = std::string(kBankName) + " is as it was";
    return true;
  }

  // The new bank given its name: in place, after the old one is kept.
  bool Place() {
    if (!inPlace) {
      CloseInput(input);
      if (PutInPlace(file)) return true;
      if (!StopRequested()) {
        Complain("%s: cannot put the new bank in place (%s); nothing written", output, ErrorText());
      }
      return false;
    }
    links = HardLinksOf(target);
    SwapFault fault = SwapFault::kNone;
    const bool placed =
        SwapInPlace(file, {.bank = &input, .backup = backup, .backupThere = backupThere}, fault);
    // Why it failed, taken before anything else can change it.
    const int error = errno;
    if (input.descriptor >= 0) CloseInput(input);
    if (!placed && !StopRequested()) SayNotSwapped(fault, error);
    if (placed) KeepRecord(backup, {readBack.length, DigestValue(readBack)});
    return placed;
  }

  // Why the new bank is not the bank (error: the errno the swap left), and
  // what is left.
  void SayNotSwapped(SwapFault fault, int error) const {
    const std::string asItWas = std::string(kBankName) + " is as it was; nothing written";
    const bool made = !backupThere && fault != SwapFault::kFlush && fault != SwapFault::kBackup;
    const std::string kept =
        made ? "; " + backup + " was made, and holds the bank this run read" : "";
    switch (fault) {
      case SwapFault::kBackup:
        if (error == EEXIST) {
          Complain("%s: a file of that name came while pcmbank ran; %s", backup.c_str(),
                   asItWas.c_str());
        } else {
          Complain("%s: cannot make the backup (%s); %s", backup.c_str(), ErrorText(error),
                   asItWas.c_str());
        }
        break;
      case SwapFault::kChanged:
        Complain(
            "%s: changed while pcmbank replaced it (another program wrote it or put "
            "another file in its place), and holds what that left; the new bank was not "
            "put in place%s",
            kBankName, kept.c_str());
        break;
      case SwapFault::kFlush:
        WriteFailed(shown, {.error = error, .needed = bank.size}, FolderOf(target),
                    asItWas.c_str());
        break;
      case SwapFault::kName:
      case SwapFault::kNone:
        Complain("%s: cannot put the new bank in place (%s); %s is as it was%s", output,
                 ErrorText(error), kBankName, kept.c_str());
        break;
    }
  }

  void Report(std::string& done) {
    const std::uint64_t unchanged = ChangedNothing();
    for (const Sound& sound : sounds) {
      if (sound.written.changed != 0) SayReplaced(sound, edit.resize);
    }
    if (unchanged > 0) {
      std::array<char, kWordsSize> said{};
      (void)FormatUnchanged(said, unchanged);
      Say((std::string(said.data()) + "\n").c_str());
    }
    std::array<char, kWordsSize> moved{};
    if (edit.resize && FormatMoved(moved, {.before = write.taken,
                                           .after = write.emitted,
                                           .moved = write.moved,
                                           .segments = write.scan.count.segment}) > 0) {
      const std::string old = inPlace ? backup : std::string(kBankName);
      std::string line = std::string(moved.data());
      line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
      if (write.moved != 0 && write.moved <= write.scan.count.segment) {
        line += ": a game that finds its sounds by offset may not play them";
      }
      Say((line + "; the old bank is " + old + "\n").c_str());
    }
    done = "the new bank " + std::string(output) + " stays, whole and checked";
    if (inPlace) {
      const bool plain = target == kBankName && backup == kBackupName;
      const std::string undo =
          plain ? ""
                : "; to go back: " + std::string(kMove) + Quoted(backup) + " " + Quoted(target);
      if (backupThere) {
        Say(("Kept " + backup + " as it was: a copy of this bank from an earlier in-place run" +
             undo + "\n")
                .c_str());
      } else {
        Say(("Kept the old bank as " + backup + undo + "\n").c_str());
      }
      if (links > 1) {
        Say((std::string(kBankName) + " had other names for the same file (" +
             std::to_string(links - 1) + " hard links): its other names keep the old bank\n")
                .c_str());
      }
      done += ", and the old one is " + backup;
    }
    Say("Wrote ", output);
    if (inPlace) return;
    // What the user does next: nothing where the bank is the same, else
    // put it where the game reads it.
    if (unchanged == sounds.size()) {
      Say((std::string(output) + " is " + kBankName +
           " byte for byte: no sound differs from its segment's, and there is nothing to put "
           "back\n")
              .c_str());
    } else {
      Say(("Next: put " + std::string(output) + " in the game's folder as " + kBankName +
           ", keeping the old one, or run pcmbank replace --in-place, which does both\n")
              .c_str());
    }
  }

  bool Fail() {
    if (input.descriptor >= 0) CloseInput(input);
    return false;
  }
};

}  // namespace

bool ReplaceSegments(std::vector<Replacement> replacements, const Destination& destination,
                     const Edit& edit, std::string& done) {
  if (!NamedOnce(replacements)) return false;
  ReplaceRun run(destination, edit);
  if (!run.Open() || !run.ReadSounds(replacements) || !run.Write()) return run.Fail();
  if (run.inPlace && run.ChangedNothing() == run.sounds.size()) return run.LeaveAsItWas(done);
  if (!run.Place()) return false;
  run.Report(done);
  return true;
}
