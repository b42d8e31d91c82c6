#pragma once
// What zrawconv asks of the operating system, so that one zrawconv.cpp serves every
// platform: posix/ and windows/ implement it, and the build picks the folder. Every
// name and text here is UTF-8; the Windows side converts at its own calls, so a name
// reaches the library exactly as it was typed. Nothing here throws but std::bad_alloc.

#include "ZRaw.h"

#include <string>

namespace zrawconv_system {

/// The program itself, with the arguments in UTF-8 (the platform's entry point converts
/// them and calls this). Defined in zrawconv.cpp.
int program_main(int argc, char** argv);

// --- names ------------------------------------------------------------------------

/// Where the last component of path begins: just after its last separator ("/"; on
/// Windows also "\" and the ":" of a drive, as in "C:photo.CR2"); 0 when it has none.
[[nodiscard]] size_t name_start(const std::string& path);

/// The folder that holds path's last component, as the system opens it: "." for a
/// bare name; a root keeps its separator ("/", "C:\").
[[nodiscard]] std::string folder_of(const std::string& path);

/// The separator to put after folder: the last one its text uses, else the system's own
/// ("/"; "\" on Windows). A name built in a folder so reads the way the user wrote it.
[[nodiscard]] char separator_for(const std::string& folder);

/// False where no file name can hold a carriage return (Windows), so that a CR before
/// the LF of a list's line is a line end written by an editor, not part of the name.
[[nodiscard]] bool names_can_hold_cr();

// --- files ------------------------------------------------------------------------

enum class PathKind {
  regular,
  folder,
  other,          // exists, neither a regular file nor a folder (a device, a pipe)
  missing,
  not_a_folder,   // a part of its path is not a folder
  no_entry,       // no permission to look into a folder on its path
  unknown,        // the system answered another error: error_text says which
};

/// What stands at path, links followed. With error_text, the system's text for an
/// answer of unknown.
[[nodiscard]] PathKind path_kind(const std::string& path, std::string* error_text = nullptr);

enum class FolderAccess { writable, read_only_file_system, no_permission };

/// Whether this process may make a file in the existing folder.
[[nodiscard]] FolderAccess folder_access(const std::string& folder);

/// Whether this process may open the existing file for writing (the library converts a
/// photo it may not write through a copy in the temporary folder).
[[nodiscard]] bool may_write_file(const std::string& path);

enum class TargetAccess { replaceable, read_only, no_permission };

/// Whether the library may replace what stands at path with a TIFF: only a file this
/// user may write (links followed; Windows: one without the read-only attribute).
/// replaceable also when nothing is there, or something that is not a file.
[[nodiscard]] TargetAccess target_access(const std::string& path);

/// The most bytes a path and a name in it may have for the system; 0: no limit is
/// checked here.
[[nodiscard]] size_t longest_path();
[[nodiscard]] size_t longest_name();

/// The size of the file at path, or -1.
[[nodiscard]] long long file_size(const std::string& path);

/// Room on the disk of folder for an unprivileged writer; false when the system does
/// not say. *out_of_entries is true when the file system has no file entry (inode) left.
bool disk_room(const std::string& folder, long long* free_bytes, bool* out_of_entries);

/// True when both name one existing file, under whatever names.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

/// Reads up to size bytes from the start of the regular file at path, without blocking
/// on anything that is not one: the count read, or -1.
int read_head(const std::string& path, unsigned char* buffer, int size);

/// The whole of the file at path, or of standard input for "-", byte for byte; false
/// with the system's text in *reason when it cannot be read.
bool read_all(const std::string& path, std::string* text, std::string* reason);

/// The folder for temporary files: TMPDIR when set and not empty, else /tmp (Windows:
/// GetTempPathW), without a final separator unless it is a root.
[[nodiscard]] std::string temporary_folder();

/// Makes a new folder that only this user may enter, named prefix and a random part,
/// in parent; its name in *made, or false with the system's text in *reason.
bool make_private_folder(const std::string& parent, const std::string& prefix,
                         std::string* made, std::string* reason);

/// Removes the folder and the files in it (it holds no folders). Another thread may
/// still add a name while this runs, so it looks again until the folder is gone.
void remove_folder(const std::string& folder);

// --- standard streams and the terminal --------------------------------------------

[[nodiscard]] bool stdout_is_terminal();
[[nodiscard]] bool stdout_is_open();

enum class CopyResult { copied, read_failed, write_failed };

/// Copies the file to standard output byte for byte; the system's text in *reason when
/// it fails. A reader that went away is a write_failed ("Broken pipe"), never the
/// process's end: call it only once every develop helper has been started.
CopyResult copy_to_stdout(const std::string& path, std::string* reason);

enum class Console {
  none,       // standard error is not a terminal
  lines,      // a terminal that cannot erase a line (TERM=dumb): a line per update
  erasable,   // a terminal where erase_line() works
};

/// What standard error is. On Windows the first call also makes the console show
/// UTF-8, as written, until the program ends.
[[nodiscard]] Console stderr_console();

/// Bytes that, on an erasable terminal, clear the line the cursor is on and put the
/// cursor at its start. Fixed once stderr_console() has been asked.
[[nodiscard]] const char* erase_line();

/// Writes the bytes to standard error without buffering or allocating: usable while
/// the process is being ended.
void write_stderr(const char* text, size_t size);

// --- the machine ------------------------------------------------------------------

/// The cores this process may run on, fewer when a limit on its CPU time (a cgroup's
/// quota) allows less; at least 1.
[[nodiscard]] int usable_cores();

/// Bytes the system can still give without swapping, the tighter of the machine's and
/// a limit set on this process (a memory cgroup); -1 when it does not say.
[[nodiscard]] long long available_memory();

// --- the library ------------------------------------------------------------------

struct Converter {
  convert_raw_to_tiff_fn m_convert = nullptr;
  std::string m_path;     // the library's file, as messages name it
  std::string m_error;    // why it could not be loaded; empty when it was, or when
                          // only the entry is missing
};

/// Loads the library that stands beside the program (else where an installation puts
/// it relative to the program) and finds convert_raw_to_tiff in it. It stays loaded.
[[nodiscard]] Converter load_converter();

enum class HelperState { sound, missing, broken, unknown };

/// The develop helper of the library load_converter loaded: the path where that library
/// looks for it, and what stands there (missing: no executable file; broken: one that
/// cannot be run, or does not end as the helper does when it is given no request).
/// An empty path when the library runs none (another library, a develop in process).
[[nodiscard]] std::string develop_helper(HelperState* state);

// --- interruption -----------------------------------------------------------------

/// Call first in program_main, before any thread is started: from then on the user's
/// interrupt (SIGINT, SIGTERM; Ctrl-C, Ctrl-Break) no longer ends the process by itself.
void hold_interrupts();

/// From here on the first interrupt is only noted (interrupt_requested), and the second
/// (or the console closing) calls last_words(context) on a thread of its own and ends
/// the process with exit_code at once. One watch per process; the context must outlive
/// stop_interrupt_watch. False, with the system's text in *reason, when the watch's
/// thread cannot start (a limit on the user's processes): nothing is watched then.
bool start_interrupt_watch(void (*last_words)(void*), void* context, int exit_code,
                           std::string* reason);

/// Ends the watch; interrupts that come later are ignored until the process ends.
void stop_interrupt_watch();

/// True once the first interrupt came, also one that came before the watch started.
[[nodiscard]] bool interrupt_requested();

}  // namespace zrawconv_system
