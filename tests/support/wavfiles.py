"""WAV files as the tests make and read them: one builder for every kind
a sound editor writes, the exact files the programs write, and the samples
read back."""

import struct


def le32(value):
    return struct.pack("<I", value)


def as_written(samples, riff, data, trailer=b""):
    """A file as pcmextract and pcmconvert write it (8-bit, 16 kHz, one
    channel, a 44-byte header), with its two size fields given."""
    return (b"RIFF" + le32(riff) + b"WAVEfmt " + le32(16)
            + struct.pack("<HHIIHH", 1, 1, 16000, 16000, 1, 8)
            + b"data" + le32(data) + bytes(samples) + trailer)


def wav_file(frames, bits=8, rate=16000, channels=1, tag=1, extensible=False,
             chunks_before=(), chunks_after=()):
    """A WAV file of integer frames stored as they are given (8-bit ones
    unsigned, wider ones signed): each frame an integer, or a tuple of one
    for each channel. chunks_before and chunks_after are (id, body) pairs
    placed around the data chunk; tag is the format's (1: PCM)."""
    width = bits // 8

    def sample(value):
        # A container of one byte is unsigned, wider ones signed; bits that
        # do not fill their container (12 in 1 byte, as a bad header says)
        # as the container's.
        if width == 1:
            return struct.pack("<B", value)
        return value.to_bytes(width, "little", signed=True)
    data = b"".join(sample(s) for f in frames for s in (f if isinstance(f, tuple) else (f,)))
    align = channels * width
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate,
                      rate * align, align, bits)
    if extensible:
        fmt += struct.pack("<HHIH", 22, bits, 4, tag) + bytes.fromhex("000000001000800000aa00389b71")

    def chunk(name, body):
        return name + le32(len(body)) + body + (b"\0" if len(body) % 2 else b"")

    body = (b"WAVE" + chunk(b"fmt ", fmt) + b"".join(chunk(*c) for c in chunks_before)
            + chunk(b"data", data) + b"".join(chunk(*c) for c in chunks_after))
    return b"RIFF" + le32(len(body)) + body


def steps(samples, bits):
    """8-bit steps (unsigned, 128 silence) as samples of another depth hold
    them exactly."""
    if bits == 8:
        return list(samples)
    return [(s - 128) << (bits - 8) for s in samples]


def wav_samples(data):
    """The unsigned 8-bit samples of a WAV file as the programs write it."""
    return list(data[44:44 + struct.unpack("<I", data[40:44])[0]])
