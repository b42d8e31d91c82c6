#pragma once
// A scripted stand-in for the camera SDK: linked in place of libedsdk.so, it records
// every call with its arguments and answers what the test scripted, so the driver's
// every failure path can be walked without a real decoder.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct __EdsObject;

namespace zfake {

struct Script {
  uint32_t m_init = 0;
  std::deque<uint32_t> m_opens;   // answers of EdsCreateFileStream, in call order; 0 when run out
  uint32_t m_image = 0;
  uint32_t m_save = 0;
  // A failing create leaves a value in its out-parameter, as an SDK may: it names no
  // object, and releasing it is a fault.
  bool m_garbage_on_failure = false;
  // The stream on the copy holds the file open as an SDK may that lets nobody delete it
  // meanwhile (no FILE_SHARE_DELETE on Windows; on POSIX an open descriptor, which does
  // not keep a name), until the stream is released.
  bool m_hold_copy = false;
};

/// One call as the fake saw it. m_text is compact and stable, for whole-sequence checks:
/// "init", "open raw 2 2", "open copy 2 2", "open tiff 1 1", "image", "save 8",
/// "release input", "release image", "release output", "terminate".
struct Call {
  std::string m_text;
  std::string m_name;         // the path handed to EdsCreateFileStream
  bool m_name_existed = false; // whether that path named a regular file at the call
  unsigned m_folder_mode = 0;  // permission bits of the folder holding that path, then
  std::string m_bytes;         // what that file held then (the first 64 KiB)
  bool m_copy_existed = false; // whether the copy last opened still had its name then
};

/// Forgets every call and handle, and installs script for the next conversion.
/// Paths are classified by comparing with raw_name and tiff_name (UTF-8).
void reset(const Script& script, const std::string& raw_name, const std::string& tiff_name);
const std::vector<Call>& calls();
std::vector<std::string> call_texts();
/// Handles made and not yet released.
int live_handles();
/// What a failing create leaves behind when the script asks for garbage.
::__EdsObject* garbage();
/// Whether the setting record of the last save was all zero.
bool last_setting_was_zero();

}  // namespace zfake
