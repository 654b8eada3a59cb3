"""What a workflow input is and how much of it a tool holds, from its first
bytes: the Snakefile's memory and time formulas read these figures.

An input's kind is told by its content, by the rules the tools follow: CRAM
by its magic; inside gzip (BGZF included) BAM and BCF by theirs; SAM by a
first line starting with @HD, @SQ, @RG, @PG or @CO and a tab; anything else
is text. Sizes that need the whole file (inflated bytes, lines, records) are
estimated from its first SAMPLE_BYTES, except CRAM records, which are
counted from the container headers. Python 3 standard library only.
"""

import functools
import os
import struct
import zlib

SAMPLE_BYTES = 1 << 20
SAM_TAGS = (b"@HD\t", b"@SQ\t", b"@RG\t", b"@PG\t", b"@CO\t")


class Input:
    """kind: "text", "sam", "bam", "cram" or "bcf"; packing: "plain", "gzip"
    or "bgzf"; size: bytes on disk; held: bytes inflated (estimated); units:
    lines of text without "#", SAM or BAM records (estimated), CRAM records
    (counted)."""

    def __init__(self, kind, packing, size, held, units):
        self.kind, self.packing, self.size, self.held, self.units = kind, packing, size, held, units

    def __repr__(self):
        return (f"Input({self.kind}, {self.packing}, size={self.size}, "
                f"held={self.held:.0f}, units={self.units:.0f})")


def _inflate_head(head):
    """(inflated bytes, compressed bytes they came from) of the whole gzip
    members at the start of head, and of a last partial member's output."""
    out, used = [], 0
    rest = head
    while rest[:2] == b"\x1f\x8b":
        d = zlib.decompressobj(31)
        try:
            out.append(d.decompress(rest))
        except zlib.error:
            break
        if not d.eof:
            used = len(head)
            break
        rest = d.unused_data
        used = len(head) - len(rest)
    return b"".join(out), used


def _is_bgzf(head):
    # BGZF: FEXTRA set and the "BC" subfield first.
    return len(head) >= 18 and head[3] & 4 and head[12:14] == b"BC"


def _bam_records(data):
    """(mean record bytes, header bytes) of the BAM records whole in data."""
    if len(data) < 12:
        return None, len(data)
    l_text = struct.unpack_from("<i", data, 4)[0]
    at = 8 + l_text
    if at + 4 > len(data):
        return None, len(data)
    n_ref = struct.unpack_from("<i", data, at)[0]
    at += 4
    for _ in range(n_ref):
        if at + 4 > len(data):
            return None, len(data)
        at += 4 + struct.unpack_from("<i", data, at)[0] + 4
    header = at
    n = 0
    while at + 4 <= len(data):
        size = struct.unpack_from("<i", data, at)[0]
        if size <= 0 or at + 4 + size > len(data):
            break
        at += 4 + size
        n += 1
    return ((at - header) / n if n else None), header


def _itf8(b, at):
    """(value, next offset) of a CRAM ITF-8 integer."""
    x = b[at]
    if x < 0x80:
        return x, at + 1
    if x < 0xC0:
        return ((x & 0x3F) << 8) | b[at + 1], at + 2
    if x < 0xE0:
        return ((x & 0x1F) << 16) | (b[at + 1] << 8) | b[at + 2], at + 3
    if x < 0xF0:
        return ((x & 0x0F) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3], at + 4
    return (((x & 0x0F) << 28) | (b[at + 1] << 20) | (b[at + 2] << 12) | (b[at + 3] << 4)
            | (b[at + 4] & 0x0F)), at + 5


def _ltf8_end(b, at):
    x, n = b[at], 0
    while n < 8 and x & (0x80 >> n):
        n += 1
    return at + n + 1


def cram_records(path):
    """The records of a CRAM file, summed over its container headers (CRAM
    2.1 and 3.x), reading only the headers; None when they do not parse."""
    total = 0
    with open(path, "rb") as f:
        head = f.read(26)
        if len(head) < 26 or head[:4] != b"CRAM":
            return None
        major = head[4]
        at, end = 26, os.fstat(f.fileno()).st_size
        while at < end:
            f.seek(at)
            b = f.read(4096)
            try:
                length = struct.unpack_from("<i", b, 0)[0]
                p = 4
                for _ in range(3):          # reference id, start, span
                    _, p = _itf8(b, p)
                n, p = _itf8(b, p)
                p = _ltf8_end(b, p) if major >= 3 else _itf8(b, p)[1]   # record counter
                p = _ltf8_end(b, p) if major >= 3 else _itf8(b, p)[1]   # bases
                _, p = _itf8(b, p)          # blocks
                landmarks, p = _itf8(b, p)
                for _ in range(landmarks):
                    _, p = _itf8(b, p)
                p += 4 if major >= 3 else 0     # CRC32
            except (IndexError, struct.error):
                return None
            if length < 0 or p > len(b):
                return None
            total += n
            at += p + length
    return total


def _lines(text, held):
    """Estimated lines without '#' of a text of held bytes, from a sample."""
    lines = [l for l in text.split(b"\n")[:-1] if not l.startswith(b"#")] if b"\n" in text else []
    if not lines:
        return held / 32
    return held / (sum(len(l) + 1 for l in lines) / len(lines))


@functools.lru_cache(maxsize=None)
def probe(path):
    """The Input of a file."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(SAMPLE_BYTES)
    if head[:4] == b"CRAM":
        n = cram_records(path)
        return Input("cram", "plain", size, size, n if n is not None else size)
    packing, data, ratio = "plain", head, 1.0
    if head[:2] == b"\x1f\x8b":
        packing = "bgzf" if _is_bgzf(head) else "gzip"
        data, used = _inflate_head(head)
        ratio = len(data) / used if used else 1.0
    held = size * ratio
    if packing != "plain" and data[:4] == b"BAM\1":
        mean, header = _bam_records(data)
        return Input("bam", packing, size, held, (held - header) / mean if mean else held / 32)
    if data[:4] == b"BCF\2":
        return Input("bcf", packing, size, held, held / 24)
    kind = "sam" if data.startswith(SAM_TAGS) else "text"
    body = data.rsplit(b"\n", 1)[0] + b"\n" if b"\n" in data else data
    if kind == "sam":
        body = b"\n".join(l for l in body.split(b"\n") if not l.startswith(b"@"))
    return Input(kind, packing, size, held, _lines(body, held))


@functools.lru_cache(maxsize=None)
def fasta_records(path):
    """(records, longest record's bytes) of a FASTA file: from its .fai when
    that is newer than the file, else by counting '>' in one pass (gzip
    inflated), a record's span of bytes standing for its length."""
    fai = path + ".fai"
    if os.path.exists(fai) and os.path.getmtime(fai) >= os.path.getmtime(path):
        with open(fai) as f:
            lengths = [int(l.split("\t")[1]) for l in f if l.strip()]
        return len(lengths), max(lengths, default=0)
    with open(path, "rb") as raw:
        gz = raw.read(2) == b"\x1f\x8b"
    import gzip
    records, longest, span = 0, 0, 0
    with (gzip.open(path, "rb") if gz else open(path, "rb")) as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                break
            at = 0
            while True:
                k = block.find(b">", at)
                if k < 0:
                    span += len(block) - at
                    break
                span += k - at
                longest = max(longest, span)
                records, span, at = records + 1, 0, k + 1
    return records, max(longest, span)
