#pragma once
// LibRaw whose unpack decodes a CR2's lossless JPEG with our own decoder: the same
// samples in less than half the time. Everything around the decode (the buffer, the
// position in the file, the black levels of the masked areas afterwards) stays
// LibRaw's, and a stream the decoder refuses goes to LibRaw's own loader as before.

#include "EdsLibRawInternals.h"

namespace edsdk {

class OwnLoadingRaw : public HookedLibRaw {
 public:
  /// unpack(), with the own decoder in place of LibRaw's lossless-JPEG loader when the
  /// opened file would use that loader, decoding on up to threads threads. The same
  /// answers as unpack().
  int unpack_with_own_loader(int threads);

  /// Whether the samples of the last unpack_with_own_loader came from the own decoder.
  [[nodiscard]] bool own_loader_decoded() const { return m_own_decoded; }

  /// Whether the last unpack_with_own_loader failed on a stream that LibRaw's loader
  /// would have left undecoded, its unpack answering success for a picture of nothing.
  [[nodiscard]] bool own_loader_found_nothing() const { return m_found_nothing; }

 private:
  void load_raw_hook() override;

  int m_threads = 1;
  bool m_own_decoded = false;
  bool m_found_nothing = false;
};

}  // namespace edsdk
