// The browser edition's side of the format: a thin layer of C functions over
// the decoding, scanning, header and sound-reading code that the programs
// run, for pcmtools.js. Every buffer is static and of fixed size, so the
// module's memory stays the same whatever the bank's or a sound's size (the
// one allocation, the resampler's state, is made and freed for each sound
// of another rate); the page hands in the bank and sounds a block at a time
// and reads results out of these buffers.
#include "pcmweb.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bankplan.h"
#include "bankwrite.h"
#include "pcmextract.h"
#include "wavformat.h"
#include "wavread.h"

namespace {

std::uint8_t block[kScanBlockSize];               // input bytes, handed in by the page
std::array<std::uint8_t, kScanBlockSize> output;  // decoded samples, or a header
std::uint8_t samples[kScanBlockSize];             // a new sound's samples, handed in by the page

// The segments that ended in the last block scanned: where their codes begin
// in the input and how many there are. A marker and its gap take 13 bytes,
// which bounds how many can end in one block.
constexpr std::size_t kMaxEnded = kScanBlockSize / (kMarkerGapSize + 1) + 2;
double endedStart[kMaxEnded];
double endedSamples[kMaxEnded];

SegmentScan scan;
std::size_t ended = 0;  // segments that ended in the last block scanned
BankIdentity identity;  // of the bank being scanned

Replaced lastReplaced;
std::array<char, kRowSize + 1> row{};

std::array<char, kFileNameSize> fileName{};

// The sound being read: its layout, once walked, and its samples as they
// are read.
WavLayout layout;
WalkStep walked;
SoundReader reader;
SoundPiece piece;
std::array<char, kFaultTextSize> faultText{};

// The new bank being written and the one being read back. The page answers
// what the writer asks through handlers it hands with each call, which are
// on the module (bankWrite) for that call alone:
// wanted(segment), the samples of that segment's sound or -1 where it keeps
// its codes; pull(pointer, size), the current sound's next size samples
// copied to the module's memory there, false where there are none;
// replaced(segment), for the read-back, whether it was replaced.
BankWrite bankWrite;
BankCheck bankCheck;

EM_JS(double, PageWanted, (double segment), { return Module.bankWrite.wanted(segment); });
EM_JS(int, PagePull, (std::uint8_t * room, std::size_t size),
      { return Module.bankWrite.pull(room, size) ? 1 : 0; });
EM_JS(int, PageReplaced, (double segment), { return Module.bankWrite.replaced(segment) ? 1 : 0; });
EM_JS(void, PageEmit, (const std::uint8_t* bytes, std::size_t size),
      { Module.bankWrite.emit(bytes, size); });

std::uint64_t Wanted(const SegmentCount& count) {
  const double length = PageWanted(static_cast<double>(count.segment));
  return length < 0 ? kNotReplaced : static_cast<std::uint64_t>(length);
}

bool Pull(std::span<std::uint8_t> room) { return PagePull(room.data(), room.size()) != 0; }

bool WrittenEnded(const WrittenSegment& /*segment*/) { return true; }

bool EndSegment(const SegmentCount& count) {
  endedStart[ended] = static_cast<double>(count.start);
  endedSamples[ended] = static_cast<double>(count.samples);
  ++ended;
  AddToIdentity(identity, count);
  return true;
}

// CRC-32 as zip files hold it: its polynomial reflected, the highest bit
// x^0; eight tables so that a step takes eight bytes.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320U;
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t t = 1; t < tables.size(); ++t) {
    for (std::size_t n = 0; n < 256; ++n) {
      const std::uint32_t c = tables[t - 1][n];
      tables[t][n] = tables[0][c & 0xFFU] ^ (c >> 8);
    }
  }
  return tables;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

// The CRC register (uncomplemented) after eight more bytes from at.
inline std::uint32_t CrcStep(std::uint32_t c, const std::uint8_t* at) {
  const auto& t = kCrcTables;
  const std::uint32_t low = c ^ (std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                 std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24);
  return t[7][low & 0xFFU] ^ t[6][(low >> 8) & 0xFFU] ^ t[5][(low >> 16) & 0xFFU] ^
         t[4][low >> 24] ^ t[3][at[4]] ^ t[2][at[5]] ^ t[1][at[6]] ^ t[0][at[7]];
}

// a times b modulo the CRC's polynomial, both as the register holds them
// (the highest bit x^0).
constexpr std::uint32_t MultiplyModulo(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 0x80000000U; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1U) != 0 ? kCrcPolynomial ^ (b >> 1) : b >> 1;
  }
  return product;
}

// A lane of the CRC's long runs is a whole number of units, at most
// kCrcLaneUnits, so that the powers its join needs are known.
constexpr std::size_t kCrcUnit = 1024;
constexpr std::size_t kCrcLaneUnits = 64;

// kCrcLanePowers[n]: x to the power 8 * n * kCrcUnit modulo the polynomial,
// what a register is multiplied by where a lane of n units follows it.
using CrcLanePowers = std::array<std::uint32_t, kCrcLaneUnits + 1>;
constexpr CrcLanePowers MakeCrcLanePowers() {
  std::uint32_t unit = 0x00800000U;  // x^8: a byte
  for (std::size_t n = kCrcUnit; n > 1; n >>= 1) unit = MultiplyModulo(unit, unit);
  CrcLanePowers powers{};
  powers[0] = 0x80000000U;  // x^0
  for (std::size_t n = 1; n < powers.size(); ++n) powers[n] = MultiplyModulo(powers[n - 1], unit);
  return powers;
}
constexpr CrcLanePowers kCrcLanePowers = MakeCrcLanePowers();

// kCrcShifts[k]: x to the power 8 * 2^k modulo the polynomial, what a
// register is multiplied by where 2^k bytes follow it.
using CrcShifts = std::array<std::uint32_t, 64>;
constexpr CrcShifts MakeCrcShifts() {
  CrcShifts shifts{};
  shifts[0] = 0x00800000U;  // x^8: a byte
  for (std::size_t k = 1; k < shifts.size(); ++k) {
    shifts[k] = MultiplyModulo(shifts[k - 1], shifts[k - 1]);
  }
  return shifts;
}
constexpr CrcShifts kCrcShifts = MakeCrcShifts();

// The CRC of two runs one after the other, from the first's CRC and the
// second's taken alone (from 0), length bytes long: the first's register
// carried past the second's bytes, as the CRC's linearity allows.
std::uint32_t Crc32Joined(std::uint32_t crc, std::uint32_t next, std::uint64_t length) {
  for (std::size_t k = 0; length != 0; ++k, length >>= 1) {
    if ((length & 1U) != 0) crc = MultiplyModulo(kCrcShifts[k], crc);
  }
  return crc ^ next;
}

// The CRC of bytes after crc. Long runs are taken as four lanes side by
// side, each from a zero register but the first, so that the processor
// works on four at once instead of waiting on one; the registers then
// join as the CRC's linearity allows, each lane's times x to the power of
// the bits after it.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  std::uint32_t c = ~crc;
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 4 * kCrcUnit) {
    const std::size_t units = std::min(kCrcLaneUnits, left / (4 * kCrcUnit));
    const std::size_t lane = units * kCrcUnit;
    std::uint32_t c1 = 0;
    std::uint32_t c2 = 0;
    std::uint32_t c3 = 0;
    for (std::size_t i = 0; i < lane; i += 8) {
      c = CrcStep(c, at + i);
      c1 = CrcStep(c1, at + lane + i);
      c2 = CrcStep(c2, at + 2 * lane + i);
      c3 = CrcStep(c3, at + 3 * lane + i);
    }
    const std::uint32_t power = kCrcLanePowers[units];
    c = MultiplyModulo(power, MultiplyModulo(power, MultiplyModulo(power, c) ^ c1) ^ c2) ^ c3;
    at += 4 * lane;
    left -= 4 * lane;
  }
  for (; left >= 8; at += 8, left -= 8) c = CrcStep(c, at);
  for (; left > 0; ++at, --left) c = kCrcTables[0][(c ^ *at) & 0xFFU] ^ (c >> 8);
  return ~c;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* pcm_block() { return block; }
EMSCRIPTEN_KEEPALIVE std::size_t pcm_block_size() { return sizeof block; }
EMSCRIPTEN_KEEPALIVE std::uint8_t* pcm_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE double* pcm_ended_starts() { return endedStart; }
EMSCRIPTEN_KEEPALIVE double* pcm_ended_samples() { return endedSamples; }

EMSCRIPTEN_KEEPALIVE void pcm_scan_begin() {
  scan = {};
  identity = {};
}

// Scans the first length bytes of the block, which lie at offset in the
// input, as the programs' scan does. Returns how many segments ended in them.
EMSCRIPTEN_KEEPALIVE std::size_t pcm_scan(std::size_t length) {
  ended = 0;
  (void)ScanSegmentBlock(std::span<const std::uint8_t>(block, length), scan, AnyBegin, CodesOnly,
                         EndSegment);
  return ended;
}

// Called after the last block: a segment that the end of input cut off ends
// there, as in pcmextract. Returns how many segments ended (0 or 1).
EMSCRIPTEN_KEEPALIVE std::size_t pcm_scan_end() {
  ended = 0;
  (void)EndSegmentScan(scan, EndSegment);
  return ended;
}

EMSCRIPTEN_KEEPALIVE double pcm_leading_samples() {
  return static_cast<double>(scan.count.leading);
}

// After the scan of a bank of size bytes: the one identity of it that
// every front end keeps work under.
EMSCRIPTEN_KEEPALIVE const char* pcm_bank_identity(double size) {
  static std::array<char, kIdentitySize> text{};
  (void)FormatIdentity(text, identity, static_cast<std::uint64_t>(size), scan.count.leading);
  return text.data();
}

// Decodes the first length bytes of the block, which hold no end marker,
// into the output buffer.
EMSCRIPTEN_KEEPALIVE void pcm_decode(std::size_t length) {
  DecodeSamples(std::span<const std::uint8_t>(block, length), output.data());
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* pcm_samples() { return samples; }

// Writes count samples of a new sound, then silence, over the first length
// codes in the block, as pcmbank does. Returns how many samples were brought
// into range; pcm_replace_changed tells how many codes changed.
EMSCRIPTEN_KEEPALIVE double pcm_replace(std::size_t length, std::size_t count) {
  lastReplaced = ReplaceCodes(std::span<std::uint8_t>(block, length),
                              std::span<const std::uint8_t>(samples, count));
  return static_cast<double>(lastReplaced.clamped);
}

EMSCRIPTEN_KEEPALIVE double pcm_replace_changed() {
  return static_cast<double>(lastReplaced.changed);
}

// The line of pcmbank list for a segment, zero-terminated; file is 0 for a
// skipped segment.
EMSCRIPTEN_KEEPALIVE const char* pcm_list_row(double segment, double file, double offset,
                                              double count) {
  const SegmentRow described{static_cast<long long>(segment), static_cast<long long>(file),
                             static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count)};
  row[FormatRow(std::span<char, kRowSize>(row.data(), kRowSize), described, RowFormat::kCsv)] =
      '\0';
  return row.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_list_header() { return kListHeader.data(); }

// The words of a replacement, as pcmbank says them, zero-terminated.
std::array<char, kWordsSize> words{};

EMSCRIPTEN_KEEPALIVE const char* pcm_figures(double given, double silence, double clamped) {
  (void)FormatFigures(words, static_cast<std::uint64_t>(given), static_cast<std::uint64_t>(silence),
                      static_cast<std::uint64_t>(clamped));
  return words.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_resized_figures(double given, double before, double clamped) {
  (void)FormatResizedFigures(words, {.samples = static_cast<std::uint64_t>(given),
                                     .before = static_cast<std::uint64_t>(before),
                                     .clamped = static_cast<std::uint64_t>(clamped)});
  return words.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_cut_figures(double given, double cut, double clamped) {
  (void)FormatCutFigures(words, static_cast<std::uint64_t>(given), static_cast<std::uint64_t>(cut),
                         static_cast<std::uint64_t>(clamped));
  return words.data();
}

// How many samples at the end of a sound of count, cut to fit, fade out;
// and those samples, from its sample at on, faded in the samples buffer.
EMSCRIPTEN_KEEPALIVE double pcm_fade_length(double count) {
  return static_cast<double>(std::min(kFadeSamples, static_cast<std::uint64_t>(count)));
}

EMSCRIPTEN_KEEPALIVE void pcm_fade_out(std::size_t length, double at, double count) {
  FadeOut(std::span<std::uint8_t>(samples, std::min(length, sizeof samples)),
          {.at = static_cast<std::uint64_t>(at), .count = static_cast<std::uint64_t>(count)});
}

// The line of a replaced segment, as pcmbank says it: the source's name is
// the first length bytes of the block, the figures those last made above.
std::array<char, kReplacedSize> replacedLine{};

EMSCRIPTEN_KEEPALIVE const char* pcm_replaced(double segment, std::size_t length, int again) {
  (void)FormatReplaced(
      replacedLine, {.segment = static_cast<long long>(segment),
                     .from = {reinterpret_cast<const char*>(block), std::min(length, sizeof block)},
                     .figures = words.data(),
                     .again = again != 0});
  return replacedLine.data();
}

// The first count samples in the samples buffer as a bank stores them (0
// and 255 brought into range), in the output buffer.
EMSCRIPTEN_KEEPALIVE void pcm_storable(std::size_t count) {
  StorableSamples(std::span<const std::uint8_t>(samples, count), output.data());
}

EMSCRIPTEN_KEEPALIVE const char* pcm_too_long(double given, double segment, double length) {
  (void)FormatTooLong(
      words, static_cast<std::uint64_t>(given),
      {.segment = static_cast<long long>(segment), .samples = static_cast<std::uint64_t>(length)});
  return words.data();
}

// Why an empty sound cannot take the place of the bank's last segment
// where no end marker ends it, as pcmbank says it.
EMSCRIPTEN_KEEPALIVE const char* pcm_empties_last(double segment) {
  (void)FormatEmptiesLast(words, static_cast<long long>(segment));
  return words.data();
}

// What could not be done with a file (deed, as FileDeed numbers them) for
// the reason in the block's first length bytes, as pcmbank says it.
EMSCRIPTEN_KEEPALIVE const char* pcm_cannot(int deed, std::size_t length) {
  static std::array<char, kCannotSize> text{};
  (void)FormatCannot(text, static_cast<FileDeed>(deed),
                     std::string_view(reinterpret_cast<const char*>(block), length));
  return text.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_changed() {
  (void)FormatChanged(words, "the page");
  return words.data();
}

// A length in seconds as the list gives it, zero-terminated.
EMSCRIPTEN_KEEPALIVE const char* pcm_seconds(double count) {
  static std::array<char, kSecondsSize> text{};
  (void)FormatSeconds(text, static_cast<std::uint64_t>(count));
  return text.data();
}

EMSCRIPTEN_KEEPALIVE void pcm_write_begin() { bankWrite = {}; }

// Writes the new bank over the first length bytes of the block, the old
// bank's next, as pcmbank writes it. Returns 1 where it wrote over any of
// them (pcm_write_first and pcm_write_end_of_change say which), 0 where
// they stay as they were, -1 where the write stopped: a sound that could
// not be had, or that was longer than its segment.
EMSCRIPTEN_KEEPALIVE int pcm_write_block(std::size_t length) {
  if (!WriteBankBlock(bankWrite, std::span<std::uint8_t>(block, length), Wanted, Pull,
                      WrittenEnded)) {
    return -1;
  }
  return bankWrite.blockEnd > bankWrite.blockFirst ? 1 : 0;
}

// The part of the block the last pcm_write_block wrote over: [first, end).
EMSCRIPTEN_KEEPALIVE double pcm_write_first() { return static_cast<double>(bankWrite.blockFirst); }
EMSCRIPTEN_KEEPALIVE double pcm_write_end_of_change() {
  return static_cast<double>(bankWrite.blockEnd);
}

// As pcm_write_block, where the replaced segments take their sounds'
// lengths (pcmbank replace --resize): the new bank's bytes go to the page's
// emit(pointer, size) in order, slices of the block among them. Returns 0,
// or -1 where the write stopped.
void Emit(std::span<const std::uint8_t> bytes) { PageEmit(bytes.data(), bytes.size()); }

EMSCRIPTEN_KEEPALIVE int pcm_write_resized_block(std::size_t length) {
  return WriteResizedBlock(bankWrite, std::span<const std::uint8_t>(block, length), Wanted, Pull,
                           WrittenEnded, Emit)
             ? 0
             : -1;
}

EMSCRIPTEN_KEEPALIVE double pcm_write_resized_end() {
  return EndResizedWrite(bankWrite, Pull, WrittenEnded, Emit)
             ? static_cast<double>(bankWrite.replaced)
             : -1;
}

// After the last block: how many segments were replaced, or -1 where the
// write stopped.
EMSCRIPTEN_KEEPALIVE double pcm_write_end() {
  return EndBankWrite(bankWrite, WrittenEnded) ? static_cast<double>(bankWrite.replaced) : -1;
}

EMSCRIPTEN_KEEPALIVE void pcm_check_begin() { bankCheck = {}; }

// Reads the first length bytes of the block as the new bank's next.
EMSCRIPTEN_KEEPALIVE void pcm_check_block(std::size_t length) {
  CheckBankBlock(bankCheck, std::span<const std::uint8_t>(block, length),
                 [](const SegmentCount& count) {
                   return PageReplaced(static_cast<double>(count.segment)) != 0;
                 });
}

// Whether the new bank, read back to its end, is the one written.
EMSCRIPTEN_KEEPALIVE int pcm_check_end() {
  return ReadsBackAsWritten(bankCheck, bankWrite) ? 1 : 0;
}

// The file number of a segment that is written, else 0.
EMSCRIPTEN_KEEPALIVE double pcm_file_of_segment(double segment) {
  const auto number = static_cast<long long>(segment);
  return IsSkippedSegment(number) ? 0 : static_cast<double>(FileOfSegment(number));
}

EMSCRIPTEN_KEEPALIVE double pcm_segment_of_file(double number) {
  return static_cast<double>(SegmentOfFile(static_cast<long long>(number)));
}

// The file number that a name of pcmextract's stands for (in the block,
// length bytes), else 0.
EMSCRIPTEN_KEEPALIVE double pcm_parse_file_name(std::size_t length) {
  return static_cast<double>(
      ParseFileName(std::string_view(reinterpret_cast<const char*>(block), length)));
}

// The file number that a name meant as one of pcmextract's stands for, in
// any letter case, with or without its .wav (in the block, length bytes),
// else 0.
EMSCRIPTEN_KEEPALIVE double pcm_parse_file_name_loosely(std::size_t length) {
  return static_cast<double>(
      ParseFileNameLoosely(std::string_view(reinterpret_cast<const char*>(block), length)));
}

// Why no file is written for a skipped segment, with the files nearest it
// in a bank of last segments; "" for a segment that is written.
EMSCRIPTEN_KEEPALIVE const char* pcm_skipped(double segment, double last) {
  static std::array<char, kCannotSize> skipped{};
  const auto number = static_cast<long long>(segment);
  skipped[IsSkippedSegment(number)
              ? FormatSkipped(skipped, {.segment = number}, static_cast<long long>(last))
              : 0] = '\0';
  return skipped.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_file_name(double number) {
  FormatFileName(fileName, static_cast<long long>(number));
  return fileName.data();
}

// The bank's file name and the convert's, as the programs have them.
EMSCRIPTEN_KEEPALIVE const char* pcm_bank_name() { return kBankName; }
EMSCRIPTEN_KEEPALIVE const char* pcm_convert_name() { return kConvertName; }
// What every name of pcmextract's files starts and ends with.
EMSCRIPTEN_KEEPALIVE const char* pcm_file_prefix() { return kFilePrefix.data(); }
EMSCRIPTEN_KEEPALIVE const char* pcm_file_suffix() { return kFileSuffix.data(); }

// Whether the file whose first length bytes are in the block is a sound,
// to put back rather than open as a bank.
EMSCRIPTEN_KEEPALIVE int pcm_file_is_sound(std::size_t length) {
  return IsSoundKind(KnownFileKind(std::span<const std::uint8_t>(block, length))) ? 1 : 0;
}

// The words after a name the bank has no file for, its last file being
// lastFile (0: none).
EMSCRIPTEN_KEEPALIVE const char* pcm_no_such_file(double lastFile) {
  (void)FormatNoSuchFile(words, static_cast<long long>(lastFile));
  return words.data();
}

// A file not named as pcmextract names its files, then the page's remedy,
// the block's first length bytes.
EMSCRIPTEN_KEEPALIVE const char* pcm_not_named(std::size_t length) {
  (void)FormatNotNamed(words, std::string_view(reinterpret_cast<const char*>(block), length));
  return words.data();
}

// Two files for one segment, their names the block's first firstLength
// bytes and the secondLength after them.
EMSCRIPTEN_KEEPALIVE const char* pcm_named_twice(double segment, std::size_t firstLength,
                                                 std::size_t secondLength) {
  static std::array<char, kCannotSize> text{};
  const auto* names = reinterpret_cast<const char*>(block);
  (void)FormatNamedTwice(text, static_cast<long long>(segment),
                         std::string_view(names, firstLength),
                         std::string_view(names + firstLength, secondLength));
  return text.data();
}

// A file plainly of another kind, listed as a bank all the same: the
// kind's name is the block's first length bytes.
EMSCRIPTEN_KEEPALIVE const char* pcm_looks_like(std::size_t length) {
  (void)FormatLooksLike(words, std::string_view(reinterpret_cast<const char*>(block), length),
                        "listed");
  return words.data();
}

EMSCRIPTEN_KEEPALIVE const char* pcm_no_memory_to_resample() {
  static std::array<char, 64> text{};
  const std::size_t size = std::min(kNoMemoryToResample.size(), text.size() - 1);
  std::copy_n(kNoMemoryToResample.begin(), size, text.begin());
  return text.data();
}

// The numbers of the deeds pcm_cannot takes, as the core has them.
EMSCRIPTEN_KEEPALIVE int pcm_deed_read() { return static_cast<int>(FileDeed::kRead); }
EMSCRIPTEN_KEEPALIVE int pcm_deed_read_back() { return static_cast<int>(FileDeed::kReadBack); }

// What the file whose first length bytes are in the block plainly is ("a
// PNG image"), or "" where it starts as no known format does.
EMSCRIPTEN_KEEPALIVE const char* pcm_file_kind(std::size_t length) {
  static std::array<char, 64> kind{};
  const std::string_view name = KnownFileKind(std::span<const std::uint8_t>(block, length));
  const std::size_t size = std::min(name.size(), kind.size() - 1);
  std::copy_n(name.begin(), size, kind.begin());
  kind[size] = '\0';
  return kind.data();
}

// Reading a sound file: the page reads where the walk asks (pcm_wav_next,
// kWalkBytes or to the file's end) into the block and hands them in, until
// the walk is done; then the data chunk's bytes, in order, whose samples
// come out in the samples buffer.

// Begins the walk with the file's first length bytes. Returns whether it is
// done.
EMSCRIPTEN_KEEPALIVE int pcm_wav_begin(std::size_t length, double fileSize) {
  walked = BeginWav(layout, std::span<const std::uint8_t>(block, length),
                    static_cast<std::uint64_t>(fileSize));
  return walked.done ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int pcm_wav_step(std::size_t length) {
  walked = StepWav(layout, std::span<const std::uint8_t>(block, length));
  return walked.done ? 1 : 0;
}

// Whether the file starts as a WAV file (RIFF/WAVE, or RF64) at all.
EMSCRIPTEN_KEEPALIVE int pcm_wav_is_wav() {
  return walked.fault != SoundFault::kTooShort && walked.fault != SoundFault::kNotWav ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double pcm_wav_next() { return static_cast<double>(layout.next); }
EMSCRIPTEN_KEEPALIVE std::size_t pcm_walk_bytes() { return kWalkBytes; }

// Why the walked file cannot be read, as pcmbank says it, or "".
EMSCRIPTEN_KEEPALIVE const char* pcm_wav_fault() {
  (void)DescribeFault(faultText, walked.fault, layout);
  return faultText.data();
}

// For a walked sound whose data chunk runs past the file's end, what it
// claimed and what is read ("its data chunk claims ..."); else "".
EMSCRIPTEN_KEEPALIVE const char* pcm_wav_past_end() {
  (void)DescribePastEnd(faultText, layout);
  return faultText.data();
}

EMSCRIPTEN_KEEPALIVE double pcm_wav_data_offset() { return static_cast<double>(layout.dataOffset); }
EMSCRIPTEN_KEEPALIVE double pcm_wav_data_size() { return static_cast<double>(layout.dataSize); }
EMSCRIPTEN_KEEPALIVE double pcm_wav_samples() { return static_cast<double>(BankSamplesOf(layout)); }

// How many samples the walked sound gives into a segment of length samples:
// above length where it does not fit.
EMSCRIPTEN_KEEPALIVE double pcm_wav_samples_to_fit(double length) {
  return static_cast<double>(SamplesToFit(layout, static_cast<std::uint64_t>(length)));
}

// Samples the browser decoded, as floats of channels interleaved at the
// bank's rate: read as a WAV file of them would be, so that their mixing
// and 8-bit steps are the programs' own.
EMSCRIPTEN_KEEPALIVE void pcm_floats_begin(int channels, double frames) {
  layout = {};
  layout.format = BankRateFloats(static_cast<std::uint16_t>(channels));
  layout.dataSize = static_cast<std::uint64_t>(frames) * layout.format.blockAlign;
}

// Begins reading the walked sound's data for count samples (as many as it
// gives, or as SamplesToFit gives). Returns 0 where there is no
// memory for the resampler.
EMSCRIPTEN_KEEPALIVE int pcm_sound_begin(int dither, double count) {
  if (!BeginReading(reader, layout, dither != 0)) return 0;
  reader.samples = static_cast<std::uint64_t>(count);
  return 1;
}

// Takes the first length bytes of the block, the data's next (last: its
// end), and writes the samples they give to the samples buffer. Returns how
// many; pcm_sound_used tells how many bytes were taken, the rest to be
// handed in again.
EMSCRIPTEN_KEEPALIVE std::size_t pcm_sound_read(std::size_t length, int last) {
  piece = ReadSamples(reader, std::span<const std::uint8_t>(block, length), last != 0,
                      std::span<std::uint8_t>(samples, sizeof samples));
  return piece.written;
}

EMSCRIPTEN_KEEPALIVE std::size_t pcm_sound_used() { return piece.used; }

// Where the resampler failed, pcmbank's words for it ("cannot resample it
// (...)"); else "".
EMSCRIPTEN_KEEPALIVE const char* pcm_sound_failure() {
  static std::array<char, kCannotSize> text{};
  text[0] = '\0';
  if (reader.failure != nullptr)
    (void)FormatCannot(text, FileDeed::kResample, ResamplerFailure(reader));
  return text.data();
}
EMSCRIPTEN_KEEPALIVE void pcm_sound_end() { EndReading(reader); }

// The header of pcmextract's file of sampleCount samples, in the output
// buffer. Returns 0 where the sizes would not fit its fields.
EMSCRIPTEN_KEEPALIVE int pcm_extract_header(double sampleCount) {
  return PutFinishedHeader(WavHeaderTemplate, sampleCount, Trailer::kZeroByte);
}

// What a file is beside its samples: its header's length, and the zero bytes
// that follow the samples of pcmextract's files.
EMSCRIPTEN_KEEPALIVE std::size_t pcm_header_size() { return kWavHeaderSize; }
EMSCRIPTEN_KEEPALIVE int pcm_extract_trailer() { return static_cast<int>(Trailer::kZeroByte); }

// The CRC-32 of the bytes before, crc, carried on over length bytes of the
// module's memory from bytes, as a zip holds it.
EMSCRIPTEN_KEEPALIVE double pcm_crc32(double crc, const std::uint8_t* bytes, std::size_t length) {
  return Crc32(static_cast<std::uint32_t>(crc), {bytes, length});
}

// The CRC-32 of bytes after those of crc, where next is theirs alone and
// length their count: a run taken on another thread joined to the file's.
EMSCRIPTEN_KEEPALIVE double pcm_crc32_join(double crc, double next, double length) {
  return Crc32Joined(static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(next),
                     static_cast<std::uint64_t>(length));
}

}  // extern "C"

int PutFinishedHeader(const WavHeaderTable& table, double sampleCount, Trailer trailer) {
  const auto count = static_cast<std::uint64_t>(sampleCount);
  if (!WavSizesFit(count, trailer)) return 0;
  const WavHeaderBytes header = FinishedHeader(table, count, trailer);
  std::copy(header.begin(), header.end(), output.begin());
  return 1;
}
