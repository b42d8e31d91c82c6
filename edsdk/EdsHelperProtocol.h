#pragma once
// What libedsdk.so and its develop helper say to each other over their socket pair
// (SOCK_SEQPACKET: one message per send, and the end of the peer is a read of 0 bytes).
//
// The library starts the helper with the socket at k_helper_socket and the raw file at
// k_helper_input, then:
//   library: Request develop, the raw file's name after it
//   helper:  Reply (the SDK's result; after a failure the helper only waits for its end)
//   library: Request save, the TIFF's name after it, the output descriptor attached
//   helper:  Reply (once the helper has closed its copy of the descriptor)
//   ... further saves ...; the library closes its end, kills and reaps the helper.
// Anything else, or a message that does not fit, ends the helper.

#include "EDSDK.h"
#include <cstdint>

namespace edsdk {
namespace helper_protocol {

constexpr int k_socket = 3;
constexpr int k_input = 4;

/// Ties both sides to one build: a helper of another one does not answer.
constexpr uint32_t k_magic = 0x7A726431;   // "zrd1"

enum class Op : uint32_t { develop = 1, save = 2 };

struct Request {
  uint32_t m_magic;
  Op m_op;
  /// For save: the library's soft RLIMIT_FSIZE, which the helper adopts for its writes,
  /// so that a limit the host set for its own writes still holds for the TIFF.
  uint64_t m_file_size_limit;
};

struct Reply {
  uint32_t m_magic;
  EdsError m_result;
};

/// The longest name sent; it only labels reports, so a longer one is cut.
constexpr uint32_t k_max_name = 4096;

}  // namespace helper_protocol
}  // namespace edsdk
