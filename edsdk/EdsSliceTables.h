#pragma once
// The slice tables of a CR2, read from the file itself. LibRaw keeps a copy of one of
// them (EdsLibRawInternals.h reaches it, for our loader), but that copy is an internal
// one, set only by the directory LibRaw happens to parse last, and the check before
// unpack must hold on every LibRaw release, ours taken or not: a table that makes
// LibRaw's loader divide by zero ends the process whichever loader was meant to run.
// Walking the file looks at every table through the public stream alone.

#include <array>
#include <cstdint>
#include <vector>

namespace edsdk {

class RawSource;

/// Tag 0xC640 of a CR2: the number of slices of the first width, that width, and the
/// width of the last slice, in the order LibRaw reads them.
using SliceTable = std::array<uint16_t, 3>;

/// Every slice table in the TIFF structure of source (the chain of directories from the
/// header and the sub-directories they name), read as LibRaw reads the tag: three
/// values from where the entry's type and count place them, bytes past the end of the
/// file read as 0xFF. Empty for a file that is not TIFF-based, a CRW included. Loops and
/// absurd counts in a damaged file end the walk; it reads a bounded number of bytes with
/// source.read_at, so LibRaw's position stays where it was.
[[nodiscard]] std::vector<SliceTable> cr2_slice_tables(RawSource& source);

/// The frame of unknown size for slices_fault: one of any size.
constexpr int64_t k_unknown_frame = -1;

/// Whether LibRaw's lossless-JPEG loader, placing frame_samples samples (the frame's
/// width times its components times its height) by slices over a raw picture of
/// raw_width by raw_height, would divide by zero, or set a sample beyond what it
/// allocates for the picture, 8 rows more than raw_height (LibRaw before 0.22 keeps a
/// column beyond a row's end as an offset into the rows below). Tables it reads without either, a last width of 0 that the frame never
/// reaches included, are sound. A frame of more samples than an int counts is a fault
/// too: LibRaw's index of a sample would overflow.
[[nodiscard]] bool slices_fault(const SliceTable& slices, int raw_width, int raw_height,
                                int64_t frame_samples);

}  // namespace edsdk
