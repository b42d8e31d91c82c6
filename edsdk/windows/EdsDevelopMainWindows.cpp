// edsdk-develop.exe: the process in which edsdk.dll has LibRaw develop one picture and
// libtiff write it, so that what ends a process there (an exception thrown inside an
// OpenMP region, a crash, exhausted memory) ends this one only, and the library answers
// an error code. See EdsHelperProtocol.h for the exchange; its one argument is the
// value of the inherited pipe end, in hexadecimal.

#include "EdsDevelop.h"
#include "EdsErrors.h"
#include "EdsGuarded.h"
#include "EdsHelperProtocol.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <windows.h>

namespace {

using edsdk::guarded;

namespace protocol = edsdk::helper_protocol;

struct Message {
  protocol::Request m_request{};
  HANDLE m_file = nullptr;   // the handle that came with it, if any
  std::string m_name;
};

// One whole message, or false: the library is gone (the pipe is broken), or sent what
// this helper does not understand, a message too long included (which ends it as well).
bool receive(HANDLE pipe, Message* message) {
  constexpr size_t k_header = sizeof(protocol::Request) + sizeof(protocol::HandleAttachment);
  static char data[k_header + protocol::k_max_name];
  DWORD got = 0;
  if (!ReadFile(pipe, data, sizeof data, &got, nullptr) || got < k_header) return false;
  protocol::HandleAttachment attachment{};
  std::memcpy(&message->m_request, data, sizeof(protocol::Request));
  std::memcpy(&attachment, data + sizeof(protocol::Request), sizeof attachment);
  message->m_file = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(attachment.m_handle));
  if (message->m_request.m_magic != protocol::k_magic) {
    if (message->m_file) CloseHandle(message->m_file);
    message->m_file = nullptr;
    return false;
  }
  message->m_name.assign(data + k_header, got - k_header);
  return true;
}

bool reply(HANDLE pipe, EdsError result) {
  const protocol::Reply answer{protocol::k_magic, result};
  DWORD sent = 0;
  return WriteFile(pipe, &answer, sizeof answer, &sent, nullptr) && sent == sizeof answer;
}

}  // namespace

int main(int argc, char** argv) {
  // A crash ends the process at once: no dialog waits for a user who is not there.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (argc != 2) return 1;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(argv[1], &end, 16);
  if (!end || *end != '\0' || value == 0) return 1;
  const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));

  Message message;
  if (!receive(pipe, &message)) return 1;
  if (message.m_request.m_op != protocol::Op::develop || !message.m_file) {
    if (message.m_file) CloseHandle(message.m_file);
    return 1;
  }
  std::unique_ptr<edsdk::Development> picture;
  const EdsError developed = guarded([&] {
    return edsdk::Development::develop(message.m_file, message.m_name, &picture);
  });
  CloseHandle(message.m_file);
  if (!reply(pipe, developed)) return 0;

  for (;;) {
    Message save;
    if (!receive(pipe, &save)) return 0;
    if (save.m_request.m_op != protocol::Op::save || !save.m_file || !picture) {
      if (save.m_file) CloseHandle(save.m_file);
      return 1;
    }
    EdsError result = guarded([&] { return picture->write_tiff(save.m_file, save.m_name); });
    // Closed before the answer, so that the library's own close, which ends the save, is
    // the last one.
    if (!CloseHandle(save.m_file) && result == EDS_ERR_OK) result = EDS_ERR_STREAM_WRITE_ERROR;
    if (!reply(pipe, result)) return 0;
  }
}
