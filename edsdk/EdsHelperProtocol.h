#pragma once
// What libedsdk.so and its develop helper say to each other over their socket pair
// (SOCK_SEQPACKET: one message per send, and the end of the peer is a read of 0 bytes).
// On Windows (windows/) the socket pair is a named pipe in message mode, whose client
// end the helper inherits and finds on its command line; a handle goes with a message
// as its value in the helper (a HandleAttachment after the Request), duplicated into
// the helper by the library, which holds the helper's process handle.
//
// The library starts the helper with the socket at k_helper_socket and the raw file at
// k_helper_input (on Windows: the raw file attached to the develop request), then:
//   library: Request develop, the raw file's name after it
//   helper:  Reply (the SDK's result; after a failure the helper only waits for its end)
//   library: Request save, the TIFF's name after it, the output descriptor attached
//   helper:  Reply (once the helper has closed its copy of the descriptor)
//   ... further saves ...; the library closes its end, kills and reaps the helper.
// Anything else, or a message that does not fit, ends the helper.

#include "EDSDK.h"
#include "EdsErrors.h"
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace edsdk {
namespace helper_protocol {

constexpr int k_socket = 3;
constexpr int k_input = 4;

/// Marks a message of this protocol, the same in every build: a peer that speaks another
/// (an older helper, a stray program on the socket) is not answered.
/// Change it whenever a message's layout or meaning changes.
constexpr uint32_t k_magic = 0x7A726431;   // "zrd1"

enum class Op : uint32_t { develop = 1, save = 2 };

struct Request {
  uint32_t m_magic;
  Op m_op;
  /// For save: the library's soft RLIMIT_FSIZE, which the helper adopts for its writes,
  /// so that a limit the host set for its own writes still holds for the TIFF. Windows
  /// has no such limit: the field is all ones there and not looked at.
  uint64_t m_file_size_limit;
};

/// Windows: the handle that comes with a message, as a value in the helper's own handle
/// table, which the helper closes when it is done with it; 0 for none.
struct HandleAttachment {
  uint64_t m_handle;
};

struct Reply {
  uint32_t m_magic;
  EdsError m_result;
};

/// The longest name sent; it only labels reports, so a longer one is cut.
constexpr uint32_t k_max_name = 4096;

/// A result the helper may give: success or one of the library's failure codes, never
/// 34, which would send a caller to a copy of its file.
inline bool known_result(EdsError result) {
  if (result == EDS_ERR_OK) return true;
  return std::find(std::begin(k_error_codes), std::end(k_error_codes), result) !=
         std::end(k_error_codes);
}

}  // namespace helper_protocol
}  // namespace edsdk
