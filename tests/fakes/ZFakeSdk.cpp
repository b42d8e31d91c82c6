/*
 * Keeps a scripted double of the SDK's C entry points in one process-wide state, which the tests
 * set up and read through the zfake functions. A test calls reset first, then runs the code under
 * test; each entry point logs a call, takes its answer from the script where one applies, and
 * hands out heap objects tracked by address. Release looks the address up in that table, so
 * leaked, unknown and twice-released handles show up in the log or the live count.
 */
#include "ZFakeSdk.h"
#include "EDSDK.h"

#include <fstream>
#include <map>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

struct __EdsObject {
  std::string m_kind;   // "input", "output" or "image"
#ifdef _WIN32
  HANDLE m_held = INVALID_HANDLE_VALUE;
#else
  int m_held = -1;
#endif
};

namespace zfake {
namespace {

struct State {
  Script m_script;
  std::string m_raw_name;
  std::string m_tiff_name;
  std::vector<Call> m_calls;
  // Only the keys matter: an object is live while its address is here, and the value is always
  // true.
  std::map<__EdsObject*, bool> m_live;
  bool m_setting_zero = false;
  std::string m_copy_name;   // the name of the last "open copy"
};

State& state() {
  static State s;
  return s;
}

bool names_a_file(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

// Looks at the disk at the moment of the call, so a test can tell what existed then even if the
// file is deleted later. Calls without a path leave the name, folder and byte fields at their
// defaults.
void record(const std::string& text, const std::string& name = std::string()) {
  Call call;
  call.m_text = text;
  call.m_name = name;
  call.m_copy_existed = names_a_file(state().m_copy_name);
  struct stat st;
  if (!name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    call.m_name_existed = true;
    std::ifstream in(name, std::ios::binary);
    char bytes[65536];
    // A file shorter than the buffer sets the stream's fail state, yet gcount still gives the
    // bytes read, so short files are kept whole.
    in.read(bytes, sizeof bytes);
    call.m_bytes.assign(bytes, static_cast<size_t>(in.gcount()));
  }
  const std::string::size_type slash = name.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      ::stat(name.substr(0, slash).c_str(), &st) == 0)
    call.m_folder_mode = st.st_mode & 07777;
  state().m_calls.push_back(call);
}

__EdsObject* make(const std::string& kind) {
  auto* object = new __EdsObject{kind};
  state().m_live[object] = true;
  return object;
}

// Opens the file as an SDK that lets others read it but not delete it.
void hold(__EdsObject* object, const std::string& name) {
#ifdef _WIN32
  // The length -1 makes the count include the terminating null; 0 means the conversion failed, and
  // the path stays empty.
  const int units = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units > 0 ? units : 1), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], units);
  object->m_held = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
  object->m_held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Resetting to the sentinel makes a second call harmless, and objects that never held a file pass
// through untouched.
void let_go(__EdsObject* object) {
#ifdef _WIN32
  if (object->m_held != INVALID_HANDLE_VALUE) CloseHandle(object->m_held);
  object->m_held = INVALID_HANDLE_VALUE;
#else
  if (object->m_held >= 0) ::close(object->m_held);
  object->m_held = -1;
#endif
}

}  // namespace

__EdsObject* garbage() {
  // Never entered in m_live, so releasing it is logged as an unknown handle and reset does not
  // delete it.
  static __EdsObject never_made{"never made"};
  return &never_made;
}

void reset(const Script& script, const std::string& raw_name, const std::string& tiff_name) {
  State& s = state();
  // Must run before the state is replaced, since m_live holds the only list of these objects.
  // Handles from the previous run are dangling afterwards.
  for (auto& entry : s.m_live) {
    let_go(entry.first);
    delete entry.first;
  }
  s = State();
  s.m_script = script;
  s.m_raw_name = raw_name;
  s.m_tiff_name = tiff_name;
}

const std::vector<Call>& calls() { return state().m_calls; }

std::vector<std::string> call_texts() {
  std::vector<std::string> texts;
  for (const Call& c : state().m_calls) texts.push_back(c.m_text);
  return texts;
}

int live_handles() { return int(state().m_live.size()); }

bool last_setting_was_zero() { return state().m_setting_zero; }

}  // namespace zfake

using zfake::record;
using zfake::state;
using zfake::make;
using zfake::garbage;
using zfake::hold;
using zfake::let_go;

extern "C" {

EdsError EdsInitializeSDK() {
  record("init");
  return state().m_script.m_init;
}

EdsError EdsTerminateSDK() {
  record("terminate");
  return 0;
}

EdsError EdsCreateFileStream(const char* name, EdsFileCreateDisposition disposition,
                             EdsAccess access, EdsStreamRef* stream) {
  const std::string text = name ? name : "";
  const char* which = text == state().m_raw_name    ? "raw"
                      : text == state().m_tiff_name ? "tiff"
                                                    : "copy";
  // Set before record, so the entry for this very open already tells whether the copy exists.
  if (std::string(which) == "copy") state().m_copy_name = text;
  record(std::string("open ") + which + " " + std::to_string(disposition) + " " +
             std::to_string(access),
         text);
  // One queue serves raw, copy and TIFF opens alike: with answers {0, 5} the first open succeeds,
  // the second returns 5 and later ones succeed.
  auto& opens = state().m_script.m_opens;
  EdsError answer = 0;
  if (!opens.empty()) {
    answer = opens.front();
    opens.pop_front();
  }
  if (answer == 0) {
    *stream = make(access == kEdsAccess_Write ? "output" : "input");
    if (std::string(which) == "copy" && state().m_script.m_hold_copy) hold(*stream, text);
  } else if (state().m_script.m_garbage_on_failure) *stream = garbage();
  return answer;
}

EdsError EdsCreateImageRef(EdsStreamRef stream, EdsImageRef* image) {
  // A wrong handle changes only the logged text; the answer still comes from the script.
  record(stream && stream->m_kind == "input" ? "image" : "image on a wrong handle");
  if (state().m_script.m_image == 0) *image = zfake::make("image");
  else if (state().m_script.m_garbage_on_failure) *image = garbage();
  return state().m_script.m_image;
}

EdsError EdsSaveImage(EdsImageRef image, EdsTargetImageType type, EdsSaveImageSetting setting,
                      EdsStreamRef stream) {
  const bool handles_ok = image && image->m_kind == "image" && stream &&
                          stream->m_kind == "output";
  record(std::string("save ") + std::to_string(type) + (handles_ok ? "" : " on wrong handles"));
  state().m_setting_zero = setting.m_jpeg_quality == 0 && setting.m_icc_profile_stream == 0 &&
                           setting.m_reserved == 0;
  return state().m_script.m_save;
}

EdsError EdsRelease(EdsBaseRef object) {
  auto& live = state().m_live;
  // Searches by address without dereferencing, so a garbage or already released pointer is safe to
  // look up.
  auto it = live.find(object);
  if (it == live.end()) {
    record("release of an unknown handle");
    return 1;
  }
  // The file is closed before the call is logged, and the log line reads m_kind, so both come
  // before the delete.
  let_go(object);
  record("release " + object->m_kind);
  live.erase(it);
  delete object;
  return 0;
}

}  // extern "C"
